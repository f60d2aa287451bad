/*
 * Keeps the suite's programs and their targets as fixed tables and holds the text handling around
 * a run: choosing rows, naming a case, handing over its device and finding its time in the output.
 * The tables are built on first use and handed out as const references, so SelectCases works on a
 * copy and overrides never reach the shared rows. ArgumentPairs builds on SplitArguments, and
 * CaseName on ArgumentPairs, so an override also changes the case's name.
 */
#include "cases.hpp"

#include <cstdlib>
#include <sstream>

#include "KNearestInputs.hpp"
#include "LaplaceKernel.hpp"
#include "NBodyKernel.hpp"
#include "harness_protocol.hpp"
#include "patterns.hpp"

namespace {

// SuiteRows() copies these two lists on its first call, so that call has to come after this file's
// static initialisation.
const std::vector<std::string> kGeneratedTime = {kTimeTag, kElapsedTimePrefix};
const std::vector<std::string> kArrayTime = {kAverageTimePrefix};

}  // namespace

const std::vector<CaseRow>& SuiteRows() {
  // The initialisers are positional, so a new CaseRow field has to keep this order. Rows that stop
  // early take the defaults: no size rules and checksResult true. oclKNearest2 spells both out
  // only to reach binary64.
  static const std::vector<CaseRow> rows = {
      {"oclNBody",
       "oclNBody",
       "-n 8192",
       DeviceHandoff::PlatformAndType,
       kGeneratedTime,
       {},
       {{"n", kNBodyWorkGroupSize}}},
      {"oclLaplace",
       "oclLaplace",
       "-n 4096 -k 4",
       DeviceHandoff::PlatformAndType,
       kGeneratedTime,
       {"LaplaceIncludes"},
       {{"n", kLaplaceWorkGroupSize}}},
      {"oclKNearest",
       "oclKNearest",
       "-n 4096 -k 16",
       DeviceHandoff::PlatformAndType,
       kGeneratedTime,
       {},
       {{"n", kKNearestWorkGroupSize}}},
      // The 32-bit program, and its 64-bit twin beside it for comparison.
      {"oclKNearest2",
       "oclKNearest2",
       "",
       DeviceHandoff::PlatformAndType,
       kGeneratedTime,
       {"KNearestFor2.cl"},
       {},
       true,
       "oclKNearest2_64"},
      {"oclKNearest2_64",
       "oclKNearest2_64",
       "",
       DeviceHandoff::PlatformAndType,
       kGeneratedTime,
       {"KNearestFor2.cl"}},
      {"gforNBody", "gforNBody", "", DeviceHandoff::FlatIndex, kArrayTime, {}},
      {"gforMatMul", "gforMatMul", "", DeviceHandoff::FlatIndex, kArrayTime, {}},
      {"gforGemv", "gforGemv", "", DeviceHandoff::FlatIndex, kArrayTime, {}},
      // The library's own product of gforMatMul's order, its reference: no
      // result check of its own.
      {"gforMatMulBlas",
       "gforMatMulBlas",
       "",
       DeviceHandoff::FlatIndex,
       {kAverageTimePrefix, kMatmulTimePrefix},
       {},
       {},
       false},
  };
  return rows;
}

const std::vector<RatioRow>& RatioRows() {
  static const std::vector<RatioRow> rows = {{"gforNBody", "oclNBody", 2.0},
                                             {"gforMatMul", "gforMatMulBlas", 1.2}};
  return rows;
}

const std::vector<RatioRow>& TargetRows() {
  static const std::vector<RatioRow> rows = [] {
    // The copied ratio rows keep the default measure, ProgramTimeRatio. The pair gforNBody and
    // oclNBody then occurs three times, so a row is identified by its names together with its
    // measure.
    std::vector<RatioRow> all = RatioRows();
    all.insert(all.end(), {{"gforNBody", "oclNBody", 1.5, Measure::ColdStartRatio},
                           {"gforMatMul", "gforMatMulBlas", 1.0, Measure::ColdStartRatio},
                           {"gforNBody", "oclNBody", 50.0, Measure::PeakMemoryAbove},
                           {"gforMatMul", "oclNBody", 520.0, Measure::PeakMemoryAbove}});
    return all;
  }();
  return rows;
}

std::vector<CaseRow> SelectCases(const std::string& filter, const std::vector<std::string>& args) {
  std::vector<CaseRow> rows = SuiteRows();
  for (const std::string& override : args) {
    // Only the first '=' separates, so the arguments may contain further ones. Nothing after it
    // clears the defaults, and the last override of a program wins.
    auto equals = override.find('=');
    if (equals == std::string::npos)
      throw UsageError("--args: expected program=arguments, not '" + override + "'");
    std::string program = override.substr(0, equals);
    bool known = false;
    for (CaseRow& row : rows)
      if (row.program == program) {
        row.arguments = override.substr(equals + 1);
        known = true;
      }
    // Checked against the whole suite before the filter applies, so an override for a program that
    // the filter drops is still accepted.
    if (!known) throw UsageError("--args: no program named '" + program + "' in the suite");
  }
  std::optional<Pattern> pattern = Pattern::Compile(filter);
  if (!pattern) throw UsageError("--filter: '" + filter + "' is not a regular expression");
  std::vector<CaseRow> chosen;
  for (const CaseRow& row : rows)
    if (pattern->FoundIn(row.program)) chosen.push_back(row);
  if (chosen.empty()) throw UsageError("--filter: no program matches '" + filter + "'");
  return chosen;
}

std::vector<std::string> SplitArguments(const std::string& arguments) {
  std::vector<std::string> words;
  std::istringstream stream(arguments);
  std::string word;
  while (stream >> word) words.push_back(word);
  return words;
}

std::vector<std::pair<std::string, std::string>> ArgumentPairs(const std::string& arguments) {
  std::vector<std::string> words = SplitArguments(arguments);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < words.size(); ++i) {
    bool option = words[i].size() > 1 && words[i][0] == '-';
    // A word starting with '-' is never taken as a value: "-n -5" gives {"n", ""} and {"5", ""}.
    // Indexing [0] is valid because stream extraction yields no empty words.
    if (option && i + 1 < words.size() && words[i + 1][0] != '-') {
      pairs.emplace_back(words[i].substr(1), words[i + 1]);
      ++i;
    } else {
      pairs.emplace_back(option ? words[i].substr(1) : words[i], "");
    }
  }
  return pairs;
}

// For example, oclNBody with "-n 8192" on key K becomes "oclNBody/n:8192/device:K"; an option
// without a value adds just its letter.
std::string CaseName(const CaseRow& row, const std::string& deviceKey) {
  std::string name = row.program;
  for (const auto& [letter, value] : ArgumentPairs(row.arguments))
    name += "/" + letter + (value.empty() ? "" : ":" + value);
  return name + "/device:" + deviceKey;
}

std::map<std::string, std::string> DeviceVariables(const CaseRow& row, const Device& device) {
  if (row.handoff == DeviceHandoff::FlatIndex)
    return {{kArrayDeviceVariable, std::to_string(device.index)}};
  // The 32-bit device replaces all three values together, since its index counts only within its
  // own platform and type.
  const Device& target = row.device32 ? *row.device32 : device;
  return {{kPlatformVariable, std::to_string(target.platformIndex)},
          {kDeviceTypeVariable, target.typeName},
          {kDeviceIndexVariable, std::to_string(target.indexInPlatformType)}};
}

std::optional<double> FindSeconds(const std::string& output,
                                  const std::vector<std::string>& prefixes) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line))
    for (const std::string& prefix : prefixes)
      if (line.compare(0, prefix.size(), prefix) == 0) {
        const char* start = line.c_str() + prefix.size();
        char* end = nullptr;
        double seconds = std::strtod(start, &end);
        // Without a number after the prefix strtod leaves end at start, and the search goes on
        // with the remaining prefixes and lines. Text after the number is ignored.
        if (end != start) return seconds;
      }
  return std::nullopt;
}
