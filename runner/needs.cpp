/*
 * Predicts from a program's name and arguments whether a device can run it, without starting the
 * program. A static table gives each known program its precision, work-group size and a function
 * from its parameters to buffer sizes; NeedsOf fills these in, and WhatTheDeviceLacks compares
 * them with the device's limits. The outcome is text: an empty string means no obstacle was found,
 * which is also the answer for programs or arguments the table cannot judge.
 */
#include "needs.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <optional>

#include "KNearest2Sizes.hpp"
#include "KNearestInputs.hpp"
#include "LaplaceKernel.hpp"
#include "NBodyKernel.hpp"

namespace {

// Bytes per element. Sizes are computed as double, so that large products do not overflow.
constexpr double kFloat = 4;
constexpr double kDouble = 8;

using Parameters = std::map<std::string, double>;

Parameters NumericParameters(const std::string& arguments) {
  Parameters parameters;
  for (const auto& [letter, value] : ArgumentPairs(arguments)) {
    char* end = nullptr;
    double number = std::strtod(value.c_str(), &end);
    // Takes a value only when all of it is a number above 0: "64" counts, "64k" and "-3" are left
    // out as if not given. The test for empty is needed because strtod stops at the end of an
    // empty text as well.
    if (!value.empty() && *end == '\0' && number > 0) parameters[letter] = number;
  }
  return parameters;
}

// The parameters' values in order, or nothing when one is missing.
std::optional<std::vector<double>> Values(const Parameters& parameters,
                                          const std::vector<std::string>& letters) {
  // With no letters asked for this returns an empty vector, not nothing; programs of fixed size
  // depend on that to get their buffers.
  std::vector<double> values;
  for (const std::string& letter : letters) {
    auto found = parameters.find(letter);
    if (found == parameters.end()) return std::nullopt;
    values.push_back(found->second);
  }
  return values;
}

// A row of the table. buffers gets the values in the order of letters, so p[0] is the first
// letter's; changing one means changing the other.
struct ProgramNeeds {
  bool doublePrecision;
  unsigned long long workGroupSize;
  std::vector<std::string> letters;  // the parameters the buffers follow from
  std::vector<double> (*buffers)(const std::vector<double>&);
};

// The buffers as each program allocates them: oclNBody masses (n), positions
// and forces (2n each); oclLaplace level, level_int and index (n k each),
// alpha and result (n), lcl_q, lcl_q_inv and lambda (k); the k-nearest
// programs training (n k) and test patterns (3n k) and the 3n x n distances.
const std::map<std::string, ProgramNeeds>& NeedsTable() {
  // Shared by both rows with fixed sizes: it ignores its argument, and those rows list no letters.
  static const auto knearest2 = [](const std::vector<double>&) {
    return std::vector<double>{kFloat * kKNearest2TrainingPatterns * kKNearest2Features,
                               kFloat * kKNearest2TestPatterns * kKNearest2Features,
                               kFloat * kKNearest2TestPatterns * kKNearest2TrainingPatterns};
  };
  static const std::map<std::string, ProgramNeeds> table = {
      {"oclNBody",
       {false,
        kNBodyWorkGroupSize,
        {"n"},
        [](const std::vector<double>& p) {
          // For n = 1024 these are 4096, 8192 and 8192 bytes.
          return std::vector<double>{kFloat * p[0], 2 * kFloat * p[0], 2 * kFloat * p[0]};
        }}},
      {"oclLaplace",
       {true,
        kLaplaceWorkGroupSize,
        {"n", "k"},
        [](const std::vector<double>& p) {
          // All three are bytes already: n = 1000 and k = 10 give nk = 80000, n = 8000, k = 80.
          double nk = kDouble * p[0] * p[1], n = kDouble * p[0], k = kDouble * p[1];
          return std::vector<double>{nk, nk, nk, n, n, k, k, k};
        }}},
      {"oclKNearest",
       {false,
        kKNearestWorkGroupSize,
        {"n", "k"},
        [](const std::vector<double>& p) {
          double tests = kTestsPerTraining * p[0];
          return std::vector<double>{kFloat * p[0] * p[1], kFloat * tests * p[1],
                                     kFloat * tests * p[0]};
        }}},
      {"oclKNearest2", {false, kKNearest2WorkGroupSize, {}, knearest2}},
      {"oclKNearest2_64", {false, kKNearest2WorkGroupSize, {}, knearest2}},
  };
  return table;
}

// Bytes below a MiB, MiB above.
std::string Size(double bytes) {
  constexpr double kMiB = 1024.0 * 1024;
  char text[32];
  if (bytes < kMiB)
    std::snprintf(text, sizeof text, "%.0f bytes", bytes);
  else
    std::snprintf(text, sizeof text, "%.4g MiB", bytes / kMiB);
  return text;
}

}  // namespace

std::vector<std::string> ProgramsWithNeeds() {
  std::vector<std::string> programs;
  for (const auto& [program, needs] : NeedsTable()) programs.push_back(program);
  return programs;
}

DeviceNeeds NeedsOf(const std::string& program, const std::string& arguments) {
  auto row = NeedsTable().find(program);
  // An unknown program gets default needs and is not an error.
  if (row == NeedsTable().end()) return {};
  const ProgramNeeds& known = row->second;
  DeviceNeeds needs{known.doublePrecision, known.workGroupSize, {}};
  // Where a parameter is missing or unreadable, bufferBytes stays empty: the memory checks then
  // find nothing, while precision and work-group size are still compared.
  if (auto values = Values(NumericParameters(arguments), known.letters))
    needs.bufferBytes = known.buffers(*values);
  return needs;
}

std::string WhatTheDeviceLacks(const DeviceNeeds& needs, const Device& device) {
  std::vector<std::string> lacks;
  if (needs.doublePrecision && !device.doubleSupport)
    lacks.push_back("device has no double precision (cl_khr_fp64)");
  // A limit of 0 is taken as not known and skips its check, here and for both memory limits. A
  // need equal to the limit is accepted.
  if (device.maxWorkGroupSize > 0 && needs.workGroupSize > device.maxWorkGroupSize)
    lacks.push_back("work-group size " + std::to_string(needs.workGroupSize) +
                    " above the device's largest, " + std::to_string(device.maxWorkGroupSize));
  // Two separate limits: three buffers of 300 MiB fit a largest allocation of 512 MiB, yet their
  // 900 MiB exceed a global memory of 800 MiB.
  double largest = 0,
         total = std::accumulate(needs.bufferBytes.begin(), needs.bufferBytes.end(), 0.0);
  for (double bytes : needs.bufferBytes) largest = std::max(largest, bytes);
  if (device.maxAllocationBytes > 0 && largest > static_cast<double>(device.maxAllocationBytes))
    lacks.push_back("a buffer of " + Size(largest) + " above the device's largest allocation, " +
                    Size(static_cast<double>(device.maxAllocationBytes)));
  if (device.globalMemoryBytes > 0 && total > static_cast<double>(device.globalMemoryBytes))
    lacks.push_back("buffers of " + Size(total) + " in all above the device's global memory, " +
                    Size(static_cast<double>(device.globalMemoryBytes)));
  // All that is lacking is reported, joined by "; ", not just the first.
  std::string reason;
  for (const std::string& lack : lacks) reason += (reason.empty() ? "" : "; ") + lack;
  return reason;
}

std::string UnsupportedReason(const CaseRow& row, const Device& device) {
  // A row with a device32 is judged by that one's limits instead of the given device's.
  return WhatTheDeviceLacks(NeedsOf(row.program, row.arguments),
                            row.device32 ? *row.device32 : device);
}

// Appends to each device's list without clearing it, so call it once per listing; a second call
// would enter the reasons twice.
void MarkUnsupportedCases(DeviceListing& listing, bool bit32) {
  for (Platform& p : listing.platforms)
    for (Device& d : p.devices)
      for (const CaseRow& row : SuiteRows()) {
        // Rows with a binary64 are checked when bit32 is true, the others when it is false.
        if (row.binary64.empty() == bit32) continue;
        std::string reason = WhatTheDeviceLacks(NeedsOf(row.program, row.arguments), d);
        if (!reason.empty())
          d.unsupportedCases.push_back(
              row.program + (row.arguments.empty() ? "" : " " + row.arguments) + ": " + reason);
      }
}
