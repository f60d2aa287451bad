// gforMatMul: the product of two square matrices as an array-library gfor loop
// of element-wise products and sums; times one pass.
#include <arrayfire.h>

#include <cstdlib>
#include <memory>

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
  // Owned, so that a library failure releases them too.
  std::unique_ptr<float[]> hostA(new float[kCount]);
  std::unique_ptr<float[]> hostB(new float[kCount]);
  std::unique_ptr<float[]> hostC(new float[kCount]);
  srand(2013);
  randMat(hostA.get(), kCount);
  randMat(hostB.get(), kCount);
  randMat(hostC.get(), kCount);

  af::array A(kOrder, kOrder, hostA.get(), afHost);
  af::array B(kOrder, kOrder, hostB.get(), afHost);
  af::array C(kOrder, kOrder, hostC.get(), afHost);

  TimeOnePass([&] { GforMatMul<kOrder>(A, B, C); });

  hostA.reset();
  hostB.reset();
  hostC.reset();
  return 0;
}
}  // namespace

int main() { return RunReportingLibraryFailure(Run); }
