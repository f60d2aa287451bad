#pragma once
// The switches that turn on an optional part of a run: an environment
// variable whose value is exactly "1"; any other value or none leaves it off.
#include <cstdlib>
#include <cstring>

inline bool EnvironmentFlagOn(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}
