// gforNBody and gforMatMul end to end, in their small test variants: what they
// print, the device they pick and how they end on a library failure.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "process.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"
#include "test_env.hpp"

namespace {

// The programs' output after the library's own lines.
const std::string kBenchmarkText = "\nBenchmarking\\.{8}\n\nAverage time : [0-9.e+-]+ seconds\n";

ProcessResult RunSmall(const char* program, const std::vector<std::string>& args,
                       Platforms platforms, const Environment& more = {}) {
  ScratchDir dir;
  return RunProcess({program, args, Merge(PlatformEnv(platforms), more), dir.path()});
}

// What gforNBody printed before its "Benchmarking" text: the library's information.
std::string InfoPart(const std::string& out) { return out.substr(0, out.find("\nBenchmarking")); }

// The devices that the library's information marks as active ("[1] ...").
std::vector<int> ActiveDevices(const std::string& info) {
  std::vector<int> devices;
  std::smatch match;
  for (const std::string& line : Lines(info))
    if (std::regex_search(line, match, std::regex("^\\[([0-9]+)\\] ")))
      devices.push_back(std::stoi(match[1]));
  return devices;
}

TEST(gfor_MatMulProgram, PrintsTheBenchmarkTextAndOneTime) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-n", "7", "extra"}}) {
    ProcessResult result = RunSmall(GFOR_MATMUL_SMALL, args, Platforms::PoclOnly);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(std::regex_match(result.out, std::regex(kBenchmarkText))) << result.out;
  }
}

struct DeviceCase {
  const char* title;
  std::vector<std::string> args;
  int device;  // the device the library marks as active
};

class gfor_NBodyDevice : public ::testing::TestWithParam<DeviceCase> {};

// With Oclgrind and PoCL both registered, device 0 is Oclgrind's and 1 PoCL's.
TEST_P(gfor_NBodyDevice, SelectsTheDeviceAndPrintsItsInformationFirst) {
  ProcessResult result = RunSmall(GFOR_NBODY_SMALL, GetParam().args, Platforms::OclgrindAndPocl);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(std::regex_search(result.out, std::regex(kBenchmarkText + "$"))) << result.out;
  std::string info = InfoPart(result.out);
  EXPECT_EQ(ActiveDevices(info), std::vector<int>{GetParam().device}) << info;
}

INSTANTIATE_TEST_SUITE_P(Cases, gfor_NBodyDevice,
                         ::testing::Values(DeviceCase{"NoArgument", {}, 0},
                                           DeviceCase{"One", {"1"}, 1},
                                           DeviceCase{"TrailingTextIgnored", {"1xyz", "more"}, 1},
                                           DeviceCase{"NotANumberIsZero", {"abc"}, 0}),
                         [](const ::testing::TestParamInfo<DeviceCase>& testInfo) {
                           return std::string(testInfo.param.title);
                         });

struct FailureCase {
  const char* title;
  const char* program;
  std::vector<std::string> args;
  Platforms platforms;
};

class gfor_LibraryFailure : public ::testing::TestWithParam<FailureCase> {};

// The message on standard error, exit status -1, no time line.
TEST_P(gfor_LibraryFailure, EndsWithTheMessageAndStatus255) {
  const FailureCase& c = GetParam();
  ProcessResult result = RunSmall(c.program, c.args, c.platforms);
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.signal, 0);
  EXPECT_TRUE(std::regex_search(result.err, std::regex("[A-Za-z].*\n$"))) << result.err;
  EXPECT_EQ(result.out.find("Average time"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, gfor_LibraryFailure,
    ::testing::Values(
        FailureCase{"NBodyDeviceMissing", GFOR_NBODY_SMALL, {"7"}, Platforms::PoclOnly},
        FailureCase{"NBodyDeviceNegative", GFOR_NBODY_SMALL, {"-1"}, Platforms::PoclOnly},
        FailureCase{"NBodyNoPlatform", GFOR_NBODY_SMALL, {}, Platforms::None},
        FailureCase{"MatMulNoPlatform", GFOR_MATMUL_SMALL, {}, Platforms::None}),
    [](const ::testing::TestParamInfo<FailureCase>& testInfo) {
      return std::string(testInfo.param.title);
    });

struct VerifyCase {
  const char* title;
  const char* program;
  int resultRead;         // which read-back fetches the result for the check
  size_t values;          // the floats of that result
  const char* entryWord;  // how the check names entry i: "<word> i"
};

const VerifyCase kVerifyCases[] = {
    {"NBody", GFOR_NBODY_SMALL, 1, 2 * 16, "index"},
    // All 256 entries are checked at order 16.
    {"MatMul", GFOR_MATMUL_SMALL, 1, 16 * 16, "entry"},
    // After the two printed vectors.
    {"Gemv", GFOR_GEMV, 3, 16, "index"},
};

class gfor_Verification : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(gfor_Verification, AddsAnOkLineAfterTheUsualOutput) {
  ProcessResult plain = RunSmall(GetParam().program, {}, Platforms::PoclOnly);
  ProcessResult verified =
      RunSmall(GetParam().program, {}, Platforms::PoclOnly, {{"OCLBENCH_VERIFY", "1"}});
  ASSERT_EQ(verified.exitStatus, 0) << verified.err;
  std::vector<std::string> lines = Lines(verified.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(
      std::regex_match(lines.back(), std::regex(R"(\$Verify ok max_abs_err=\S+ max_rel_err=\S+)")))
      << lines.back();
  EXPECT_EQ(lines.size(), Lines(plain.out).size() + 1) << verified.out;
}

// The check fails at the first corrupted entry, wherever it lies, and names
// it. One test runs every place, so that its runs share its kernel caches.
TEST_P(gfor_Verification, CorruptedResultFailsTheCheckAtTheFirstCorruptedEntry) {
  const VerifyCase& c = GetParam();
  for (const CorruptionPlace& place : kCorruptionPlaces) {
    SCOPED_TRACE(place.title);
    ProcessResult run =
        RunSmall(c.program, {}, Platforms::PoclOnly,
                 Merge({{"OCLBENCH_VERIFY", "1"}}, CorruptReadEnv(c.resultRead, 4, place.at)));
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    std::string failure = std::string("$Verify FAILED ") + c.entryWord + " " +
                          std::to_string(place.firstCorrupted(c.values)) + " expected ";
    EXPECT_EQ(lines.back().rfind(failure, 0), 0u) << lines.back();
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, gfor_Verification, ::testing::ValuesIn(kVerifyCases),
                         [](const ::testing::TestParamInfo<VerifyCase>& testInfo) {
                           return std::string(testInfo.param.title);
                         });

}  // namespace
