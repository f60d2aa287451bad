/*
 * Builds the Markdown of a finished run from its summary, without measuring or changing anything.
 * SummaryMarkdown writes the case table, then adds what TargetTables and RatesMarkdown return;
 * both give an empty string when they have no row, so a run without targets or work models shows
 * no bare header. Their tables begin with a newline, which leaves the blank line Markdown needs
 * before a table. Rows are put together cell by cell, with "-" for an absent figure, so the number
 * of cells stays equal to the header's.
 */
#include <sstream>

#include "exporters.hpp"
#include "format.hpp"

namespace {

std::string VerificationText(const Verification& v) {
  if (v.status == "ok") return "ok";
  if (v.status == "failed") return "FAILED";
  return "-";
}

// " s" after a figure or bound in seconds; nothing after a ratio.
std::string UnitSuffix(const MeasureText& text) {
  return std::string(text.unit) == "ratio" ? "" : std::string(" ") + text.unit;
}

// Without a verdict the reason takes its place, so a figure that could not be formed is not
// mistaken for an undecided one.
std::string Verdict(const RatioResult& r) {
  return r.verdict ? VerdictName(*r.verdict) : "no figure: " + r.noFigure;
}

// A row of the ratio table (with its interval) or of the other targets.
std::string TargetLine(const RatioResult& r, bool withInterval) {
  const MeasureText& text = TextOf(r.row.measure);
  std::string unit = UnitSuffix(text);
  std::string interval = r.interval ? Number(r.interval->low, text.format) + " – " +
                                          Number(r.interval->high, text.format)
                                    : "-";
  // withInterval must match the header TargetTables wrote: it adds the interval's cell together
  // with its separator, giving six cells or five. The unit follows the figure and the bound.
  return "| " + Cell(text.label(r.row)) + " | " + Cell(r.deviceKey) + " | " +
         (r.value ? Number(*r.value, text.format) + unit : "-") + " | " +
         (withInterval ? interval + " | " : "") + "<= " + Number(r.row.target, "%g") + unit +
         " | " + Verdict(r) + " |\n";
}

// The median's interval, with its coverage where it is below the aim.
std::string IntervalCell(const MedianInterval& i) {
  // Five samples reach a coverage of 0.9375, so their cell ends in "(93.8 %)"; six reach 0.96875
  // and show the bounds alone.
  return Number(i.low, "%.4g") + " – " + Number(i.high, "%.4g") +
         (i.coverage < kConfidence ? " (" + Number(100 * i.coverage, "%.1f") + " %)" : "");
}

// The count of timed runs, and what stopped them where the stopping rule did.
std::string RunsText(const CaseResult& c) {
  std::string runs = std::to_string(c.samples.size());
  if (c.stoppedBy == StopReason::Precision) return runs + " (precision)";
  if (c.stoppedBy == StopReason::MaxRepetitions) return runs + " (max)";
  return runs;
}

std::string CaseLine(const CaseSummary& s) {
  const CaseResult& c = *s.result;
  std::ostringstream md;
  md << "| " << Cell(c.row.program) << " | " << Cell(c.row.arguments) << " | " << Cell(c.device.key)
     << " | ";
  if (!s.HasSamples()) {
    // Five dashes for median, interval, min, cv and runs. Cold start, verification and status are
    // still written below, as they do not depend on timed samples.
    md << "- | - | - | - | - | ";
  } else {
    const SampleStats& stats = s.Program().stats;
    // cv is kept as a fraction: 0.034 is shown as "3.4 %".
    md << Number(stats.median, "%.4g") << " | " << IntervalCell(s.Program().interval) << " | "
       << Number(stats.min, "%.4g") << " | " << Number(100 * stats.cv, "%.1f") << " % | "
       << RunsText(c) << " | ";
  }
  md << (c.coldStartSeconds ? Number(*c.coldStartSeconds, "%.3g") : "-") << " | "
     << VerificationText(c.verification) << " | "
     << (s.HasSamples() ? Number(s.peakMedianBytes / kMiB, "%.0f") : "-") << " | "
     << StatusName(c.status) << " |\n";
  return md.str();
}

std::string TargetTables(const std::vector<RatioResult>& targets) {
  // Split because only ratios of program times have an interval column; the order of the targets
  // is kept within both groups.
  std::vector<RatioResult> ratios, others;
  for (const RatioResult& r : targets)
    (r.row.measure == Measure::ProgramTimeRatio ? ratios : others).push_back(r);
  std::ostringstream md;
  if (!ratios.empty()) {
    md << "\n| ratio of medians | device | ratio | 95 % interval | target | verdict |\n"
          "|---|---|---:|---:|---:|---|\n";
    for (const RatioResult& r : ratios) md << TargetLine(r, true);
  }
  if (!others.empty()) {
    md << "\n| measure | device | figure | target | verdict |\n|---|---|---:|---:|---|\n";
    for (const RatioResult& r : others) md << TargetLine(r, false);
  }
  return md.str();
}

}  // namespace

std::string RatesMarkdown(const RunSummary& run) {
  std::ostringstream md;
  for (const CaseSummary& s : run.cases) {
    // The check must come before the lookup: on a constant JSON object, operator[] with an absent
    // key is undefined.
    if (!s.analysis.contains("derived")) continue;
    const nlohmann::json& derived = s.analysis["derived"];
    // Nothing written yet means this is the first case with rates, so the header goes out once and
    // not at all when no case has them.
    if (md.tellp() == 0)
      md << "\n| case | GFLOP/s | GB/s | flops per byte | ceiling (GFLOP/s) | of ceiling | bound "
            "|\n|---|---:|---:|---:|---:|---:|---|\n";
    auto figure = [&](const char* name, const char* format) {
      return derived.contains(name) ? Number(derived[name].get<double>(), format) : "-";
    };
    md << "| " << Cell(s.result->name) << " | " << figure("gflops", "%.3g") << " | "
       << figure("gbps", "%.3g") << " | " << figure("intensity", "%.3g") << " | "
       << figure("ceiling_gflops", "%.3g") << " | "
       << (derived.contains("percent_of_ceiling")
               ? Number(derived["percent_of_ceiling"].get<double>(), "%.3g") + " %"
               : "-")
       << " | " << derived.value("bound", "-") << " |\n";
  }
  return md.str();
}

std::string SummaryMarkdown(const RunSummary& run) {
  std::ostringstream md;
  md << "| program | arguments | device | median (s) | 95 % interval (s) | min (s) | cv | runs | "
        "cold start (s) | verification | peak memory (MiB) | status |\n"
     << "|---|---|---|---:|---:|---:|---:|---:|---:|---|---:|---|\n";
  for (const CaseSummary& s : run.cases) md << CaseLine(s);
  md << TargetTables(run.targets);
  // The blank line ends the table above; without it the warnings would be read as further rows.
  if (!run.warnings.empty()) md << "\n";
  for (const std::string& warning : run.warnings) md << "- " << warning << "\n";
  return md.str() + RatesMarkdown(run);
}
