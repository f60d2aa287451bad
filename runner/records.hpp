#pragma once
// The run's files: results.json, results.csv and summary.md, each the
// exporter's text of the run's summary, replaced whole (atomic_file.hpp).
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exporters.hpp"
#include "run.hpp"
#include "summary.hpp"
#include "targets.hpp"

// The exporters on the summary of cases.
nlohmann::json ResultsJson(const nlohmann::json& context, const std::vector<CaseResult>& cases);
std::string ResultsCsv(const std::vector<CaseResult>& cases);
std::string SummaryMarkdown(const std::vector<CaseResult>& cases,
                            const std::vector<std::string>& notes = {});

// The three files into dir; returns the summary it wrote.
std::string WriteRecords(const std::string& dir, const nlohmann::json& context,
                         const std::vector<CaseResult>& cases,
                         const std::vector<std::string>& notes = {});
