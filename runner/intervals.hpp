#pragma once
// Confidence intervals of a case's median and of a ratio of two cases'
// medians, and what an interval says of a target.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The confidence the intervals aim at.
constexpr double kConfidence = 0.95;

struct MedianInterval {
  double low = 0;
  double high = 0;
  // The probability that the interval holds the true median, for any
  // continuous distribution of the samples: at least kConfidence from 6
  // samples on; below that the widest interval (min to max) and its lower
  // coverage (93.75 % at 5 samples).
  double coverage = 0;
  int lowRank = 0;  // the order statistics that bound it, from 1
  int highRank = 0;
};

// The distribution-free interval of the median from order statistics: the
// samples of ranks l and n + 1 - l, l the largest rank such that
// P(Binomial(n, 1/2) < l) <= (1 - kConfidence) / 2 (l = 1 where no rank
// reaches it). values must not be empty.
MedianInterval IntervalOfMedian(const std::vector<double>& values);

// Whether the interval is within +-fraction of the median, at kConfidence.
bool WithinPrecision(const MedianInterval& interval, double median, double fraction);
// The larger of the interval's two distances from the median, as a fraction of it.
double HalfWidthFraction(const MedianInterval& interval, double median);

struct RatioInterval {
  double low = 0;
  double high = 0;
};

constexpr int kBootstrapResamples = 10000;
constexpr std::uint64_t kBootstrapSeed = 20;

// The percentile bootstrap interval of median(numerator) / median(denominator),
// each sample set resampled with replacement on its own, from a fixed seed so
// that the same samples always give the same interval. None where a
// resampled denominator's median is not above 0, or a set is empty.
std::optional<RatioInterval> BootstrapRatioOfMedians(const std::vector<double>& numerator,
                                                     const std::vector<double>& denominator,
                                                     std::uint64_t seed = kBootstrapSeed,
                                                     int resamples = kBootstrapResamples);

// A figure that should be at most its target: met when the whole interval is
// at or below it, missed when the whole interval is above, undecided when
// the interval holds the target.
enum class Verdict { Met, Missed, Undecided };
Verdict VerdictOf(const RatioInterval& interval, double target);
const char* VerdictName(Verdict verdict);
