#include "exporters.hpp"
#include "format.hpp"

std::string ResultsCsv(const RunSummary& run) {
  std::string csv =
      "case,program,arguments,device,repetition,timer,seconds,peak_rss_bytes,status\n";
  for (const CaseSummary& s : run.cases) {
    const CaseResult& c = *s.result;
    std::string prefix = CsvField(c.name) + "," + CsvField(c.row.program) + "," +
                         CsvField(c.row.arguments) + "," + CsvField(c.device.key) + ",";
    std::string status = StatusName(c.status);
    if (c.samples.empty()) csv += prefix + "0,,,," + status + "\n";
    for (const Sample& sample : c.samples)
      for (const Timer& timer : Timers())
        if (auto seconds = timer.value(sample))
          csv += prefix + std::to_string(sample.repetition) + "," + timer.name + "," +
                 Number(*seconds, "%.9g") + "," + std::to_string(sample.peakRssBytes) + "," +
                 status + "\n";
  }
  return csv;
}
