// gforMatMul: the product of two square matrices as an array-library gfor loop
// of element-wise products and sums; times one pass.
#include <arrayfire.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "GforProgram.hpp"
#include "GforSizes.hpp"
#include "MatMulGfor.hpp"
#include "MatMulHost.hpp"
#include "verification.hpp"

namespace {
constexpr int kOrder = GFOR_MATMUL_ORDER;
constexpr unsigned kCount = static_cast<unsigned>(kOrder) * kOrder;
constexpr unsigned kCheckedEntries = 256;
// Largest error relative to the largest checked entry (measured: see README).
constexpr double kProductTolerance = 1e-4;

// C(j, i) = sum over k of A(k, i) B(j, k) in double, at entry i * order + j of
// the column-major host copies.
double ReferenceEntry(const float* a, const float* b, unsigned entry) {
  unsigned i = entry / kOrder, j = entry % kOrder;
  double sum = 0;
  for (unsigned k = 0; k < static_cast<unsigned>(kOrder); ++k)
    sum += double{a[i * kOrder + k]} * b[k * kOrder + j];
  return sum;
}

// Every entry of C where it has no more than kCheckedEntries, else
// kCheckedEntries entries at positions drawn from a fixed seed.
std::vector<unsigned> CheckedEntries() {
  std::vector<unsigned> entries(std::min(kCount, kCheckedEntries));
  if (kCount <= kCheckedEntries) {
    std::iota(entries.begin(), entries.end(), 0u);
    return entries;
  }
  std::mt19937 draw(2013);
  std::uniform_int_distribution<unsigned> position(0, kCount - 1);
  for (unsigned& entry : entries) entry = position(draw);
  return entries;
}

void VerifyProduct(const af::array& C, const float* a, const float* b) {
  std::vector<float> got(kCount);
  C.host(got.data());
  std::vector<unsigned> entries = CheckedEntries();
  Comparison comparison = CompareEntries(
      entries.size(), [&](size_t n) { return ReferenceEntry(a, b, entries[n]); },
      [&](size_t n) { return double{got[entries[n]]}; }, kProductTolerance);
  ReportVerification(comparison, "entry " + std::to_string(entries[comparison.firstIndex]));
}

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
  if (VerificationRequested()) VerifyProduct(C, hostA.get(), hostB.get());

  hostA.reset();
  hostB.reset();
  hostC.reset();
  return 0;
}
}  // namespace

int main() { return RunReportingLibraryFailure(Run); }
