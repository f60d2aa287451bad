// gfor loop bodies against plain host loops: the matrix-vector product, and
// the gfor programs' own N-body and column-by-column product loops.
#include <gtest/gtest.h>

#include <arrayfire.h>

#include <cstdlib>
#include <vector>

#include "MatMulGfor.hpp"
#include "NBodyGfor.hpp"
#include "NBodyHost.hpp"
#include "host_values.hpp"

namespace {

std::vector<float> Ramp(int n, float scale, float shift) {
  std::vector<float> v(n);
  for (int k = 0; k < n; ++k) v[k] = static_cast<float>((k * 37) % 19) * scale + shift;
  return v;
}

TEST(ArraylibGfor, MatrixVectorBodyMatchesHostProduct) {
  for (int n : {16, 33}) {
    std::vector<float> a = Ramp(n * n, 0.25f, -2), x = Ramp(n, 0.5f, -1);
    af::array A(n, n, a.data()), X(n, 1, x.data());
    af::array y = af::constant(0, n, f32);
    int passes = 0;
    gfor (af::seq i, n) {
      ++passes;
      y(i) = af::sum(A(af::span, i) * X, -1);
    }
    EXPECT_EQ(passes, 1);
    std::vector<float> got = Values(y);
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += a[k + i * n] * x[k];
      EXPECT_TRUE(Near(s, got[i])) << "n " << n << " column " << i;
    }
  }
}

// gforNBody's own loop against computeForces.
template <int n>
void RunNBody() {
  std::vector<float> masses(n), positions(2 * n), forces(2 * n, 0), expected(2 * n);
  srand(2553);
  createMasses(masses.data(), n, 1);
  createPosses(positions.data(), n, 2);
  computeForces(expected.data(), positions.data(), masses.data(), n);
  af::array Forces(n, 2, forces.data()), Pos(n, 2, positions.data()), Mas(1, n, masses.data());
  GforNBodyForces<n>(Forces, Pos, Mas);
  std::vector<float> got = Values(Forces);
  for (int k = 0; k < 2 * n; ++k) EXPECT_TRUE(Near(expected[k], got[k], 1e-4)) << "n " << n << " at " << k;
}

TEST(ArraylibGfor, NBodyBodyMatchesComputeForces) {
  // 64 bodies, and more than one flush of the accumulators' trees.
  RunNBody<64>();
  RunNBody<300>();
}

// gforMatMul's own loop against a plain triple loop.
TEST(ArraylibGfor, ColumnProductBodyGivesBTimesA) {
  const int n = 32;
  std::vector<float> a = Ramp(n * n, 0.1f, 0), b = Ramp(n * n, -0.2f, 1), c(n * n, 7);
  af::array A(n, n, a.data()), B(n, n, b.data()), C(n, n, c.data());
  GforMatMul<n>(A, B, C);
  std::vector<float> got = Values(C);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += b[j + k * n] * a[k + i * n];
      EXPECT_TRUE(Near(s, got[j + i * n], 1e-4)) << j << "," << i;
    }
}

TEST(ArraylibGfor, LoopVariableAsValuesAndRanges) {
  af::array out = af::constant(-1, 12, f32);
  gfor (af::seq i, 2, 10, 4) {  // 2, 6, 10
    out(i) = i * 10.0 + 1;
  }
  std::vector<float> expected(12, -1);
  expected[2] = 21, expected[6] = 61, expected[10] = 101;
  EXPECT_EQ(Values(out), expected);
  EXPECT_FALSE(af::gforGet());
  EXPECT_EQ(Values(af::array(af::seq(3))), (std::vector<float>{0, 1, 2}));
  af::array plain = af::constant(5, 4);
  gfor (af::seq i, 4) {
    plain(i) = 2.0;  // a value that does not vary is written to every iteration's place
  }
  EXPECT_EQ(Values(plain), std::vector<float>(4, 2));
}

}  // namespace
