#pragma once
// Wall-clock timer: start(), then stop() returns the elapsed seconds.
#include <chrono>

namespace af {

struct timer {
  std::chrono::steady_clock::time_point point;
  static timer start();
  static double stop();
  static double stop(timer start);
};

}  // namespace af
