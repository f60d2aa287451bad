#include "records.hpp"

#include <cstdio>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "atomic_file.hpp"
#include "ceilings.hpp"
#include "stats.hpp"

using nlohmann::json;

namespace {

struct Timer {
  const char* name;  // as in results.csv; "<name>_s" in results.json
  std::function<std::optional<double>(const Sample&)> value;
};

const std::vector<Timer>& Timers() {
  static const std::vector<Timer> timers = {
      {"program", [](const Sample& s) { return std::optional<double>(s.programSeconds); }},
      {"wall", [](const Sample& s) { return std::optional<double>(s.wallSeconds); }},
      {"kernel", [](const Sample& s) { return s.kernelSeconds; }},
  };
  return timers;
}

std::vector<double> Values(const CaseResult& c, const Timer& timer) {
  std::vector<double> values;
  for (const Sample& s : c.samples)
    if (auto v = timer.value(s)) values.push_back(*v);
  return values;
}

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

json Optional(const std::optional<double>& value) { return value ? json(*value) : json(); }

json Parameters(const std::string& arguments) {
  json parameters = json::object();
  for (const auto& [letter, value] : ArgumentPairs(arguments)) {
    char* end = nullptr;
    long long number = std::strtoll(value.c_str(), &end, 10);
    if (!value.empty() && *end == '\0') parameters[letter] = number;
  }
  return parameters;
}

// The fields every entry of a case carries.
json CaseFields(const CaseResult& c) {
  return {{"program", c.row.program},
          {"binary", c.row.binary},
          {"note", c.row.note},
          {"arguments", c.row.arguments},
          {"parameters", Parameters(c.row.arguments)},
          {"device_key", c.device.key},
          {"status", c.status},
          {"reason", c.reason},
          {"error_line", c.errorLine},
          {"verification",
           {{"status", c.verification.status},
            {"max_abs_err", Optional(c.verification.maxAbsErr)},
            {"max_rel_err", Optional(c.verification.maxRelErr)},
            {"message", c.verification.message}}},
          {"cold_start_s", Optional(c.coldStartSeconds)}};
}

json Entry(const CaseResult& c, int family) {
  return {{"name", c.name},
          {"run_name", c.name},
          {"family_index", family},
          {"per_family_instance_index", 0},
          {"repetitions", static_cast<int>(c.samples.size())},
          {"threads", 1},
          {"time_unit", "s"}};
}

json StatisticsJson(const SampleStats& s) {
  return {{"median", s.median}, {"min", s.min}, {"mean", s.mean},
          {"stddev", s.stddev}, {"cv", s.cv},   {"iqr", s.iqr},
          {"q1", s.q1},         {"q3", s.q3},   {"outliers", s.outliers}};
}

// Adds the work and derived figures of an ok entry timed at seconds.
void AddAnalysis(const CaseResult& c, double seconds, const json& context, json& own) {
  if (c.status != "ok") return;
  own.update(AnalysisFields(c.row.program, own["parameters"], seconds,
                            DevicePeaks(context, c.device.key)));
}

void AddIterations(const CaseResult& c, int family, const json& context, json& benchmarks) {
  for (const Sample& s : c.samples) {
    json entry = Entry(c, family);
    entry["run_type"] = "iteration";
    entry["repetition_index"] = s.repetition;
    entry["iterations"] = 1;
    entry["real_time"] = s.programSeconds;
    entry["cpu_time"] = s.cpuSeconds;
    json own = CaseFields(c);
    own["timers"] = {{"program_s", s.programSeconds}, {"wall_s", s.wallSeconds}};
    if (s.kernelSeconds) own["timers"]["kernel_s"] = *s.kernelSeconds;
    own["peak_rss_bytes"] = s.peakRssBytes;
    AddAnalysis(c, s.programSeconds, context, own);
    entry["oclbench"] = own;
    benchmarks.push_back(entry);
  }
}

void AddAggregates(const CaseResult& c, int family, const json& context, json& benchmarks) {
  SampleStats program = Summarize(Values(c, &Sample::programSeconds));
  SampleStats cpu = Summarize(Values(c, &Sample::cpuSeconds));
  SampleStats peak = Summarize(PeakValues(c));
  // Each timer with samples, its statistics computed once.
  std::vector<std::pair<std::string, SampleStats>> timers;
  json statistics = json::object();
  for (const Timer& timer : Timers()) {
    std::vector<double> values = Values(c, timer);
    if (values.empty()) continue;
    timers.emplace_back(std::string(timer.name) + "_s", Summarize(values));
    statistics[timers.back().first] = StatisticsJson(timers.back().second);
  }
  struct Aggregate {
    const char* name;
    double SampleStats::*field;
  };
  const Aggregate aggregates[] = {
      {"mean", &SampleStats::mean},     {"median", &SampleStats::median},
      {"stddev", &SampleStats::stddev}, {"cv", &SampleStats::cv},
      {"min", &SampleStats::min},       {"iqr", &SampleStats::iqr}};
  for (const Aggregate& a : aggregates) {
    json entry = Entry(c, family);
    entry["name"] = c.name + "_" + a.name;
    entry["run_type"] = "aggregate";
    entry["aggregate_name"] = a.name;
    entry["iterations"] = static_cast<int>(c.samples.size());
    entry["real_time"] = program.*a.field;
    entry["cpu_time"] = cpu.*a.field;
    if (std::string(a.name) == "cv") entry["aggregate_unit"] = "percentage";
    json own = CaseFields(c);
    own["timers"] = json::object();
    for (const auto& [name, stats] : timers) own["timers"][name] = stats.*a.field;
    own["peak_rss_bytes"] = static_cast<long long>(peak.median);
    own["statistics"] = statistics;
    AddAnalysis(c, program.median, context, own);  // every aggregate: the median's rates
    entry["oclbench"] = own;
    benchmarks.push_back(entry);
  }
}

void AddStatusEntry(const CaseResult& c, int family, json& benchmarks) {
  json entry = Entry(c, family);
  entry["run_type"] = "iteration";
  entry["repetitions"] = 0;
  entry["repetition_index"] = 0;
  entry["iterations"] = 0;
  entry["real_time"] = 0;
  entry["cpu_time"] = 0;
  json own = CaseFields(c);
  own["timers"] = json::object();
  own["peak_rss_bytes"] = 0;
  entry["oclbench"] = own;
  benchmarks.push_back(entry);
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char ch : text) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return quoted + "\"";
}

// A table cell: '|' would end the cell.
std::string Cell(std::string text) {
  for (std::size_t at = 0; (at = text.find('|', at)) != std::string::npos; at += 2)
    text.replace(at, 1, "\\|");
  return text;
}

bool UsesColdStart(Measure measure) {
  return measure == Measure::ColdStartRatio || measure == Measure::ColdStartAboveWarm;
}

constexpr double kMiB = 1024.0 * 1024;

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
    case Measure::ColdStartAboveWarm:
      return *top.coldStartSeconds - Median(Values(bottom, &Sample::wallSeconds));
    case Measure::PeakMemoryAbove:
      return (Median(PeakValues(top)) - Median(PeakValues(bottom))) / kMiB;
  }
  return std::nullopt;
}

// How results.json names a measure and its unit, and how the summary shows a
// row of it.
struct MeasureText {
  Measure measure;
  const char* name;
  const char* unit;
  const char* format;  // of the figure
  std::string (*label)(const RatioRow&);
};

const std::vector<MeasureText>& MeasureTexts() {
  static const std::vector<MeasureText> texts = {
      {Measure::ProgramTimeRatio, "program_time_ratio", "ratio", "%.3g",
       [](const RatioRow& r) { return r.numerator + " / " + r.denominator; }},
      {Measure::ColdStartRatio, "cold_start_ratio", "ratio", "%.3g",
       [](const RatioRow& r) { return "cold start " + r.numerator + " / " + r.denominator; }},
      {Measure::ColdStartAboveWarm, "cold_start_above_warm_wall", "s", "%.3g",
       [](const RatioRow& r) {
         return "cold start " + r.numerator + " - median wall " + r.denominator;
       }},
      {Measure::PeakMemoryAbove, "peak_memory_above", "MiB", "%.0f",
       [](const RatioRow& r) { return "peak memory " + r.numerator + " - " + r.denominator; }},
  };
  return texts;
}

const MeasureText& TextOf(Measure measure) {
  for (const MeasureText& text : MeasureTexts())
    if (text.measure == measure) return text;
  throw std::logic_error("a measure without its text");
}

std::string VerificationText(const Verification& v) {
  if (v.status == "ok") return "ok";
  if (v.status == "failed") return "FAILED";
  return "-";
}

// " s" after a figure or bound in seconds; nothing after a ratio.
std::string UnitSuffix(const MeasureText& text) {
  return std::string(text.unit) == "ratio" ? "" : std::string(" ") + text.unit;
}

std::string TargetLine(const RatioResult& r) {
  const MeasureText& text = TextOf(r.row.measure);
  std::string unit = UnitSuffix(text);
  return "| " + Cell(text.label(r.row)) + " | " + Cell(r.deviceKey) + " | " +
         (r.value ? Number(*r.value, text.format) + unit : "-") +
         " | <= " + Number(r.row.target, "%g") + unit + " | " +
         (!r.value                   ? "no figure: " + r.noFigure
          : *r.value <= r.row.target ? "met"
                                     : "missed") +
         " |\n";
}

json Met(const RatioResult& r) { return r.value ? json(*r.value <= r.row.target) : json(); }

json TargetJson(const RatioResult& r) {
  const MeasureText& text = TextOf(r.row.measure);
  return {{"measure", text.name},         {"unit", text.unit},
          {"numerator", r.row.numerator}, {"denominator", r.row.denominator},
          {"device_key", r.deviceKey},    {"figure", Optional(r.value)},
          {"target", r.row.target},       {"met", Met(r)},
          {"no_figure", r.noFigure}};
}

}  // namespace

std::string Number(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::vector<RatioResult> ComputeTargets(const std::vector<CaseResult>& cases,
                                        const std::vector<RatioRow>& rows) {
  auto okCase = [&](const std::string& program, const std::string& key) -> const CaseResult* {
    for (const CaseResult& c : cases)
      if (c.row.program == program && c.device.key == key && c.status == "ok" && !c.samples.empty())
        return &c;
    return nullptr;
  };
  auto unsupported = [&](const std::string& program, const std::string& key) {
    for (const CaseResult& c : cases)
      if (c.row.program == program && c.device.key == key && c.status == kUnsupported) return true;
    return false;
  };
  std::vector<RatioResult> results;
  for (const RatioRow& row : rows)
    for (const CaseResult& c : cases) {
      // A case the device cannot run leaves its rows out; its note says why.
      if (c.row.program != row.numerator || unsupported(row.numerator, c.device.key) ||
          unsupported(row.denominator, c.device.key))
        continue;
      RatioResult result{row, c.device.key, std::nullopt, ""};
      const CaseResult* top = okCase(row.numerator, c.device.key);
      const CaseResult* bottom = okCase(row.denominator, c.device.key);
      if (!top || !bottom)
        result.noFigure = "a case is not ok";
      else if (UsesColdStart(row.measure) &&
               (!top->coldStartSeconds ||
                (row.measure == Measure::ColdStartRatio && !bottom->coldStartSeconds)))
        result.noFigure = "no cold start (--keep-caches or --warmup 0)";
      else if (!(result.value = Figure(row.measure, *top, *bottom)))
        result.noFigure = "the denominator is 0";
      results.push_back(result);
    }
  return results;
}

std::vector<RatioResult> ComputeRatios(const std::vector<CaseResult>& cases) {
  return ComputeTargets(cases, RatioRows());
}

namespace {

// results.json with the targets computed already.
json ResultsJsonOf(const json& context, const std::vector<CaseResult>& cases,
                   const std::vector<RatioResult>& targetResults) {
  json benchmarks = json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CaseResult& c = cases[i];
    int family = static_cast<int>(i);
    if (c.samples.empty()) {
      AddStatusEntry(c, family, benchmarks);
    } else {
      AddIterations(c, family, context, benchmarks);
      AddAggregates(c, family, context, benchmarks);
    }
  }
  json ratios = json::array(), targets = json::array();
  for (const RatioResult& r : targetResults) {
    targets.push_back(TargetJson(r));
    if (r.row.measure == Measure::ProgramTimeRatio)
      ratios.push_back({{"numerator", r.row.numerator},
                        {"denominator", r.row.denominator},
                        {"device_key", r.deviceKey},
                        {"ratio", Optional(r.value)},
                        {"target", r.row.target},
                        {"met", Met(r)}});
  }
  json withRatios = context;
  withRatios["oclbench"]["ratios"] = ratios;
  withRatios["oclbench"]["targets"] = targets;
  return {{"context", withRatios}, {"benchmarks", benchmarks}};
}

// summary.md's case table and target tables, with the targets computed already.
std::string SummaryMarkdownOf(const std::vector<CaseResult>& cases,
                              const std::vector<RatioResult>& targetResults,
                              const std::vector<std::string>& notes) {
  std::ostringstream md;
  md << "| program | arguments | device | median (s) | min (s) | cv | cold start (s) | "
        "verification | peak memory (MiB) | status |\n"
     << "|---|---|---|---:|---:|---:|---:|---|---:|---|\n";
  std::vector<std::string> warnings, rowNotes;
  for (const CaseResult& c : cases) {
    md << "| " << Cell(c.row.program) << " | " << Cell(c.row.arguments) << " | "
       << Cell(c.device.key) << " | ";
    if (c.samples.empty()) {
      md << "- | - | - | ";
    } else {
      SampleStats s = Summarize(Values(c, &Sample::programSeconds));
      md << Number(s.median, "%.4g") << " | " << Number(s.min, "%.4g") << " | "
         << Number(100 * s.cv, "%.1f") << " % | ";
      if (s.cv > kCvWarning)
        warnings.push_back("warning: " + c.name + " varies by " + Number(100 * s.cv, "%.1f") +
                           " % (cv above " + Number(100 * kCvWarning, "%.0f") + " %)");
    }
    md << (c.coldStartSeconds ? Number(*c.coldStartSeconds, "%.3g") : "-") << " | "
       << VerificationText(c.verification) << " | "
       << (c.samples.empty() ? "-" : Number(Median(PeakValues(c)) / kMiB, "%.0f")) << " | "
       << c.status << " |\n";
    if (!c.row.note.empty()) rowNotes.push_back(c.name + ": " + c.row.note);
    if (c.status == kUnsupported)
      warnings.push_back(c.name + ": " + c.status + ": " + c.reason +
                         " (not run; left out of the ratio rows, the sweeps and the plots)");
    else if (c.status != "ok")
      warnings.push_back(c.name + ": " + c.status + ": " + c.reason +
                         (c.errorLine.empty() ? "" : " (" + c.errorLine + ")"));
  }
  std::vector<RatioResult> ratios, others;
  for (const RatioResult& r : targetResults)
    (r.row.measure == Measure::ProgramTimeRatio ? ratios : others).push_back(r);
  if (!ratios.empty()) {
    md << "\n| ratio of medians | device | ratio | target | verdict |\n|---|---|---:|---:|---|\n";
    for (const RatioResult& r : ratios) md << TargetLine(r);
  }
  if (!others.empty()) {
    md << "\n| measure | device | figure | target | verdict |\n|---|---|---:|---:|---|\n";
    for (const RatioResult& r : others) md << TargetLine(r);
  }
  warnings.insert(warnings.end(), rowNotes.begin(), rowNotes.end());
  warnings.insert(warnings.end(), notes.begin(), notes.end());
  if (!warnings.empty()) md << "\n";
  for (const std::string& warning : warnings) md << "- " << warning << "\n";
  return md.str();
}

// Both tables of the summary, with the targets computed already.
std::string SummaryTextOf(const json& results, const std::vector<CaseResult>& cases,
                          const std::vector<RatioResult>& targetResults,
                          const std::vector<std::string>& notes) {
  return SummaryMarkdownOf(cases, targetResults, notes) + RatesMarkdown(results);
}

// The results of every target row, which both tables and results.json show.
std::vector<RatioResult> EveryTarget(const std::vector<CaseResult>& cases) {
  return ComputeTargets(cases, TargetRows());
}

}  // namespace

json ResultsJson(const json& context, const std::vector<CaseResult>& cases) {
  return ResultsJsonOf(context, cases, EveryTarget(cases));
}

std::string ResultsCsv(const std::vector<CaseResult>& cases) {
  std::string csv =
      "case,program,arguments,device,repetition,timer,seconds,peak_rss_bytes,status\n";
  for (const CaseResult& c : cases) {
    std::string prefix = CsvField(c.name) + "," + CsvField(c.row.program) + "," +
                         CsvField(c.row.arguments) + "," + CsvField(c.device.key) + ",";
    if (c.samples.empty()) csv += prefix + "0,,,," + c.status + "\n";
    for (const Sample& s : c.samples)
      for (const Timer& timer : Timers())
        if (auto seconds = timer.value(s))
          csv += prefix + std::to_string(s.repetition) + "," + timer.name + "," +
                 Number(*seconds, "%.9g") + "," + std::to_string(s.peakRssBytes) + "," + c.status +
                 "\n";
  }
  return csv;
}

std::string SummaryMarkdown(const std::vector<CaseResult>& cases,
                            const std::vector<std::string>& notes) {
  return SummaryMarkdownOf(cases, EveryTarget(cases), notes);
}

std::string RatesMarkdown(const json& results) {
  std::ostringstream md;
  for (const json& entry : results["benchmarks"]) {
    const json& own = entry["oclbench"];
    if (entry.value("aggregate_name", "") != "median" || !own.contains("derived")) continue;
    const json& derived = own["derived"];
    if (md.tellp() == 0)
      md << "\n| case | GFLOP/s | GB/s | flops per byte | ceiling (GFLOP/s) | of ceiling | bound "
            "|\n|---|---:|---:|---:|---:|---:|---|\n";
    auto figure = [&](const char* name, const char* format) {
      return derived.contains(name) ? Number(derived[name].get<double>(), format) : "-";
    };
    md << "| " << Cell(entry["run_name"].get<std::string>()) << " | " << figure("gflops", "%.3g")
       << " | " << figure("gbps", "%.3g") << " | " << figure("intensity", "%.3g") << " | "
       << figure("ceiling_gflops", "%.3g") << " | "
       << (derived.contains("percent_of_ceiling")
               ? Number(derived["percent_of_ceiling"].get<double>(), "%.3g") + " %"
               : "-")
       << " | " << derived.value("bound", "-") << " |\n";
  }
  return md.str();
}

std::string SummaryText(const json& results, const std::vector<CaseResult>& cases,
                        const std::vector<std::string>& notes) {
  return SummaryTextOf(results, cases, EveryTarget(cases), notes);
}

std::string WriteRecords(const std::string& dir, const json& context,
                         const std::vector<CaseResult>& cases,
                         const std::vector<std::string>& notes) {
  std::vector<RatioResult> targets = EveryTarget(cases);
  json results = ResultsJsonOf(context, cases, targets);
  WriteAtomically(dir + "/results.json", results.dump(2) + "\n");
  WriteAtomically(dir + "/results.csv", ResultsCsv(cases));
  std::string summary = SummaryTextOf(results, cases, targets, notes);
  WriteAtomically(dir + "/summary.md", summary);
  return summary;
}
