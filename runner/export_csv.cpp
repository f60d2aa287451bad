/*
 * Writes a run as one CSV table with a row for each pair of sample and timer that has a value. The
 * case's fields form a shared prefix, and a timer's median and interval repeat on its rows. A case
 * without samples gets a single row, so its status still shows.
 */
#include "exporters.hpp"
#include "format.hpp"

namespace {

// The case's median of the timer and its interval, beside each of its samples.
std::string IntervalFields(const TimerSummary& t) {
  // Four fields with no comma at either end; the caller adds those.
  return Number(t.stats.median, "%.9g") + "," + Number(t.interval.low, "%.9g") + "," +
         Number(t.interval.high, "%.9g") + "," + Number(t.interval.coverage, "%.4g");
}

}  // namespace

std::string ResultsCsv(const RunSummary& run) {
  std::string csv =
      "case,program,arguments,device,repetition,timer,seconds,peak_rss_bytes,status,median_s,"
      "median_low_s,median_high_s,median_coverage,order,start_utc,other_cpu_share\n";
  for (const CaseSummary& s : run.cases) {
    const CaseResult& c = *s.result;
    std::string prefix = CsvField(c.name) + "," + CsvField(c.row.program) + "," +
                         CsvField(c.row.arguments) + "," + CsvField(c.device.key) + ",";
    std::string status = StatusName(c.status);
    // The commas keep the header's 16 columns: 4 from the prefix, 4 up to the peak memory, the
    // status, and 7 empty ones.
    if (c.samples.empty()) csv += prefix + "0,,,," + status + ",,,,,,,\n";
    // A timer without a value for a sample gives no row: 3 samples and 2 timers, one value
    // missing, make 5 rows. An unknown CPU share leaves its field empty, distinct from 0.
    for (const Sample& sample : c.samples)
      for (const TimerSummary& t : s.timers)
        if (auto seconds = t.timer->value(sample))
          csv += prefix + std::to_string(sample.repetition) + "," + t.timer->name + "," +
                 Number(*seconds, "%.9g") + "," + std::to_string(sample.peakRssBytes) + "," +
                 status + "," + IntervalFields(t) + "," + std::to_string(sample.order) + "," +
                 sample.startUtc + "," +
                 (sample.otherCpuShare ? Number(*sample.otherCpuShare, "%.4g") : "") + "\n";
  }
  return csv;
}
