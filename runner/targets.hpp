#pragma once
// The target rows' figures: ratios of two cases' medians (with their
// bootstrap interval), cold starts and peak memory, each against its target.
#include <optional>
#include <string>
#include <vector>

#include "cases.hpp"
#include "intervals.hpp"
#include "run.hpp"

struct RatioResult {
  RatioRow row;
  std::string deviceKey;
  std::optional<double> value;  // none unless both cases are ok (and, for a cold start, have one)
  std::string noFigure;         // why there is no value
  // A ratio of program-time medians: the bootstrap interval of the ratio.
  std::optional<RatioInterval> interval{};
  // With a value: of the interval where there is one, else of the value itself.
  std::optional<Verdict> verdict{};
};

// The rows of each device the numerator case ran on, but for a device on
// which one of the two cases is unsupported.
std::vector<RatioResult> ComputeTargets(const std::vector<CaseResult>& cases,
                                        const std::vector<RatioRow>& rows);
// The ratio rows, from the medians of the program's own seconds.
std::vector<RatioResult> ComputeRatios(const std::vector<CaseResult>& cases);

// How results.json names a measure and its unit, and how the summary shows a
// row of it.
struct MeasureText {
  Measure measure;
  const char* name;
  const char* unit;
  const char* format;  // of the figure
  std::string (*label)(const RatioRow&);
};
const MeasureText& TextOf(Measure measure);

constexpr double kMiB = 1024.0 * 1024;

// The samples of one field of a case's timed runs.
std::vector<double> Values(const CaseResult& c, double Sample::*field);
std::vector<double> PeakValues(const CaseResult& c);
