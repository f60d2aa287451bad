#pragma once
// The height beyond which a growing tree is evaluated (AF_OPENCL_MAX_JIT_LEN
// overrides the default 100): the schedule evaluates trees past it, the
// evaluator shortens a launch's trees far past it.
#include <cstdlib>

#include "tuning.hpp"

namespace af::detail {

inline int HeightLimit() {
  static const int limit = [] {
    const char* text = std::getenv("AF_OPENCL_MAX_JIT_LEN");
    int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : tuning::kHeightLimit;
  }();
  return limit;
}
using tuning::kLagAllowance;

}  // namespace af::detail
