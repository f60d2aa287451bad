#include "intervals.hpp"

#include <gtest/gtest.h>

namespace {

struct MedianCase {
  int n;
  int lowRank;  // the order statistics that bound the interval, from the binomial tails
  int highRank;
  double coverage;  // 1 - 2 P(Binomial(n, 1/2) < lowRank)
};

class IntervalOfMedianAt : public ::testing::TestWithParam<MedianCase> {};

// The samples 10, 20, ..., 10 n, given in reverse: the interval is the pair
// of sorted samples at the two ranks.
TEST_P(IntervalOfMedianAt, IsBoundedByItsOrderStatistics) {
  const MedianCase& c = GetParam();
  std::vector<double> values;
  for (int i = c.n; i >= 1; --i) values.push_back(10.0 * i);
  MedianInterval interval = IntervalOfMedian(values);
  EXPECT_EQ(interval.lowRank, c.lowRank);
  EXPECT_EQ(interval.highRank, c.highRank);
  EXPECT_DOUBLE_EQ(interval.low, 10.0 * c.lowRank);
  EXPECT_DOUBLE_EQ(interval.high, 10.0 * c.highRank);
  EXPECT_NEAR(interval.coverage, c.coverage, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Samples, IntervalOfMedianAt,
                         ::testing::Values(
                             // 95 % is out of reach below 6: min to max covers 1 - 2/32.
                             MedianCase{5, 1, 5, 1 - 2.0 / 32}, MedianCase{6, 1, 6, 1 - 2.0 / 64},
                             // P(B <= 1) = 10/512 <= 2.5 % < P(B <= 2) = 46/512.
                             MedianCase{9, 2, 8, 1 - 20.0 / 512},
                             // P(B <= 5) = 21700/2^20 = 2.07 % <= 2.5 % < P(B <= 6) = 5.77 %.
                             MedianCase{20, 6, 15, 1 - 2 * 21700.0 / 1048576},
                             MedianCase{1, 1, 1, 0}),
                         [](const auto& testInfo) {
                           return "n" + std::to_string(testInfo.param.n);
                         });

TEST(IntervalOfMedian, RefusesNoSamples) {
  EXPECT_THROW(IntervalOfMedian({}), std::invalid_argument);
}

TEST(IntervalOfMedian, IsPreciseOnlyWithinTheFractionAndAtFullConfidence) {
  std::vector<double> six = {0.99, 1.0, 1.0, 1.0, 1.0, 1.01};
  MedianInterval interval = IntervalOfMedian(six);
  EXPECT_NEAR(HalfWidthFraction(interval, 1.0), 0.01, 1e-12);
  EXPECT_TRUE(WithinPrecision(interval, 1.0, 0.02));
  EXPECT_FALSE(WithinPrecision(interval, 1.0, 0.005));
  // Five equal samples: a width of 0, but only 93.75 % coverage.
  std::vector<double> five(5, 1.0);
  EXPECT_FALSE(WithinPrecision(IntervalOfMedian(five), 1.0, 0.5));
}

TEST(BootstrapRatioOfMedians, GivesTheSameIntervalForTheSameSeed) {
  std::vector<double> top = {2.1, 2.0, 2.6, 1.9, 2.3}, bottom = {1.0, 1.2, 0.9, 1.1, 1.05};
  std::optional<RatioInterval> first = BootstrapRatioOfMedians(top, bottom);
  std::optional<RatioInterval> again = BootstrapRatioOfMedians(top, bottom);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->low, again->low);
  EXPECT_EQ(first->high, again->high);
  // It holds the ratio of the medians, 2.1 / 1.05, within the extreme ratios.
  EXPECT_LT(first->low, 2.0);
  EXPECT_GT(first->high, 2.0);
  EXPECT_GE(first->low, 1.9 / 1.2);
  EXPECT_LE(first->high, 2.6 / 0.9);
}

TEST(BootstrapRatioOfMedians, MatchesTheResampledMediansDistribution) {
  // Equal samples leave nothing to resample.
  std::optional<RatioInterval> constant = BootstrapRatioOfMedians({2, 2, 2}, {1, 1, 1});
  ASSERT_TRUE(constant);
  EXPECT_EQ(constant->low, 2);
  EXPECT_EQ(constant->high, 2);
  // The median of three draws from {1, 2, 3} is 1 or 3 with probability 7/27
  // each, far above the 2.5 % tails: the interval runs from 1 to 3.
  std::optional<RatioInterval> spread = BootstrapRatioOfMedians({1, 2, 3}, {1});
  ASSERT_TRUE(spread);
  EXPECT_EQ(spread->low, 1);
  EXPECT_EQ(spread->high, 3);
  EXPECT_FALSE(BootstrapRatioOfMedians({1}, {}));
  EXPECT_FALSE(BootstrapRatioOfMedians({1}, {0, 0}));
}

struct VerdictCase {
  RatioInterval interval;
  double target;
  Verdict expected;
};

class VerdictOfInterval : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictOfInterval, SaysWhetherTheWholeIntervalIsOnOneSide) {
  EXPECT_STREQ(VerdictName(VerdictOf(GetParam().interval, GetParam().target)),
               VerdictName(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Rows, VerdictOfInterval,
                         ::testing::Values(VerdictCase{{1.2, 1.4}, 1.5, Verdict::Met},
                                           VerdictCase{{1.3, 1.5}, 1.5, Verdict::Met},
                                           VerdictCase{{1.6, 1.8}, 1.5, Verdict::Missed},
                                           VerdictCase{{1.4, 1.6}, 1.5, Verdict::Undecided},
                                           VerdictCase{{1.5, 1.7}, 1.5, Verdict::Undecided}));

}  // namespace
