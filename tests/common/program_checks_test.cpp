// What the shared start-up and report add to every OpenCL program when asked:
// the result check (OCLBENCH_VERIFY), the kernel's device-side time
// (OCLBENCH_PROFILE) and the device index (OCLBENCH_DEVICE), run on PoCL and
// Oclgrind.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "program_run.hpp"
#include "start_lines.hpp"

namespace {

// Runs whole benchmark programs as child processes, switches the optional checks on through
// environment variables and examines the lines they print. Each row of kPrograms holds what the
// tests need to know of one program: how to start it, how its time line begins and how its result
// is laid out. Most tests build an environment on top of PoclEnv, run the program, split its
// output into lines and look at fixed places, so the order of the lines is part of what is tested:
// the verdict comes last and the kernel time right after the program's own time.
struct ProgramCase {
  const char* title;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> runtimeFiles;
  std::string timePrefix;  // the program's own time line
  // The result the check reads back first: the bytes of one value, the
  // number of values, and the row length by which the check names an entry
  // "entry (row, column)" (0: "index i").
  int valueBytes;
  size_t values;
  size_t rowLength;
};

// The value counts and row lengths follow from the arguments and must change with them: "-n 256"
// gives oclKNearest 3 * 256 * 256 = 196608 values in rows of 768. The first row also serves the
// test of variables that are off.
const ProgramCase kPrograms[] = {
    {"NBody", "oclNBody", {"-n", "256"}, {}, "$Time ", 4, 2 * 256, 0},
    {"KNearest", "oclKNearest", {"-n", "256", "-k", "4"}, {}, "$Time ", 4, 3 * 256 * 256, 3 * 256},
    {"Laplace", "oclLaplace", {"-n", "256", "-k", "4"}, {"LaplaceIncludes"}, "$Time ", 8, 256, 0},
    {"KNearest2", "oclKNearest2_64", {}, {"KNearestFor2.cl"}, "Elapsed time=", 4, 32 * 8, 32},
};

// PoCL alone, whatever type of device each program asks for.
Environment PoclEnv(const Environment& more = {}) {
  Environment env = PlatformEnv(Platforms::PoclOnly);
  // PoCL is the only platform the program sees, so its index is 0.
  env["OCLBENCH_PLATFORM"] = "0";
  env["OCLBENCH_DEVICE_TYPE"] = "all";
  return Merge(env, more);
}

ProgramOutcome RunCase(const ProgramCase& c, const Environment& env) {
  return RunProgram(c.program, {c.args, env, c.runtimeFiles});
}

// The lines without those that carry a measured time.
std::vector<std::string> UntimedLines(const std::vector<std::string>& lines,
                                      const std::string& timePrefix) {
  // Measured times differ from run to run, so two outputs can be compared only once these lines
  // are gone.
  std::vector<std::string> kept;
  for (const std::string& line : lines)
    if (line.rfind(timePrefix, 0) != 0) kept.push_back(line);
  return kept;
}

double SecondsAfter(const std::string& line, const std::string& prefix) {
  // An ASSERT can't stand in a function that returns a value, so a wrong prefix is recorded and
  // parsing goes on. std::stod then reads the leading number, ignores text after it and throws if
  // there is none.
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  return std::stod(line.substr(prefix.size()));
}

class ProgramChecks : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramChecks, VerificationAddsOneOkLineAtTheEnd) {
  const ProgramCase& c = GetParam();
  // The run without the check is the baseline: apart from the time lines and the final verdict,
  // both runs must print the same lines in the same order.
  ProgramOutcome plain = RunCase(c, PoclEnv());
  ProgramOutcome verified = RunCase(c, PoclEnv({{"OCLBENCH_VERIFY", "1"}}));
  ASSERT_EQ(verified.result.exitStatus, 0) << verified.result.out << verified.result.err;
  std::vector<std::string> lines = Lines(verified.result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(
      std::regex_match(lines.back(), std::regex(R"(\$Verify ok max_abs_err=\S+ max_rel_err=\S+)")))
      << lines.back();
  // The verdict has been tested above and has no counterpart in the plain run, so it must go
  // before the comparison.
  lines.pop_back();
  EXPECT_EQ(UntimedLines(lines, c.timePrefix), UntimedLines(Lines(plain.result.out), c.timePrefix));
}

TEST_P(ProgramChecks, KernelTimeFollowsTheTimeLineAndIsWithinIt) {
  const ProgramCase& c = GetParam();
  ProgramOutcome run = RunCase(c, PoclEnv({{"OCLBENCH_PROFILE", "1"}}));
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
  std::vector<std::string> lines = Lines(run.result.out);
  size_t time = 0;
  while (time < lines.size() && lines[time].rfind(c.timePrefix, 0) != 0) ++time;
  // Covers two failures at once: with no time line the search stops at lines.size(), and with the
  // time line last there is no line after it to read.
  ASSERT_LT(time + 1, lines.size()) << run.result.out;
  double hostSeconds = SecondsAfter(lines[time], c.timePrefix);
  double kernelSeconds = SecondsAfter(lines[time + 1], "$KernelTime ");
  EXPECT_GT(kernelSeconds, 0);
  // The host line of oclKNearest2 is rounded to microseconds.
  EXPECT_LE(kernelSeconds, hostSeconds + 1e-6);
}

TEST_P(ProgramChecks, FailedProfilingQueryEndsWithTheCallsName) {
  const ProgramCase& c = GetParam();
  Environment env =
      Merge(PoclEnv({{"OCLBENCH_PROFILE", "1"}}), FaultEnv({"clGetEventProfilingInfo", 1, -7}));
  ProgramOutcome run = RunCase(c, env);
  std::vector<std::string> lines = Lines(run.result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Error: Failure clGetEventProfilingInfo: -7");
  EXPECT_EQ(run.result.exitStatus, 255);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramChecks, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase>& testInfo) {
                           return std::string(testInfo.param.title);
                         });

std::string EntryText(const ProgramCase& c, size_t index) {
  // Must come before the divisions, since a row length of 0 means a flat result. With rows of 768,
  // index 1000 becomes "entry (1, 232)".
  if (c.rowLength == 0) return "index " + std::to_string(index);
  return "entry (" + std::to_string(index / c.rowLength) + ", " +
         std::to_string(index % c.rowLength) + ")";
}

// Takes pairs, so that every program is run with every place of corruption.
class CorruptedReadBack
    : public ::testing::TestWithParam<std::tuple<ProgramCase, CorruptionPlace>> {};

// The check fails at the first corrupted entry, wherever it lies, and names it.
TEST_P(CorruptedReadBack, FailsTheCheckAtTheFirstCorruptedEntry) {
  const auto& [c, place] = GetParam();
  Environment env =
      Merge(PoclEnv({{"OCLBENCH_VERIFY", "1"}}), CorruptReadEnv(1, c.valueBytes, place.at));
  ProgramOutcome run = RunCase(c, env);
  // A failed check shows only in the printed verdict; the exit status stays 0.
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
  std::vector<std::string> lines = Lines(run.result.out);
  ASSERT_FALSE(lines.empty());
  // The place works out its first corrupted index from the number of values. The blank at the end
  // keeps "index 1" from matching "index 12".
  std::string failure = "$Verify FAILED " + EntryText(c, place.firstCorrupted(c.values)) + " ";
  EXPECT_EQ(lines.back().rfind(failure, 0), 0u) << lines.back();
  // The corrupted value must be huge: an exponent of 30 to 39, near the top of a 4-byte float, or
  // of 300 to 399, which only an 8-byte double can reach.
  EXPECT_TRUE(std::regex_search(lines.back(), std::regex(R"( expected \S+ got \S+e\+3\d\d?$)")))
      << lines.back();
}

INSTANTIATE_TEST_SUITE_P(
    Places, CorruptedReadBack,
    ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kCorruptionPlaces)),
    [](const ::testing::TestParamInfo<std::tuple<ProgramCase, CorruptionPlace>>& testInfo) {
      return std::string(std::get<0>(testInfo.param).title) + std::get<1>(testInfo.param).title;
    });

// Only the value "1" turns either addition on.
class VariablesOff : public ::testing::TestWithParam<const char*> {};

TEST_P(VariablesOff, LeaveTheOutputWithoutTheirLines) {
  const ProgramCase& c = kPrograms[0];
  ProgramOutcome run =
      RunCase(c, PoclEnv({{"OCLBENCH_VERIFY", GetParam()}, {"OCLBENCH_PROFILE", GetParam()}}));
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  // Searches the whole output instead of the last line, so the text may not turn up anywhere.
  EXPECT_EQ(run.result.out.find("$Verify"), std::string::npos) << run.result.out;
  EXPECT_EQ(run.result.out.find("$KernelTime"), std::string::npos) << run.result.out;
}

// "10" shows that the whole value is compared, not just its first character. No name generator is
// given, so GoogleTest numbers these cases; an empty string could not serve as a name.
INSTANTIATE_TEST_SUITE_P(Values, VariablesOff, ::testing::Values("0", "", "yes", "10"));

// oclLaplace reads its result buffer only for the check: Oclgrind watches that read.
TEST(LaplaceCheck, VerifiesOnOclgrindWithItsChecks) {
  Environment env = Merge(PlatformEnv(Platforms::OclgrindOnly), OclgrindChecksEnv());
  env["OCLBENCH_PLATFORM"] = "0";
  env["OCLBENCH_VERIFY"] = "1";
  ProgramOutcome run =
      RunProgram("oclLaplace", {{"-n", "256", "-k", "2"}, env, {"LaplaceIncludes"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
  // Oclgrind writes its findings to standard error by default, so a run with none leaves it empty.
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(Lines(run.result.out).back().rfind("$Verify ok ", 0), 0u) << run.result.out;
}

// PoCL with two devices of different names.
Environment TwoDevicesEnv(const std::string& index) {
  // POCL_DEVICES is a list separated by blanks, one device for each entry, so the valid indices
  // are 0 and 1. The device type "all" set by PoclEnv lets both be counted.
  return PoclEnv({{"POCL_DEVICES", "pthread basic"}, {"OCLBENCH_DEVICE", index}});
}

// Index 1 names the other device, and "$numDEV " still counts both.
TEST(DeviceIndexChoice, PicksTheDeviceAtTheIndex) {
  auto deviceLines = [](const std::string& index) {
    ProgramOutcome run = RunProgram("oclNBody", {{"-n", "32"}, TwoDevicesEnv(index)});
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
    std::vector<std::string> lines = Lines(run.result.out);
    // Keeps the device count and the device name. A shorter output is filled up with empty
    // strings, so the accesses below stay in range and fail as plain mismatches.
    lines.resize(2);
    return lines;
  };
  std::vector<std::string> first = deviceLines("0"), second = deviceLines("1");
  EXPECT_EQ(first[0], "$numDEV 2");
  EXPECT_EQ(second[0], "$numDEV 2");
  EXPECT_EQ(first[1].rfind("$Devicename ", 0), 0u);
  EXPECT_EQ(second[1].rfind("$Devicename ", 0), 0u);
  EXPECT_NE(first[1], second[1]);
}

struct StartUp {
  const char* title;
  std::string program;
  std::vector<std::string> runtimeFiles;
};

class DeviceIndex : public ::testing::TestWithParam<StartUp> {};

TEST_P(DeviceIndex, RefusesAnIndexPastTheList) {
  // With two devices, 2 is the first index outside the list.
  ProgramOutcome run =
      RunProgram(GetParam().program, {{"-n", "32"}, TwoDevicesEnv("2"), GetParam().runtimeFiles});
  std::vector<std::string> lines = Lines(run.result.out);
  // Must hold before the next check, because lines.size() - 2 is unsigned and would wrap around
  // with fewer than two lines.
  ASSERT_GE(lines.size(), 2u) << run.result.out;
  EXPECT_EQ(lines[lines.size() - 2],
            "Device index 2 was asked for, but only 2 device(s) of the type exist");
  EXPECT_EQ(lines.back(), "Error: Failure clGetDeviceIDs2: -1");
  EXPECT_EQ(run.result.exitStatus, 255);
}

// One program needs a kernel file at run time and the other doesn't; both must refuse the index
// with the same two lines and status.
INSTANTIATE_TEST_SUITE_P(
    Programs, DeviceIndex,
    ::testing::Values(StartUp{"GeneratedKernel", "oclNBody", {}},
                      StartUp{"FileKernel", "oclKNearest2_64", {"KNearestFor2.cl"}}),
    [](const ::testing::TestParamInfo<StartUp>& testInfo) {
      return std::string(testInfo.param.title);
    });

}  // namespace
