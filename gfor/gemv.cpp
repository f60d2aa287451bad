// gforGemv: a 16 x 16 matrix-vector product as a gfor loop of dot products,
// timed, then printed beside the same product from af::matmul.
#include <arrayfire.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "GforProgram.hpp"
#include "GforSizes.hpp"
#include "verification.hpp"

namespace {

const int kSize = GFOR_GEMV_SIZE;
// Largest error relative to the size of the terms of the sum (measured: see README).
const double kSumTolerance = 1e-5;

// A holds ones, so every entry of y is the sum of x, here in double; the
// errors count against the sum of the terms' sizes.
void VerifyProduct(const af::array& y, const af::array& x) {
  std::vector<float> got(kSize), terms(kSize);
  y.host(got.data());
  x.host(terms.data());
  double sum = 0, size = 0;
  for (float term : terms) {
    sum += term;
    size += std::fabs(term);
  }
  ReportVerification(CompareEntries(
      got.size(), [sum](size_t) { return sum; }, [&got](size_t k) { return double{got[k]}; },
      kSumTolerance, size));
}

void PrintBlock(const af::array& y) {
  float* values = y.host<float>();
  for (int k = 0; k < kSize; ++k) std::printf("Y[%d] = %f\n", k, static_cast<double>(values[k]));
  af::freeHost(values);
}

int Run() {
  std::printf("size(A)=[%d,%d]  (%u mb)\n", kSize, kSize, 1u);
  af::array A = af::constant(1, kSize, kSize, f32);
  af::array y = af::constant(0, kSize, f32);
  af::array y2 = af::constant(0, kSize, f32);
  af::array x = af::randn(kSize, 1, f32);

  TimeOnePass([&] {
    gfor(af::seq i, kSize) { y(i) = af::sum(A(af::span, i) * x, -1); }
  });

  PrintBlock(y);
  std::puts("\n");
  y2 = af::matmul(A, x, AF_MAT_NONE, AF_MAT_NONE);
  PrintBlock(y2);
  if (VerificationRequested()) VerifyProduct(y, x);
  return 0;
}

}  // namespace

// A library failure ends with its message on standard error and exit status -1.
int main() { return RunReportingLibraryFailure(Run); }
