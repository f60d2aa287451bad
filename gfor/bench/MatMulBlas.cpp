// gforMatMulBlas: one af::matmul of gforMatMul's matrices (the product B . A),
// the library routine users would pick instead of the gfor loop. The first call
// includes the routine's one-time set-up, so a second call is timed as well.
#include <arrayfire.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "GforProgram.hpp"
#include "GforSizes.hpp"
#include "MatMulHost.hpp"

namespace {
constexpr int kOrder = GFOR_MATMUL_ORDER;
constexpr unsigned kCount = static_cast<unsigned>(kOrder) * kOrder;

double TimedProduct(const af::array& A, const af::array& B) {
  af::sync();
  af::timer::start();
  af::array C = af::matmul(B, A, AF_MAT_NONE, AF_MAT_NONE);
  af::sync();
  return af::timer::stop();
}

int Run() {
  std::vector<float> hostA(kCount), hostB(kCount);
  srand(2013);
  randMat(hostA.data(), kCount);
  randMat(hostB.data(), kCount);
  af::array A(kOrder, kOrder, hostA.data(), afHost);
  af::array B(kOrder, kOrder, hostB.data(), afHost);
  printf("First matmul : %g seconds\n", TimedProduct(A, B));
  printf("%s%g seconds\n", kMatmulTimePrefix, TimedProduct(A, B));
  return 0;
}
}  // namespace

int main() { return RunReportingLibraryFailure(Run); }
