/*
 * Builds the results document from a context object and a flat array of benchmark entries.
 * ResultsJson takes the cases in order: one with samples gets an entry per sample and then its
 * aggregates, one without gets a single zeroed entry that carries its status. Entry makes the
 * common top-level fields and CaseFields the nested "oclbench" object, and the Add functions
 * overwrite or extend both. Target results go into a copy of the context.
 */
#include <utility>

#include "ceilings.hpp"
#include "exporters.hpp"

using nlohmann::json;

namespace {

// An absent value becomes null, so the key is present either way.
json Optional(const std::optional<double>& value) { return value ? json(*value) : json(); }

// The fields every entry of a case carries.
json CaseFields(const CaseSummary& s) {
  const CaseResult& c = *s.result;
  return {{"program", c.row.program},
          {"binary", c.row.binary},
          {"note", c.row.note},
          {"arguments", c.row.arguments},
          {"parameters", s.parameters},
          {"device_key", c.device.key},
          {"status", StatusName(c.status)},
          {"reason", c.reason},
          {"error_line", c.errorLine},
          {"verification",
           {{"status", c.verification.status},
            {"max_abs_err", Optional(c.verification.maxAbsErr)},
            {"max_rel_err", Optional(c.verification.maxRelErr)},
            {"message", c.verification.message}}},
          {"cold_start_s", Optional(c.coldStartSeconds)},
          {"stopped_by", StopReasonName(c.stoppedBy)}};
}

// These are defaults that callers may replace: aggregates change "name" but keep "run_name", which
// ties them to their case.
json Entry(const CaseSummary& s, int family) {
  return {{"name", s.result->name},
          {"run_name", s.result->name},
          {"family_index", family},
          {"per_family_instance_index", 0},
          {"repetitions", static_cast<int>(s.result->samples.size())},
          {"threads", 1},
          {"time_unit", "s"}};
}

json IntervalJson(const MedianInterval& i) {
  return {{"low", i.low},
          {"high", i.high},
          {"coverage", i.coverage},
          {"low_rank", i.lowRank},
          {"high_rank", i.highRank}};
}

json StatisticsJson(const TimerSummary& t) {
  const SampleStats& s = t.stats;
  return {{"median", s.median}, {"median_interval", IntervalJson(t.interval)},
          {"min", s.min},       {"mean", s.mean},
          {"stddev", s.stddev}, {"cv", s.cv},
          {"iqr", s.iqr},       {"q1", s.q1},
          {"q3", s.q3},         {"outliers", s.outliers}};
}

void AddIterations(const CaseSummary& s, int family, const json& context, json& benchmarks) {
  const CaseResult& c = *s.result;
  for (const Sample& sample : c.samples) {
    json entry = Entry(s, family);
    entry["run_type"] = "iteration";
    entry["repetition_index"] = sample.repetition;
    entry["iterations"] = 1;
    entry["real_time"] = sample.programSeconds;
    entry["cpu_time"] = sample.cpuSeconds;
    json own = CaseFields(s);
    own["timers"] = {{"program_s", sample.programSeconds}, {"wall_s", sample.wallSeconds}};
    // Left out when there is no kernel time, unlike the two CPU fields below, which become null.
    if (sample.kernelSeconds) own["timers"]["kernel_s"] = *sample.kernelSeconds;
    own["peak_rss_bytes"] = sample.peakRssBytes;
    own["order"] = sample.order;
    own["start_utc"] = sample.startUtc;
    own["other_cpu_s"] = Optional(sample.otherCpuSeconds);
    own["other_cpu_share"] = Optional(sample.otherCpuShare);
    // An empty s.analysis means the aggregates carry no analysis fields, and the iterations then
    // omit them too. The call reads own["parameters"], so CaseFields must have filled own before
    // this.
    if (!s.analysis.empty())  // at the iteration's own time
      own.update(AnalysisFields(c.row.program, own["parameters"], sample.programSeconds,
                                DevicePeaks(context, c.device.key)));
    entry["oclbench"] = own;
    benchmarks.push_back(entry);
  }
}

void AddAggregates(const CaseSummary& s, int family, json& benchmarks) {
  // Built once, since the same full statistics go into each aggregate entry.
  json statistics = json::object();
  for (const TimerSummary& t : s.timers)
    statistics[std::string(t.timer->name) + "_s"] = StatisticsJson(t);
  struct Aggregate {
    const char* name;
    // A pointer to member lets one table row pick the same statistic from the program's time, the
    // CPU time and each timer.
    double SampleStats::*field;
  };
  const Aggregate aggregates[] = {
      {"mean", &SampleStats::mean},     {"median", &SampleStats::median},
      {"stddev", &SampleStats::stddev}, {"cv", &SampleStats::cv},
      {"min", &SampleStats::min},       {"iqr", &SampleStats::iqr}};
  for (const Aggregate& a : aggregates) {
    json entry = Entry(s, family);
    // A case named "x" gives "x_mean", "x_median" and so on.
    entry["name"] = s.result->name + "_" + a.name;
    entry["run_type"] = "aggregate";
    entry["aggregate_name"] = a.name;
    entry["iterations"] = static_cast<int>(s.result->samples.size());
    entry["real_time"] = s.Program().stats.*a.field;
    entry["cpu_time"] = s.cpu.*a.field;
    // Marks the one aggregate here that is not a time, as "time_unit" still says "s". The
    // std::string makes this compare text, not pointers.
    if (std::string(a.name) == "cv") entry["aggregate_unit"] = "percentage";
    json own = CaseFields(s);
    own["timers"] = json::object();
    for (const TimerSummary& t : s.timers)
      own["timers"][std::string(t.timer->name) + "_s"] = t.stats.*a.field;
    // The median peak whichever statistic the entry is for, so the "min" and "stddev" entries
    // carry it as well. The cast writes whole bytes.
    own["peak_rss_bytes"] = static_cast<long long>(s.peakMedianBytes);
    own["median_interval"] = IntervalJson(s.Program().interval);  // of the program's seconds
    own["statistics"] = statistics;
    own.update(s.analysis);  // every aggregate: the median's rates
    entry["oclbench"] = own;
    benchmarks.push_back(entry);
  }
}

// Its zeros are placeholders, not measurements: readers have to look at the status or at
// "repetitions" being 0 before using the times.
void AddStatusEntry(const CaseSummary& s, int family, json& benchmarks) {
  json entry = Entry(s, family);
  entry["run_type"] = "iteration";
  entry["repetitions"] = 0;
  entry["repetition_index"] = 0;
  entry["iterations"] = 0;
  entry["real_time"] = 0;
  entry["cpu_time"] = 0;
  json own = CaseFields(s);
  own["timers"] = json::object();
  own["peak_rss_bytes"] = 0;
  entry["oclbench"] = own;
  benchmarks.push_back(entry);
}

json Met(const RatioResult& r) { return r.value ? json(*r.value <= r.row.target) : json(); }

json Interval(const RatioResult& r) {
  if (!r.interval) return json();
  return {{"low", r.interval->low}, {"high", r.interval->high}, {"confidence", kConfidence}};
}

json VerdictJson(const RatioResult& r) {
  return r.verdict ? json(VerdictName(*r.verdict)) : json();
}

json TargetJson(const RatioResult& r) {
  const MeasureText& text = TextOf(r.row.measure);
  return {{"measure", text.name},
          {"unit", text.unit},
          {"numerator", r.row.numerator},
          {"denominator", r.row.denominator},
          {"device_key", r.deviceKey},
          {"figure", Optional(r.value)},
          {"interval", Interval(r)},
          {"target", r.row.target},
          {"met", Met(r)},
          {"verdict", VerdictJson(r)},
          {"no_figure", r.noFigure}};
}

}  // namespace

json ResultsJson(const RunSummary& run) {
  json benchmarks = json::array();
  for (std::size_t i = 0; i < run.cases.size(); ++i) {
    const CaseSummary& s = run.cases[i];
    // The position in run.cases, so a case without samples uses up an index too.
    int family = static_cast<int>(i);
    if (!s.HasSamples()) {
      AddStatusEntry(s, family, benchmarks);
    } else {
      AddIterations(s, family, run.context, benchmarks);
      AddAggregates(s, family, benchmarks);
    }
  }
  json ratios = json::array(), targets = json::array();
  for (const RatioResult& r : run.targets) {
    targets.push_back(TargetJson(r));
    // Program-time ratios appear in both arrays, with the figure called "ratio" in this one and
    // "figure" in targets.
    if (r.row.measure == Measure::ProgramTimeRatio)
      ratios.push_back({{"numerator", r.row.numerator},
                        {"denominator", r.row.denominator},
                        {"device_key", r.deviceKey},
                        {"ratio", Optional(r.value)},
                        {"interval", Interval(r)},
                        {"target", r.row.target},
                        {"met", Met(r)},
                        {"verdict", VerdictJson(r)}});
  }
  // A copy, since run is const. Indexing "oclbench" creates the object if the context has none and
  // otherwise keeps its other keys.
  json context = run.context;
  context["oclbench"]["ratios"] = ratios;
  context["oclbench"]["targets"] = targets;
  return {{"context", context}, {"benchmarks", benchmarks}};
}
