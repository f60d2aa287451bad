#pragma once
// The host arrays of one k-nearest run with n training and 3n test patterns
// of k features each. All features of a pattern are equal: sin j for training
// pattern j, cos i for test pattern i.
#include <cstddef>

struct KNearestArrays {
  float* trainPatterns;  // n rows of k
  float* testPatterns;   // 3n rows of k
  float* distMatrix;     // n rows of 3n, left uninitialised for the kernel
};

// Number of test patterns per training pattern.
inline constexpr unsigned kTestsPerTraining = 3;

// Work-items (test patterns) per work-group of oclKNearest's launch: 3n, and
// so n, must be a multiple of it.
inline constexpr std::size_t kKNearestWorkGroupSize = 256;

// Allocates and fills the arrays. Element counts that do not fit in 32 bits end
// the process before any allocation, and so does a failed allocation.
KNearestArrays CreateKNearestArrays(unsigned n, unsigned k);
