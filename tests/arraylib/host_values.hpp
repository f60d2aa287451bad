#pragma once
// Host copies of arrays for the tests, float comparison with a margin, and
// how much one of the library's counters grew.
#include <arrayfire.h>
#include <arraylib/internal/counters.h>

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

// How much a counter (arraylib/internal/counters.h) has grown since this was made.
class CountSince {
 public:
  explicit CountSince(unsigned long long (*counter)()) : counter_(counter), start_(counter()) {}
  unsigned long long operator()() const { return counter_() - start_; }

 private:
  unsigned long long (*counter_)();
  unsigned long long start_;
};
