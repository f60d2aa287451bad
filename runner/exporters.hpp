#pragma once
// One exporter per format of a run's summary: results.json (Google
// Benchmark's layout with this suite's fields), results.csv (a row per
// sample and timer) and summary.md (the tables the terminal shows).
#include <nlohmann/json.hpp>
#include <string>

#include "summary.hpp"

nlohmann::json ResultsJson(const RunSummary& run);
std::string ResultsCsv(const RunSummary& run);
// The case table, the target tables, the warnings and the rates table.
std::string SummaryMarkdown(const RunSummary& run);
// Each case's rates at its median and its share of the device's ceiling;
// empty without work models.
std::string RatesMarkdown(const RunSummary& run);
