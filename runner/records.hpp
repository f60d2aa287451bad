#pragma once
// The run's files: results.json (Google Benchmark's layout with this suite's
// fields), results.csv (a row per sample) and summary.md (the table the
// terminal shows). Each is replaced whole (atomic_file.hpp).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cases.hpp"
#include "run.hpp"

struct RatioResult {
  RatioRow row;
  std::string deviceKey;
  std::optional<double> value;  // none unless both cases are ok (and, for a cold start, have one)
  std::string noFigure;         // why there is no value
};

// The rows of each device the numerator case ran on, but for a device on
// which one of the two cases is unsupported.
std::vector<RatioResult> ComputeTargets(const std::vector<CaseResult>& cases,
                                        const std::vector<RatioRow>& rows);
// The ratio rows, from the medians of the program's own seconds.
std::vector<RatioResult> ComputeRatios(const std::vector<CaseResult>& cases);

nlohmann::json ResultsJson(const nlohmann::json& context, const std::vector<CaseResult>& cases);
std::string ResultsCsv(const std::vector<CaseResult>& cases);
// notes: lines added below the table (sizes a sweep skipped).
std::string SummaryMarkdown(const std::vector<CaseResult>& cases,
                            const std::vector<std::string>& notes = {});
// Each case's rates from the median's work and derived figures, and the share
// of its device's ceiling; empty without work models.
std::string RatesMarkdown(const nlohmann::json& results);
// The summary the terminal shows and summary.md holds: both tables.
std::string SummaryText(const nlohmann::json& results, const std::vector<CaseResult>& cases,
                        const std::vector<std::string>& notes = {});

// value as printf's format prints it.
std::string Number(double value, const char* format = "%.6g");

// The three files into dir; returns the summary it wrote.
std::string WriteRecords(const std::string& dir, const nlohmann::json& context,
                         const std::vector<CaseResult>& cases,
                         const std::vector<std::string>& notes = {});

// A coefficient of variation above this draws a warning in the summary.
constexpr double kCvWarning = 0.05;
