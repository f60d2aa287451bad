// The host routines of gforMatMul: the reference product and the input generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "MatMulHost.hpp"

namespace {

constexpr float kCanary = -7.0f;

struct ProductCase {
  const char* title;
  unsigned rows, inner, cols;
  std::vector<float> a, b;
  std::vector<float> c;  // the expected product, row-major
};

class gfor_HostMatmul : public ::testing::TestWithParam<ProductCase> {};

TEST_P(gfor_HostMatmul, WritesTheProductAndNothingElse) {
  ProductCase p = GetParam();
  std::vector<float> c(p.rows * p.cols + 1, kCanary);  // one canary past the end
  std::vector<float> a = p.a, b = p.b;
  matmul(a.data(), b.data(), c.data(), p.rows, p.inner, p.cols);
  std::vector<float> expected = p.c;
  expected.push_back(kCanary);
  EXPECT_EQ(c, expected);
  EXPECT_EQ(a, p.a);
  EXPECT_EQ(b, p.b);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, gfor_HostMatmul,
    ::testing::Values(
        ProductCase{"TwoByThreeTimesThreeByTwo",
                    2,
                    3,
                    2,
                    {1, 2, 3, 4, 5, 6},
                    {7, 8, 9, 10, 11, 12},
                    {58, 64, 139, 154}},
        ProductCase{"RowTimesWideMatrix", 1, 2, 3, {1, 2}, {1, 2, 3, 4, 5, 6}, {9, 12, 15}},
        ProductCase{"ColumnTimesRow", 3, 1, 2, {1, 2, 3}, {10, 20}, {10, 20, 20, 40, 30, 60}},
        // 1 + 1e8 is 1e8 in float: the sum runs in float and in increasing k.
        ProductCase{"SumsInFloatInIncreasingK", 1, 3, 1, {1, 1e8f, -1e8f}, {1, 1, 1}, {0}},
        ProductCase{"InnerZeroGivesZeros", 2, 0, 3, {}, {}, {0, 0, 0, 0, 0, 0}},
        ProductCase{"RowsZeroWritesNothing", 0, 2, 3, {}, {1, 2, 3, 4, 5, 6}, {}},
        ProductCase{"ColumnsZeroWritesNothing", 2, 2, 0, {1, 2, 3, 4}, {}, {}}),
    [](const ::testing::TestParamInfo<ProductCase>& testInfo) {
      return std::string(testInfo.param.title);
    });

class gfor_RandMat : public ::testing::TestWithParam<unsigned> {};

// One draw per element, in order, each stored as (rand() % 10) / 10; the
// generator is left just past the last draw.
TEST_P(gfor_RandMat, DrawsOncePerElement) {
  unsigned count = GetParam();
  srand(2013);
  std::vector<float> expected;
  for (unsigned k = 0; k < count; ++k) expected.push_back(static_cast<float>((rand() % 10) / 10.0));
  int next = rand();

  std::vector<float> m(count + 1, kCanary);
  srand(2013);
  randMat(m.data(), count);
  EXPECT_EQ(rand(), next);
  expected.push_back(kCanary);
  EXPECT_EQ(m, expected);
  for (unsigned k = 0; k < count; ++k) {
    float tenths = m[k] * 10;
    EXPECT_TRUE(tenths >= 0 && tenths <= 9 && std::fabs(tenths - std::round(tenths)) < 1e-5)
        << m[k];
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, gfor_RandMat, ::testing::Values(0u, 1u, 100u));

}  // namespace
