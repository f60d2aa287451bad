/*
 * Reduces a run's raw samples to the figures and warnings that the exporters print. SummarizeRun
 * computes the target rows, summarizes each case, and then derives the warnings from those
 * summaries. Each CaseSummary points back to its CaseResult instead of copying it, so the vector
 * of cases has to outlive the RunSummary.
 */
#include "summary.hpp"

#include "ceilings.hpp"
#include "format.hpp"
#include "noise.hpp"

namespace {

// Samples without a value for the timer are skipped, so the list can be shorter than c.samples,
// and an outlier index computed from it counts positions in this list, not samples.
std::vector<double> TimerValues(const CaseResult& c, const Timer& timer) {
  std::vector<double> values;
  for (const Sample& s : c.samples)
    if (auto v = timer.value(s)) values.push_back(*v);
  return values;
}

// Keeps only options whose whole value is a decimal integer: "512" is stored as 512, while "12x"
// and an empty value are left out, because the parse has to end at the terminating null.
nlohmann::json Parameters(const std::string& arguments) {
  nlohmann::json parameters = nlohmann::json::object();
  for (const auto& [letter, value] : ArgumentPairs(arguments)) {
    char* end = nullptr;
    long long number = std::strtoll(value.c_str(), &end, 10);
    if (!value.empty() && *end == '\0') parameters[letter] = number;
  }
  return parameters;
}

CaseSummary SummarizeCase(const CaseResult& c, const nlohmann::json& context) {
  CaseSummary summary{&c, {}, {}, Parameters(c.row.arguments)};
  // A case that never ran, or whose samples were cleared by a failure, keeps just its parameters.
  // Summarize and Median would throw on empty lists further down.
  if (c.samples.empty()) return summary;
  for (const Timer& timer : Timers()) {
    std::vector<double> values = TimerValues(c, timer);
    if (values.empty()) continue;
    SampleStats stats = Summarize(values);
    MedianInterval interval = IntervalOfMedian(values);
    // The statistics and the interval are computed before this line because it moves values away.
    summary.timers.push_back({&timer, std::move(values), stats, interval});
  }
  summary.cpu = Summarize(Values(c, &Sample::cpuSeconds));
  summary.peakMedianBytes = Median(PeakValues(c));
  // A case that failed verification still has samples and gets its statistics above, but no
  // analysis is derived from a result that was not accepted.
  if (c.status == CaseStatus::Ok)
    summary.analysis =
        AnalysisFields(c.row.program, summary.parameters, summary.Program().stats.median,
                       DevicePeaks(context, c.device.key));
  return summary;
}

// The machine's state at the start of the run, when others kept it busy.
std::optional<std::string> BusyStart(const nlohmann::json& context) {
  // Stays null when the context has no noise entry, as with the empty context used for the CSV and
  // Markdown text. When the entry exists, it must hold start with busy_share and load_average,
  // since operator[] on a const json does not handle an absent key.
  const nlohmann::json* start = nullptr;
  if (context.contains("oclbench") && context["oclbench"].contains("noise"))
    start = &context["oclbench"]["noise"]["start"];
  if (!start || !(*start)["busy_share"].is_number()) return std::nullopt;
  double busy = (*start)["busy_share"].get<double>();
  if (busy <= kBusyShareWarning) return std::nullopt;
  std::string load =
      (*start)["load_average"].is_array()
          ? ", load average " + Number((*start)["load_average"][0].get<double>(), "%.2f")
          : "";
  return "warning: the machine was busy at the start: " + Number(100 * busy, "%.0f") +
         " % of its CPU time" + load + " (above " + Number(100 * kBusyShareWarning, "%.0f") +
         " %); the figures may be slower and noisier than on a quiet machine";
}

// The timed runs of a case during which other processes used more than a
// quarter of the machine.
std::optional<std::string> BusyRuns(const CaseResult& c) {
  int busy = 0;
  double most = 0;
  // Samples without a share are not counted as busy, though they do count in the total. Shares of
  // 0.1, 0.3 and 0.5 give "2 of its 3 timed runs (up to 50 %)".
  for (const Sample& s : c.samples)
    if (s.otherCpuShare && *s.otherCpuShare > kBusyShareWarning) {
      ++busy;
      most = std::max(most, *s.otherCpuShare);
    }
  if (busy == 0) return std::nullopt;
  return "warning: " + c.name + ": other processes used more than " +
         Number(100 * kBusyShareWarning, "%.0f") + " % of the machine during " +
         std::to_string(busy) + " of its " + std::to_string(c.samples.size()) +
         " timed runs (up to " + Number(100 * most, "%.0f") + " %)";
}

// Orders the messages: the busy start, then for each case its busy runs, its variation and its
// status, then all row notes, then the caller's notes. One case can add several lines.
std::vector<std::string> Warnings(const nlohmann::json& context,
                                  const std::vector<CaseSummary>& cases,
                                  const std::vector<std::string>& notes) {
  std::vector<std::string> warnings, rowNotes;
  if (auto busy = BusyStart(context)) warnings.push_back(*busy);
  for (const CaseSummary& s : cases) {
    const CaseResult& c = *s.result;
    if (auto busy = BusyRuns(c)) warnings.push_back(*busy);
    if (s.HasSamples() && s.Program().stats.cv > kCvWarning)
      warnings.push_back("warning: " + c.name + " varies by " +
                         Number(100 * s.Program().stats.cv, "%.1f") + " % (cv above " +
                         Number(100 * kCvWarning, "%.0f") + " %)");
    if (!c.row.note.empty()) rowNotes.push_back(c.name + ": " + c.row.note);
    if (c.status == CaseStatus::Unsupported)
      warnings.push_back(c.name + ": " + StatusName(c.status) + ": " + c.reason +
                         " (not run; left out of the ratio rows, the sweeps and the plots)");
    else if (c.status != CaseStatus::Ok)
      warnings.push_back(c.name + ": " + StatusName(c.status) + ": " + c.reason +
                         (c.errorLine.empty() ? "" : " (" + c.errorLine + ")"));
  }
  warnings.insert(warnings.end(), rowNotes.begin(), rowNotes.end());
  warnings.insert(warnings.end(), notes.begin(), notes.end());
  return warnings;
}

}  // namespace

// Built once and never changed, so the pointers to its elements that SummarizeCase stores stay
// valid. Program and wall give a value for every sample; kernel may give none, and SummarizeCase
// then leaves that timer out.
const std::vector<Timer>& Timers() {
  static const std::vector<Timer> timers = {
      {"program", [](const Sample& s) { return std::optional<double>(s.programSeconds); }},
      {"wall", [](const Sample& s) { return std::optional<double>(s.wallSeconds); }},
      {"kernel", [](const Sample& s) { return s.kernelSeconds; }},
  };
  return timers;
}

RunSummary SummarizeRun(const nlohmann::json& context, const std::vector<CaseResult>& cases,
                        const std::vector<std::string>& notes) {
  RunSummary run{context, {}, ComputeTargets(cases, TargetRows()), {}};
  for (const CaseResult& c : cases) run.cases.push_back(SummarizeCase(c, context));
  // Has to follow the loop, as it reads the statistics stored in run.cases.
  run.warnings = Warnings(context, run.cases, notes);
  return run;
}
