/*
 * Computes confidence intervals for a median and for a ratio of two medians, and turns the latter
 * into a verdict on a target. The median's interval takes two of the sorted samples, with ranks
 * chosen by binomial tail sums; the ratio's comes from quantiles of resampled ratios drawn from
 * one seeded generator. The order of the draws is therefore part of the result: numerator first,
 * then denominator, in each round.
 */
#include "intervals.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "stats.hpp"

namespace {

// P(Binomial(n, 1/2) <= k).
double BinomialHalfAtMost(int n, int k) {
  double term = std::pow(0.5, n);  // C(n, 0) / 2^n
  double sum = 0;
  for (int i = 0; i <= k; ++i) {
    sum += term;
    // Goes from C(n, i) to C(n, i + 1) without factorials: for n = 5 the terms are 1/32, 5/32,
    // 10/32.
    term *= static_cast<double>(n - i) / (i + 1);
  }
  return sum;
}

// An index below n, from the generator's own output so that a seed gives
// the same draws with every standard library (whose distributions differ).
std::size_t Draw(std::mt19937_64& generator, std::size_t n) { return generator() % n; }

double ResampledMedian(const std::vector<double>& values, std::mt19937_64& generator,
                       std::vector<double>& scratch) {
  scratch.resize(values.size());
  for (double& v : scratch) v = values[Draw(generator, values.size())];
  return Median(scratch);
}

}  // namespace

MedianInterval IntervalOfMedian(const std::vector<double>& values) {
  if (values.empty()) throw std::invalid_argument("interval of no values");
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  int n = static_cast<int>(sorted.size());
  double tail = (1 - kConfidence) / 2;
  // With 9 samples rank 2 leaves a tail of 10/512 = 0.0195, within 0.025, while rank 3 would leave
  // 46/512 = 0.09. The interval is then the 2nd to the 8th sample, with coverage 0.961.
  int rank = 1;  // P(B < rank) = P(B <= rank - 1) must stay within the tail
  while (rank + 1 <= (n + 1) / 2 && BinomialHalfAtMost(n, rank) <= tail) ++rank;
  MedianInterval interval;
  interval.lowRank = rank;
  interval.highRank = n + 1 - rank;
  interval.low = sorted[rank - 1];
  interval.high = sorted[n - rank];
  interval.coverage = 1 - 2 * BinomialHalfAtMost(n, rank - 1);
  return interval;
}

double HalfWidthFraction(const MedianInterval& interval, double median) {
  double half = std::max(median - interval.low, interval.high - median);
  // A zero median has no relative width; infinity keeps WithinPrecision false for a finite
  // fraction.
  return median != 0 ? half / std::fabs(median) : INFINITY;
}

bool WithinPrecision(const MedianInterval& interval, double median, double fraction) {
  // The coverage test keeps fewer than six samples from passing, even when they are all equal.
  return interval.coverage >= kConfidence && HalfWidthFraction(interval, median) <= fraction;
}

std::optional<RatioInterval> BootstrapRatioOfMedians(const std::vector<double>& numerator,
                                                     const std::vector<double>& denominator,
                                                     std::uint64_t seed, int resamples) {
  if (numerator.empty() || denominator.empty() || resamples < 1) return std::nullopt;
  std::mt19937_64 generator(seed);
  std::vector<double> ratios, scratch;
  ratios.reserve(static_cast<std::size_t>(resamples));
  for (int i = 0; i < resamples; ++i) {
    double top = ResampledMedian(numerator, generator, scratch);
    double bottom = ResampledMedian(denominator, generator, scratch);
    // Written as a negation so that NaN is refused too. One such resample gives up the whole
    // interval.
    if (!(bottom > 0)) return std::nullopt;
    ratios.push_back(top / bottom);
  }
  double tail = (1 - kConfidence) / 2;
  return RatioInterval{Quantile(ratios, tail), Quantile(ratios, 1 - tail)};
}

Verdict VerdictOf(const RatioInterval& interval, double target) {
  // A high end equal to the target is met; a low end equal to it, with the high end above, is
  // undecided.
  if (interval.high <= target) return Verdict::Met;
  if (interval.low > target) return Verdict::Missed;
  return Verdict::Undecided;
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Met: return "met";
    case Verdict::Missed: return "missed";
    case Verdict::Undecided: return "undecided";
  }
  return "undecided";
}
