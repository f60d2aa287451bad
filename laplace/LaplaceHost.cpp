/*
 * Applies the operator on the host by visiting every pair of grid points, with the basis functions
 * passed in as pointers. The same loop therefore serves both the kernel's functions and their
 * exact twins. The small array routines below it prepare and print data.
 */
#include "LaplaceHost.hpp"

#include <math.h>

#include <iostream>
#include <vector>

// The basis functions, from the same text that the kernel includes: OpenCL C,
// so its casts are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include "LaplaceIncludes"
#pragma GCC diagnostic pop

// Overwrites result, unlike the kernel, which adds to it. The index arithmetic is in unsigned, so
// storagesize * dim must fit 32 bits.
void ApplyLaplaceOperator(GradientFunction grad, L2DotFunction dot, double* level,
                          double* level_int, double* index, double* result, double* lcl_q_inv,
                          double* lcl_q, double* alpha, double* lambda, unsigned storagesize,
                          unsigned dim) {
  std::vector<double> G(dim), M(dim);
  for (unsigned i = 0; i < storagesize; ++i) {
    double sum = 0;
    for (unsigned j = 0; j < storagesize; ++j) {
      for (unsigned d = 0; d < dim; ++d) {
        unsigned own = i * dim + d, other = j * dim + d;
        // The two functions order their arguments differently: grad takes level and index per
        // point, dot takes both levels and then both indices. All are doubles, so a mix-up would
        // still compile.
        G[d] = grad(level[own], index[own], level[other], index[other], lcl_q_inv[d]);
        M[d] = dot(level[own], level[other], index[own], index[other], level_int[own],
                   level_int[other], lcl_q[d]);
      }
      for (unsigned k = 0; k < dim; ++k) {
        double element = alpha[j];
        // Selects G in dimension k and M elsewhere: for dim = 2 the elements are alpha[j] * G[0] *
        // M[1] and alpha[j] * M[0] * G[1]. The zero products still matter for non-finite values,
        // since 0 times infinity is NaN, just as in the kernel's masked sum.
        for (unsigned d = 0; d < dim; ++d) element *= d != k ? 0 * G[d] + M[d] : G[d] + 0 * M[d];
        sum += element * lambda[k];
      }
    }
    result[i] = sum;
  }
}

void Laplace(double* level, double* level_int, double* index, double* result, double* lcl_q_inv,
             double* lcl_q, double* alpha, double* lambda, unsigned storagesize, unsigned dim) {
  ApplyLaplaceOperator(gradient2, l2dot2, level, level_int, index, result, lcl_q_inv, lcl_q, alpha,
                       lambda, storagesize, dim);
}

void zeroMatrix(double* m, unsigned columns, unsigned rows) {
  for (unsigned row = 0; row < rows; ++row)
    for (unsigned column = 0; column < columns; ++column) m[row * columns + column] = 0.0;
}

void divMat(double* m, unsigned count, double divisor) {
  for (unsigned i = 0; i < count; ++i) m[i] /= divisor;
}

void printMat(double* p, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    std::cout << p[i] << " ";
    // Index 0 also ends a line, so 12 values print as lines of 1, 10 and 1.
    if (i % 10 == 0) std::cout << std::endl;
  }
  std::cout << std::endl;
}
