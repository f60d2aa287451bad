#pragma once
// Statistics of a case's samples: pure functions of the values.
#include <cstddef>
#include <vector>

struct SampleStats {
  double median = 0;
  double min = 0;
  double max = 0;
  double mean = 0;
  double stddev = 0;  // sample standard deviation (n - 1); 0 for one sample
  double cv = 0;      // stddev / mean, as a fraction; 0 when the mean is 0
  double q1 = 0;      // quartiles by linear interpolation between order statistics
  double q3 = 0;
  double iqr = 0;
  // Indices of the samples farther from the median than kOutlierCutoff scaled
  // median absolute deviations.
  std::vector<std::size_t> outliers;
};

// Modified z-score cut-off (Iglewicz and Hoaglin).
constexpr double kOutlierCutoff = 3.5;

// The quantile p (0..1) of values, interpolating linearly between order statistics.
double Quantile(std::vector<double> values, double p);
double Median(const std::vector<double>& values);
double MedianAbsoluteDeviation(const std::vector<double>& values);
// Where the deviation is 0, every sample that differs from the median is an outlier.
std::vector<std::size_t> MadOutliers(const std::vector<double>& values);
// values must not be empty.
SampleStats Summarize(const std::vector<double>& values);
