#pragma once
// Host copies of arrays for the tests, and float comparison with a margin.
#include <arrayfire.h>

#include <cmath>
#include <vector>

template <typename T = float>
std::vector<T> Values(const af::array& a) {
  T* data = a.host<T>();
  std::vector<T> values(data, data + a.elements());
  af::freeHost(data);
  return values;
}

// Absolute near zero, relative elsewhere.
inline bool Near(double expected, double actual, double relative = 1e-5) {
  if (std::isnan(expected)) return std::isnan(actual);
  return std::fabs(expected - actual) <= relative * std::fmax(1.0, std::fabs(expected));
}
