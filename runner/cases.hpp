#pragma once
// The suite as data: a row per program, with its default arguments, how its
// device is handed to it, the lines it reports its time on and the run-time
// files it reads from its working directory.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devices.hpp"

enum class DeviceHandoff {
  PlatformAndType,  // OCLBENCH_PLATFORM, OCLBENCH_DEVICE_TYPE, OCLBENCH_DEVICE
  FlatIndex,        // AF_OPENCL_DEFAULT_DEVICE (the array library's programs)
};

// The sizes an option accepts: multiples of the program's work-group size.
struct SizeRule {
  std::string letter;
  long multiple = 1;
};

// Everything the runner knows of a program. SuiteRows() holds one per
// program; CheckSuite() (suite_check.hpp) proves at start-up that every table keyed by a
// program's name (the work models, the target rows) names one of them.
struct CaseRow {
  std::string program;    // the suite's name of the case
  std::string binary;     // the executable in bin/
  std::string arguments;  // default arguments, split at blanks
  DeviceHandoff handoff = DeviceHandoff::PlatformAndType;
  std::vector<std::string> timePrefixes;  // "<prefix><seconds>...", the first found counts
  std::vector<std::string> runtimeFiles;  // copied from bin/ into the working directory
  std::vector<SizeRule> sizeRules{};      // what a sweep of its options may take
  bool checksResult = true;               // prints a $Verify line with OCLBENCH_VERIFY=1
  // A 32-bit program: it runs on the device's 32-bit twin, else this 64-bit
  // build of it runs instead.
  std::string binary64{};
  // Set where the case is placed on a device (see devices32.hpp): the command
  // the program runs under, the 32-bit device it is handed and what the
  // record notes about it.
  std::vector<std::string> launcher{};
  std::optional<Device> device32{};
  std::string note{};
};

const std::vector<CaseRow>& SuiteRows();

// What a target row compares, of two cases on one device.
enum class Measure {
  ProgramTimeRatio,  // numerator's median program seconds / denominator's
  ColdStartRatio,    // numerator's cold start / denominator's
  PeakMemoryAbove,   // numerator's median peak resident set - denominator's, in MiB
};

// A figure of two cases on one device, with a target.
struct RatioRow {
  std::string numerator;
  std::string denominator;
  double target = 0;  // the figure should be at most this
  Measure measure = Measure::ProgramTimeRatio;
};
// The ratios of program-time medians.
const std::vector<RatioRow>& RatioRows();
// Every target: the ratio rows, then those of cold starts and memory.
const std::vector<RatioRow>& TargetRows();

// The rows whose program matches filter (a regular expression, searched),
// with --args overrides ("program=arguments" each) applied. Throws
// UsageError for a bad expression, an override without '=' or for an unknown
// program, and when nothing is left.
std::vector<CaseRow> SelectCases(const std::string& filter, const std::vector<std::string>& args);

std::vector<std::string> SplitArguments(const std::string& arguments);
// "-n 8192 -k 4" → {{"n", "8192"}, {"k", "4"}} in order; a word without an
// option letter keeps the word as its name and an empty value.
std::vector<std::pair<std::string, std::string>> ArgumentPairs(const std::string& arguments);
// <program>/<letter>:<value>/.../device:<key>
std::string CaseName(const CaseRow& row, const std::string& deviceKey);

// The environment variables that put a program of the row on the device (on
// row.device32 where it is set).
std::map<std::string, std::string> DeviceVariables(const CaseRow& row, const Device& device);

// The seconds on the first line that starts with one of the prefixes.
std::optional<double> FindSeconds(const std::string& output,
                                  const std::vector<std::string>& prefixes);
