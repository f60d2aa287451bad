#include "records.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

using nlohmann::json;

json ResultsJson(const json& context, const std::vector<CaseResult>& cases) {
  return ResultsJson(SummarizeRun(context, cases));
}

std::string ResultsCsv(const std::vector<CaseResult>& cases) {
  return ResultsCsv(SummarizeRun(json::object(), cases));
}

std::string SummaryMarkdown(const std::vector<CaseResult>& cases,
                            const std::vector<std::string>& notes) {
  return SummaryMarkdown(SummarizeRun(json::object(), cases, notes));
}

void WriteAtomically(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    file.flush();
    if (!file) throw std::runtime_error("cannot write " + temporary);
  }
  std::filesystem::rename(temporary, path);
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
