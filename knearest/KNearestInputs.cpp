/*
 * Derives the element counts of a run, allocates three host arrays from them and writes one
 * repeated value per row into the two pattern arrays.
 */
#include "KNearestInputs.hpp"

#include <cmath>

#include "host_memory.hpp"

namespace {

// Row r of rows x length gets feature(r), rounded to float, in every column.
void FillRows(float* values, unsigned rows, unsigned length, double (*feature)(double)) {
  for (unsigned row = 0; row < rows; ++row) {
    float value = static_cast<float>(feature(row));
    // The unsigned index cannot wrap, because the caller has already checked rows * length.
    for (unsigned column = 0; column < length; ++column) values[row * length + column] = value;
  }
}

double Sine(double x) { return std::sin(x); }
double Cosine(double x) { return std::cos(x); }

}  // namespace

KNearestArrays CreateKNearestArrays(unsigned n, unsigned k) {
  // The test count comes first because two later products build on it: n = 1024 and k = 16 give
  // 3072, 16384, 49152 and 3145728.
  uint32_t tests = CheckedCount32(kTestsPerTraining, n, "3 * n");
  uint32_t trainCount = CheckedCount32(n, k, "n * k");
  uint32_t testCount = CheckedCount32(tests, k, "3n * k");
  uint32_t distCount = CheckedCount32(tests, n, "3n * n");

  KNearestArrays arrays;
  arrays.trainPatterns = AllocateHostArray<float>(trainCount, "the training patterns");
  arrays.testPatterns = AllocateHostArray<float>(testCount, "the test patterns");
  arrays.distMatrix = AllocateHostArray<float>(distCount, "the distance matrix");
  FillRows(arrays.trainPatterns, n, k, Sine);
  FillRows(arrays.testPatterns, tests, k, Cosine);
  return arrays;
}
