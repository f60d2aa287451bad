// The Laplace host module: the basis functions, the host operator loop and
// the routines for arrays of doubles.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "LaplaceHost.hpp"
#include "basis_cases.hpp"

namespace {

class HostBasis : public ::testing::TestWithParam<size_t> {};

TEST_P(HostBasis, HasItsValue) {
  const BasisCase& c = BasisCases()[GetParam()];
  EXPECT_NEAR(EvaluateOnHost(c.function, c.args), c.expected, BasisTolerance(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostBasis, ::testing::Range<size_t>(0, BasisCases().size()),
                         [](const auto& testInfo) { return BasisCaseName(testInfo.param); });

// One grid: level, level_int and index of storagesize rows of dim, the per-
// dimension scales and the coefficients.
struct Grid {
  std::vector<double> level, level_int, index, lcl_q_inv, lcl_q, alpha, lambda;
};

std::vector<double> RunLaplace(Grid g, unsigned storagesize, unsigned dim, double initial) {
  std::vector<double> result(storagesize + 1, initial);  // one more: the canary
  Laplace(g.level.data(), g.level_int.data(), g.index.data(), result.data(), g.lcl_q_inv.data(),
          g.lcl_q.data(), g.alpha.data(), g.lambda.data(), storagesize, dim);
  return result;
}

TEST(LaplaceLoop, OnePointInOneDimension) {
  // lambda alpha gradient2 = 3 * 2 * 8; the result is stored over what was there.
  Grid g{{4}, {0.25}, {1}, {1}, {1}, {2}, {3}};
  EXPECT_EQ(RunLaplace(g, 1, 1, 7), (std::vector<double>{48, 7}));
}

TEST(LaplaceLoop, NoDimensionGivesZeroForEveryPoint) {
  Grid g{{}, {}, {}, {}, {}, {2, 5}, {}};
  EXPECT_EQ(RunLaplace(g, 2, 0, 7), (std::vector<double>{0, 0, 7}));
}

TEST(LaplaceLoop, NoPointWritesNothing) {
  Grid g{{}, {}, {}, {1}, {1}, {}, {3}};
  EXPECT_EQ(RunLaplace(g, 0, 1, 7), (std::vector<double>{7}));
}

TEST(LaplaceLoop, TwoPointsInTwoDimensions) {
  // Point 0: levels (2, 4), point 1: levels (4, 4), mesh widths their
  // reciprocals, index 1 everywhere. Per dimension d the sum over k takes the
  // gradient in one dimension and the L2 product in the other.
  Grid g{{2, 4, 4, 4}, {0.5, 0.25, 0.25, 0.25}, {1, 1, 1, 1}, {1, 2}, {1, 0.5}, {1, 10}, {1, 3}};
  std::vector<double> result = RunLaplace(g, 2, 2, 0);
  double m00 = kTwoThirds * 0.5, m01 = kTwoThirds * 0.25 * 0.5;  // point 0 with itself
  double g00 = 4, g01 = 16;
  double m10 = 0.125, m11 = kTwoThirds * 0.25 * 0.5;  // point 0 with point 1
  double g11 = 16;                                    // dimension 0: other level, no gradient
  double self = 1 * (1 * g00 * m01 + 3 * m00 * g01);
  double other = 10 * (1 * 0 * m11 + 3 * m10 * g11);
  EXPECT_NEAR(result[0], self + other, 1e-12);
}

TEST(ArrayRoutines, ZeroMatrixClearsRowsTimesColumns) {
  std::vector<double> m(7, 5);
  zeroMatrix(m.data(), 3, 2);
  EXPECT_EQ(m, (std::vector<double>{0, 0, 0, 0, 0, 0, 5}));
}

TEST(ArrayRoutines, ZeroCountsWriteNothing) {
  std::vector<double> m(3, 5);
  zeroMatrix(m.data(), 0, 3);
  zeroMatrix(m.data(), 3, 0);
  divMat(m.data(), 0, 0);
  EXPECT_EQ(m, (std::vector<double>{5, 5, 5}));
}

TEST(ArrayRoutines, DivMatDividesTheFirstCount) {
  std::vector<double> m = {1, 19, 4};
  divMat(m.data(), 2, 10000);
  EXPECT_EQ(m, (std::vector<double>{1 / 10000.0, 19 / 10000.0, 4}));
}

std::string Printed(std::vector<double> values) {
  std::ostringstream text;
  std::streambuf* saved = std::cout.rdbuf(text.rdbuf());
  printMat(values.data(), static_cast<unsigned>(values.size()));
  std::cout.rdbuf(saved);
  return text.str();
}

TEST(ArrayRoutines, PrintMatBreaksAfterTheFirstAndEveryTenth) {
  EXPECT_EQ(Printed({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0.125}),
            "1 \n2 3 4 5 6 7 8 9 10 11 \n0.125 \n");
  EXPECT_EQ(Printed({}), "\n");
}

}  // namespace
