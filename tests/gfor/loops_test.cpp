// The programs' own timed loops, run at small sizes on PoCL through the array
// library, against the host references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "MatMulGfor.hpp"
#include "MatMulHost.hpp"
#include "NBodyGfor.hpp"
#include "NBodyHost.hpp"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<float> HostCopy(const af::array& a) {
  std::vector<float> values(a.elements());
  a.host(values.data());
  return values;
}

// Within float rounding of the reference, relative to the entry plus the
// largest entry (sums of forces cancel); non-finite where the reference is.
void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, float relative) {
  ASSERT_EQ(got.size(), want.size());
  float largest = 0;
  for (float w : want)
    if (std::isfinite(w)) largest = std::max(largest, std::fabs(w));
  for (size_t k = 0; k < want.size(); ++k) {
    if (!std::isfinite(want[k])) {
      EXPECT_FALSE(std::isfinite(got[k])) << "entry " << k;
      continue;
    }
    EXPECT_NEAR(got[k], want[k], relative * (std::fabs(want[k]) + largest)) << "entry " << k;
  }
}

using NBodyLoop = void (*)(af::array&, const af::array&, const af::array&);

struct NBodyCase {
  const char* title;
  unsigned bodies;
  NBodyLoop loop;
  std::vector<float> masses, positions;  // empty: the programs' generators after srand(2553)
};

class gfor_NBodyLoop : public ::testing::TestWithParam<NBodyCase> {};

TEST_P(gfor_NBodyLoop, MatchesComputeForces) {
  NBodyCase c = GetParam();
  unsigned n = c.bodies;
  if (c.masses.empty()) {
    c.masses.resize(n);
    c.positions.resize(2 * n);
    srand(2553);
    createMasses(c.masses.data(), n, 1);
    createPosses(c.positions.data(), n, 2);
  }
  std::vector<float> want(2 * n);
  computeForces(want.data(), c.positions.data(), c.masses.data(), n);

  // NaN everywhere: every entry must be written by the loop.
  std::vector<float> forces(2 * n, kNaN);
  af::array Forces(n, 2, forces.data(), afHost);
  af::array Pos(n, 2, c.positions.data(), afHost);
  af::array Mas(1, n, c.masses.data(), afHost);
  c.loop(Forces, Pos, Mas);
  ExpectNear(HostCopy(Forces), want, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, gfor_NBodyLoop,
    ::testing::Values(
        // The body's own term is exactly 0, not NaN.
        NBodyCase{"OneBody", 1, GforNBodyForces<1>, {5}, {3, 4}},
        // (0,0) mass 5 and (3,4) mass 10: 5 * 10 * (3,4) / 125 and its opposite.
        NBodyCase{"TwoBodies", 2, GforNBodyForces<2>, {5, 10}, {0, 3, 0, 4}},
        // Bodies 0 and 1 share a position: their sums are not finite, body 2's are.
        NBodyCase{"SharedPosition", 3, GforNBodyForces<3>, {5, 10, 20}, {1, 1, 9, 2, 2, 7}},
        NBodyCase{"Generated16", 16, GforNBodyForces<16>, {}, {}},
        NBodyCase{"Generated50", 50, GforNBodyForces<50>, {}, {}}),
    [](const ::testing::TestParamInfo<NBodyCase>& testInfo) {
      return std::string(testInfo.param.title);
    });

using MatMulLoop = void (*)(af::array&, const af::array&, af::array&);

struct MatMulCase {
  const char* title;
  unsigned order;
  MatMulLoop loop;
};

class gfor_MatMulLoop : public ::testing::TestWithParam<MatMulCase> {};

// Column-major C = B . A has the memory of row-major A' . B' where A' and B'
// read the column-major buffers as row-major: the host matmul of the buffers.
TEST_P(gfor_MatMulLoop, ComputesBTimesAAndTransposesA) {
  unsigned n = GetParam().order;
  std::vector<float> a(n * n), b(n * n), c(n * n, kNaN);
  srand(2013);
  randMat(a.data(), n * n);
  randMat(b.data(), n * n);
  std::vector<float> want(n * n);
  matmul(a.data(), b.data(), want.data(), n, n, n);

  af::array A(n, n, a.data(), afHost);
  af::array B(n, n, b.data(), afHost);
  af::array C(n, n, c.data(), afHost);
  GetParam().loop(A, B, C);
  ExpectNear(HostCopy(C), want, 1e-5f);

  std::vector<float> transposed(n * n);
  for (unsigned r = 0; r < n; ++r)
    for (unsigned k = 0; k < n; ++k) transposed[k + n * r] = a[r + n * k];
  EXPECT_EQ(HostCopy(A), transposed);
  EXPECT_EQ(HostCopy(B), b);
}

INSTANTIATE_TEST_SUITE_P(Cases, gfor_MatMulLoop,
                         ::testing::Values(MatMulCase{"Order1", 1, GforMatMul<1>},
                                           MatMulCase{"Order16", 16, GforMatMul<16>},
                                           MatMulCase{"Order33", 33, GforMatMul<33>}),
                         [](const ::testing::TestParamInfo<MatMulCase>& testInfo) {
                           return std::string(testInfo.param.title);
                         });

}  // namespace
