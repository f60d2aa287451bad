// gforMatMul: the product of two square matrices as an array-library gfor loop
// of element-wise products and sums; times one pass.
#include <arrayfire.h>

#include <cstdlib>

#include "GforProgram.hpp"
#include "MatMulGfor.hpp"
#include "MatMulHost.hpp"

// The tests build small variants with another order.
#ifndef GFOR_MATMUL_ORDER
#define GFOR_MATMUL_ORDER 4096
#endif

namespace {
constexpr int kOrder = GFOR_MATMUL_ORDER;
constexpr unsigned kCount = static_cast<unsigned>(kOrder) * kOrder;

int Run() {
  float* hostA = new float[kCount];
  float* hostB = new float[kCount];
  float* hostC = new float[kCount];
  srand(2013);
  randMat(hostA, kCount);
  randMat(hostB, kCount);
  randMat(hostC, kCount);

  af::array A(kOrder, kOrder, hostA, afHost);
  af::array B(kOrder, kOrder, hostB, afHost);
  af::array C(kOrder, kOrder, hostC, afHost);

  TimeOnePass([&] { GforMatMul<kOrder>(A, B, C); });

  delete[] hostA;
  delete[] hostB;
  delete[] hostC;
  return 0;
}
}  // namespace

int main() {
  return RunReportingLibraryFailure(Run);
}
