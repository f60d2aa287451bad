/*
 * Condenses the cases' results into one summary with SummarizeRun and hands it to the exporters;
 * WriteRecords does this once for its three files, so their figures agree.
 */
#include "records.hpp"

#include "atomic_file.hpp"

using nlohmann::json;

json ResultsJson(const json& context, const std::vector<CaseResult>& cases) {
  return ResultsJson(SummarizeRun(context, cases));
}

std::string ResultsCsv(const std::vector<CaseResult>& cases) {
  return ResultsCsv(SummarizeRun(json::object(), cases));
}

// The empty context holds no noise entry, so the warning about a busy start, which WriteRecords
// can give, is absent here.
std::string SummaryMarkdown(const std::vector<CaseResult>& cases,
                            const std::vector<std::string>& notes) {
  return SummaryMarkdown(SummarizeRun(json::object(), cases, notes));
}

std::string WriteRecords(const std::string& dir, const json& context,
                         const std::vector<CaseResult>& cases,
                         const std::vector<std::string>& notes) {
  RunSummary run = SummarizeRun(context, cases, notes);
  WriteAtomically(dir + "/results.json", ResultsJson(run).dump(2) + "\n");
  WriteAtomically(dir + "/results.csv", ResultsCsv(run));
  std::string summary = SummaryMarkdown(run);
  WriteAtomically(dir + "/summary.md", summary);
  return summary;
}
