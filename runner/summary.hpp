#pragma once
// A run's summary, computed once from its finished cases: each case's
// statistics and median intervals per timer, its rates, the target rows and
// the warnings. The exporters (exporters.hpp) write it in each format.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "intervals.hpp"
#include "run.hpp"
#include "stats.hpp"
#include "targets.hpp"

struct Timer {
  const char* name;  // as in results.csv; "<name>_s" in results.json
  std::function<std::optional<double>(const Sample&)> value;
};
// program, wall, kernel.
const std::vector<Timer>& Timers();

struct TimerSummary {
  const Timer* timer;
  std::vector<double> values;
  SampleStats stats;
  MedianInterval interval;
};

struct CaseSummary {
  const CaseResult* result;
  std::vector<TimerSummary> timers;  // those with samples, program first; none without samples
  SampleStats cpu;                   // of the cpu seconds (with samples)
  nlohmann::json parameters;         // option letter -> integer value
  double peakMedianBytes = 0;
  // The work and derived fields at the median (an ok case of a program with
  // a model), else empty.
  nlohmann::json analysis = nlohmann::json::object();

  bool HasSamples() const { return !timers.empty(); }
  const TimerSummary& Program() const { return timers.front(); }
};

struct RunSummary {
  nlohmann::json context;
  std::vector<CaseSummary> cases;
  std::vector<RatioResult> targets;   // every target row
  std::vector<std::string> warnings;  // below the tables: cvs, cases not ok, notes
};

// cases must outlive the summary. notes: lines added below the warnings
// (sizes a sweep skipped).
RunSummary SummarizeRun(const nlohmann::json& context, const std::vector<CaseResult>& cases,
                        const std::vector<std::string>& notes = {});

// A coefficient of variation above this draws a warning in the summary.
constexpr double kCvWarning = 0.05;
