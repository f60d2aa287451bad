/*
 * Computes order statistics, spread and outliers of a list of values. Median, the quartiles and
 * the median absolute deviation all go through Quantile, which throws on an empty list, and
 * Summarize combines them into one SampleStats.
 */
#include "stats.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

// Takes values by copy because it sorts them. For 10 20 30 40 and p = 0.25 the position is 0.75,
// so the result lies three quarters of the way from 10 to 20: 17.5.
double Quantile(std::vector<double> values, double p) {
  if (values.empty()) throw std::invalid_argument("quantile of no values");
  std::sort(values.begin(), values.end());
  double position = p * static_cast<double>(values.size() - 1);
  std::size_t below = static_cast<std::size_t>(std::floor(position));
  // At p = 1 the position is the last index, and the clamp keeps above from running past the end.
  std::size_t above = std::min(below + 1, values.size() - 1);
  double fraction = position - static_cast<double>(below);
  return values[below] + fraction * (values[above] - values[below]);
}

double Median(const std::vector<double>& values) { return Quantile(values, 0.5); }

double MedianAbsoluteDeviation(const std::vector<double>& values) {
  double median = Median(values);
  std::vector<double> deviations;
  for (double v : values) deviations.push_back(std::fabs(v - median));
  return Median(deviations);
}

// For 1 2 3 4 100 the median is 3 and the MAD 1, so 100 scores 0.6745 * 97 = 65.4 and is reported
// as index 4. Indices refer to the order of values as given, not sorted.
std::vector<std::size_t> MadOutliers(const std::vector<double>& values) {
  double median = Median(values);
  double mad = MedianAbsoluteDeviation(values);
  std::vector<std::size_t> outliers;
  for (std::size_t i = 0; i < values.size(); ++i) {
    double deviation = std::fabs(values[i] - median);
    // 0.6745 * deviation / MAD is the modified z-score.
    bool far = mad > 0 ? 0.6745 * deviation / mad > kOutlierCutoff : deviation > 0;
    if (far) outliers.push_back(i);
  }
  return outliers;
}

SampleStats Summarize(const std::vector<double>& values) {
  if (values.empty()) throw std::invalid_argument("statistics of no values");
  SampleStats s;
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  s.min = *low;
  s.max = *high;
  double n = static_cast<double>(values.size());
  s.mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
  if (values.size() > 1) {
    double squares = 0;
    for (double v : values) squares += (v - s.mean) * (v - s.mean);
    s.stddev = std::sqrt(squares / (n - 1));
  }
  s.cv = s.mean != 0 ? s.stddev / s.mean : 0;
  s.median = Median(values);
  s.q1 = Quantile(values, 0.25);
  s.q3 = Quantile(values, 0.75);
  s.iqr = s.q3 - s.q1;
  s.outliers = MadOutliers(values);
  return s;
}
