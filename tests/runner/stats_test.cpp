#include "stats.hpp"

#include <gtest/gtest.h>

namespace {

struct StatsCase {
  const char* title;
  std::vector<double> values;
  SampleStats expected;  // computed by hand
};

class Statistics : public ::testing::TestWithParam<StatsCase> {};

TEST_P(Statistics, MatchHandComputedValues) {
  const StatsCase& c = GetParam();
  SampleStats s = Summarize(c.values);
  const SampleStats& e = c.expected;
  EXPECT_DOUBLE_EQ(s.median, e.median);
  EXPECT_DOUBLE_EQ(s.min, e.min);
  EXPECT_DOUBLE_EQ(s.max, e.max);
  EXPECT_DOUBLE_EQ(s.mean, e.mean);
  EXPECT_NEAR(s.stddev, e.stddev, 1e-12);
  EXPECT_NEAR(s.cv, e.cv, 1e-12);
  EXPECT_DOUBLE_EQ(s.q1, e.q1);
  EXPECT_DOUBLE_EQ(s.q3, e.q3);
  EXPECT_DOUBLE_EQ(s.iqr, e.iqr);
  EXPECT_EQ(s.outliers, e.outliers);
}

// {median, min, max, mean, stddev, cv, q1, q3, iqr, outliers}
INSTANTIATE_TEST_SUITE_P(
    Samples, Statistics,
    ::testing::Values(
        StatsCase{"OddCount", {3, 1, 2}, {2, 1, 3, 2, 1, 0.5, 1.5, 2.5, 1, {}}},
        // stddev = sqrt((1.5² + 0.5² + 0.5² + 1.5²) / 3) = sqrt(5 / 3)
        StatsCase{"EvenCount",
                  {4, 1, 3, 2},
                  {2.5, 1, 4, 2.5, 1.2909944487358056, 0.5163977794943222, 1.75, 3.25, 1.5, {}}},
        StatsCase{"OneSample", {5}, {5, 5, 5, 5, 0, 0, 5, 5, 0, {}}},
        StatsCase{"AllEqual", {2, 2, 2, 2}, {2, 2, 2, 2, 0, 0, 2, 2, 0, {}}},
        // Deviations from the median 11: 1 0 1 0 1 39, their median 1;
        // 0.6745 · 39 / 1 is far above 3.5, 0.6745 · 1 is not.
        StatsCase{"OneOutlier",
                  {10, 11, 12, 11, 10, 50},
                  {11,
                   10,
                   50,
                   104.0 / 6,
                   16.020819787597222,
                   16.020819787597222 / (104.0 / 6),
                   10.25,
                   11.75,
                   1.5,
                   {5}}},
        // The median deviation is 0: whatever differs from the median stands out.
        StatsCase{"OutlierAmongEqualValues",
                  {1, 1, 5, 1, 1},
                  {1, 1, 5, 1.8, 1.7888543819998317, 1.7888543819998317 / 1.8, 1, 1, 0, {2}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

TEST(Statistics, RefuseNoSamples) {
  EXPECT_THROW(Summarize({}), std::invalid_argument);
  EXPECT_THROW(Quantile({}, 0.5), std::invalid_argument);
}

}  // namespace
