/*
 * Turns finished case results into one judged figure per target row and device. ComputeTargets
 * pairs a row's numerator and denominator cases on the same device, Figure reduces the pair to a
 * number, and Judge compares that number with the row's target. A pair that yields no number still
 * gives a result, carrying the reason instead of a verdict. The checks run in a fixed order, since
 * Figure and Judge dereference optionals that the earlier checks have established.
 */
#include "targets.hpp"

#include <stdexcept>

#include "stats.hpp"

namespace {

// The row's figure of two ok cases; none where a ratio's denominator is 0.
std::optional<double> Figure(Measure measure, const CaseResult& top, const CaseResult& bottom) {
  auto ratio = [](double a, double b) {
    return b > 0 ? std::optional<double>(a / b) : std::nullopt;
  };
  switch (measure) {
    case Measure::ProgramTimeRatio:
      return ratio(Median(Values(top, &Sample::programSeconds)),
                   Median(Values(bottom, &Sample::programSeconds)));
    case Measure::ColdStartRatio: return ratio(*top.coldStartSeconds, *bottom.coldStartSeconds);
    // A difference, not a ratio, so it always has a value and may be negative: medians of 300 and
    // 180 MiB give 120.
    case Measure::PeakMemoryAbove:
      return (Median(PeakValues(top)) - Median(PeakValues(bottom))) / kMiB;
  }
  return std::nullopt;
}

// The interval and verdict of a row with its figure.
void Judge(const CaseResult& top, const CaseResult& bottom, RatioResult& result) {
  if (result.row.measure == Measure::ProgramTimeRatio)
    result.interval = BootstrapRatioOfMedians(Values(top, &Sample::programSeconds),
                                              Values(bottom, &Sample::programSeconds));
  // Without an interval the bare value decides, and equality counts as met: 1.5 against a target
  // of 1.5 is Met.
  result.verdict = result.interval ? VerdictOf(*result.interval, result.row.target)
                   : *result.value <= result.row.target ? Verdict::Met
                                                        : Verdict::Missed;
}

const std::vector<MeasureText>& MeasureTexts() {
  // Built once, on the first call, and kept until exit, so the references TextOf hands out stay
  // valid.
  static const std::vector<MeasureText> texts = {
      {Measure::ProgramTimeRatio, "program_time_ratio", "ratio", "%.3g",
       [](const RatioRow& r) { return r.numerator + " / " + r.denominator; }},
      {Measure::ColdStartRatio, "cold_start_ratio", "ratio", "%.3g",
       [](const RatioRow& r) { return "cold start " + r.numerator + " / " + r.denominator; }},
      {Measure::PeakMemoryAbove, "peak_memory_above", "MiB", "%.0f",
       [](const RatioRow& r) { return "peak memory " + r.numerator + " - " + r.denominator; }},
  };
  return texts;
}

}  // namespace

std::vector<double> Values(const CaseResult& c, double Sample::*field) {
  std::vector<double> values;
  for (const Sample& s : c.samples) values.push_back(s.*field);
  return values;
}

std::vector<double> PeakValues(const CaseResult& c) {
  std::vector<double> values;
  for (const Sample& s : c.samples) values.push_back(static_cast<double>(s.peakRssBytes));
  return values;
}

const MeasureText& TextOf(Measure measure) {
  for (const MeasureText& text : MeasureTexts())
    if (text.measure == measure) return text;
  // Reached when a Measure has no entry in the table above, so a new measure needs its text there
  // too.
  throw std::logic_error("a measure without its text");
}

std::vector<RatioResult> ComputeTargets(const std::vector<CaseResult>& cases,
                                        const std::vector<RatioRow>& rows) {
  // Gives the first match, as a pointer into cases, or null. Requiring samples keeps the medians
  // from being taken over nothing.
  auto okCase = [&](const std::string& program, const std::string& key) -> const CaseResult* {
    for (const CaseResult& c : cases)
      if (c.row.program == program && c.device.key == key && c.status == CaseStatus::Ok &&
          !c.samples.empty())
        return &c;
    return nullptr;
  };
  auto unsupported = [&](const std::string& program, const std::string& key) {
    for (const CaseResult& c : cases)
      if (c.row.program == program && c.device.key == key && c.status == CaseStatus::Unsupported)
        return true;
    return false;
  };
  std::vector<RatioResult> results;
  // Results are grouped by row, then follow the order of cases. A device without a numerator case
  // gets no result, while one lacking only the denominator gets a result without a figure.
  for (const RatioRow& row : rows)
    for (const CaseResult& c : cases) {
      // A case the device cannot run leaves its rows out; its note says why.
      if (c.row.program != row.numerator || unsupported(row.numerator, c.device.key) ||
          unsupported(row.denominator, c.device.key))
        continue;
      RatioResult result{row, c.device.key, std::nullopt, ""};
      const CaseResult* top = okCase(row.numerator, c.device.key);
      const CaseResult* bottom = okCase(row.denominator, c.device.key);
      // The cold start test must precede Figure, which dereferences both times unchecked. The last
      // condition also stores the value that Judge reads.
      if (!top || !bottom)
        result.noFigure = "a case is not ok";
      else if (row.measure == Measure::ColdStartRatio &&
               (!top->coldStartSeconds || !bottom->coldStartSeconds))
        result.noFigure = "no cold start (--keep-caches or --warmup 0)";
      else if (!(result.value = Figure(row.measure, *top, *bottom)))
        result.noFigure = "the denominator is 0";
      else
        Judge(*top, *bottom, result);
      results.push_back(result);
    }
  return results;
}

std::vector<RatioResult> ComputeRatios(const std::vector<CaseResult>& cases) {
  return ComputeTargets(cases, RatioRows());
}
