/*
 * Fills and multiplies flat arrays; the fill draws from the shared rand() state, so seed and call
 * order decide the values.
 */
#include "MatMulHost.hpp"

#include <cstdlib>

void randMat(float* m, unsigned n) {
  for (unsigned k = 0; k < n; ++k)
    m[k] = static_cast<float>(static_cast<double>(rand() % 10) / 10.0);
}

void matmul(float* A, float* B, float* C, unsigned rows, unsigned inner, unsigned cols) {
  for (unsigned i = 0; i < rows; ++i)
    for (unsigned j = 0; j < cols; ++j) {
      float sum = 0;
      // With cols = 3, B(2, 1) is B[7].
      for (unsigned k = 0; k < inner; ++k) sum += A[i * inner + k] * B[k * cols + j];
      C[i * cols + j] = sum;
    }
}
