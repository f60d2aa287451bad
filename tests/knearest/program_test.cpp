// oclKNearest run as a child process on the two-platform set-up (platform 1
// is PoCL): what it prints, the kernel file it leaves, how it ends, and every
// OpenCL failure of its own run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "KNearestKernel.hpp"
#include "program_run.hpp"
#include "start_lines.hpp"

namespace {

constexpr const char* kProgram = "oclKNearest";
constexpr const char* kKernelFile = "KNearestFor.cl";
// Stands for a "$Time " line with a positive number of seconds.
constexpr const char* kAnyTime = "$Time ";

// The values follow from n = 256 and k = 16: both pattern arrays have rows of k floats, and the
// matrix has rows of 3 x 256 = 768. The blank at the end is part of the printed line.
const std::string kDefines256x16 =
    "$Defines -Ddim=16 -Dhst_ptrtest_patterns_dim1=16 -DNTRAIN=256 -Dhst_ptrtrain_patterns_dim1=16 "
    "-Dhst_ptrdist_matrix_dim1=768 ";

// Puts the start-up lines, with the name of the PoCL device, before a case's own lines, so that
// the cases list just what follows the start.
std::vector<std::string> AfterStart(const std::vector<std::string>& rest) {
  std::vector<std::string> lines = StartLines(PoclDeviceName());
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

// Compares line by line, with the time as the one value that may vary. The counts must agree
// first, since the loop indexes both lists. An ASSERT here leaves this helper but not the calling
// test, which still goes on to its checks of status and files.
void ExpectLines(const std::string& out, const std::vector<std::string>& expected) {
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), expected.size()) << out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (expected[i] != kAnyTime) {
      EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
      continue;
    }
    ASSERT_EQ(lines[i].rfind(kAnyTime, 0), 0u) << lines[i];
    // strtod gives 0 when no number follows the prefix, so a time line without a number fails here
    // as well as a zero time.
    EXPECT_GT(strtod(lines[i].c_str() + strlen(kAnyTime), nullptr), 0.0) << lines[i];
  }
  // The split lines carry no newline, so the one that ends the last line is checked on the raw
  // output.
  EXPECT_EQ(out.back(), '\n');
}

enum class KernelFile { None, Base, PlaceInReg };

// None has no text and would get the private-array variant here, so callers must deal with None
// first, as the test below does.
std::string TextOf(KernelFile file) {
  return file == KernelFile::Base ? KNearestBase() : KNearestPlaceInReg();
}

// A status of 255 in the cases is what the parent sees of exit status -1, because just the low
// eight bits are passed on.
struct RunCase {
  const char* title;
  std::vector<std::string> args;
  std::vector<std::string> afterStart;
  int status;
  KernelFile kernel;
};

class Run : public ::testing::TestWithParam<RunCase> {};

TEST_P(Run, PrintsLeavesAndEndsAsExpected) {
  const RunCase& c = GetParam();
  ProgramOutcome outcome = RunProgram(kProgram, {c.args});
  ExpectLines(outcome.result.out, AfterStart(c.afterStart));
  EXPECT_EQ(outcome.result.exitStatus, c.status);
  // A run that stops before it generates the kernel must leave no file. Otherwise the file must
  // hold the exact text of the variant chosen, even when the run fails later on.
  if (c.kernel == KernelFile::None) {
    EXPECT_FALSE(FileExists(outcome.dir->File(kKernelFile)));
  } else {
    EXPECT_EQ(outcome.File(kKernelFile), TextOf(c.kernel));
  }
}

// A zero n or k makes the first buffer zero bytes long, which OpenCL refuses with -61,
// CL_INVALID_BUFFER_SIZE.
const std::string kNoTrainingBuffer = "Error: Failure clCreateBuffer dev_ptrtrain_patterns: -61";

// The first number printed is the matrix size in bytes: 3 x 256 x 256 x 4 = 786432, and 3 x 100 x
// 100 x 4 = 120000 for n = 100. In that case 300 work items do not divide evenly into work groups,
// so the launch fails with -54, CL_INVALID_WORK_GROUP_SIZE, after the kernel file has been
// written. The cases with k = 39 and k = 40 lie on either side of the change of variant, and both
// must work.
INSTANTIATE_TEST_SUITE_P(
    Cases, Run,
    ::testing::Values(
        RunCase{"InRegisters",
                {"-n", "256", "-k", "16"},
                {"786432", kDefines256x16, kAnyTime},
                0,
                KernelFile::PlaceInReg},
        RunCase{"OptionsInOtherOrder",
                {"-k", "16", "-n", "256"},
                {"786432", kDefines256x16, kAnyTime},
                0,
                KernelFile::PlaceInReg},
        RunCase{"LargestInRegisters",
                {"-n", "256", "-k", "39"},
                {"786432",
                 "$Defines -Ddim=39 -Dhst_ptrtest_patterns_dim1=39 -DNTRAIN=256 "
                 "-Dhst_ptrtrain_patterns_dim1=39 -Dhst_ptrdist_matrix_dim1=768 ",
                 kAnyTime},
                0,
                KernelFile::PlaceInReg},
        RunCase{"Base",
                {"-n", "256", "-k", "40"},
                {"786432",
                 "$Defines -Ddim=40 -Dhst_ptrtest_patterns_dim1=40 -DNTRAIN=256 "
                 "-Dhst_ptrtrain_patterns_dim1=40 -Dhst_ptrdist_matrix_dim1=768 ",
                 kAnyTime},
                0,
                KernelFile::Base},
        RunCase{"TestCountNotMultipleOfGroup",
                {"-n", "100", "-k", "16"},
                {"120000",
                 "$Defines -Ddim=16 -Dhst_ptrtest_patterns_dim1=16 -DNTRAIN=100 "
                 "-Dhst_ptrtrain_patterns_dim1=16 -Dhst_ptrdist_matrix_dim1=300 ",
                 "Error: Failure clEnqueueNDRangeKernel: -54"},
                255,
                KernelFile::PlaceInReg},
        RunCase{"NoPatterns", {"-n", "0", "-k", "16"}, {kNoTrainingBuffer}, 255, KernelFile::None},
        RunCase{
            "NoFeatures", {"-n", "256", "-k", "0"}, {kNoTrainingBuffer}, 255, KernelFile::None}),
    [](const ::testing::TestParamInfo<RunCase>& testInfo) {
      return std::string(testInfo.param.title);
    });

// A fault names the OpenCL function, which of its calls fails, counted from 1, and the error code
// that call returns.
struct FaultCase {
  const char* title;
  Fault fault;
  std::vector<std::string> afterStart;
};

class Failure : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Failure, EndsTheRunAtTheFailedCall) {
  const FaultCase& c = GetParam();
  ProgramRun run{{"-n", "256", "-k", "16"}};
  // The fault is merged into the run's default environment instead of replacing it, so the
  // platform settings that the expected start-up lines depend on stay in force.
  run.env = Merge(run.env, FaultEnv(c.fault));
  ProgramOutcome outcome = RunProgram(kProgram, run);
  ExpectLines(outcome.result.out, AfterStart(c.afterStart));
  EXPECT_EQ(outcome.result.exitStatus, 255);
}

// For failures after the kernel build options are printed: by then the matrix size and the options
// are out, and the error takes the place of the time line.
std::vector<std::string> AfterDefines(const std::string& error) {
  return {"786432", kDefines256x16, error};
}

// The cases follow the order of the calls in the run, so the lines before the error show how far
// it got. The matrix size is printed between the second and the third buffer, which is why the
// third failure alone among the buffers has it. clFinish is called twice, first after the launch
// and then after the read-back. The codes differ from case to case, so a message with a fixed code
// would not pass.
INSTANTIATE_TEST_SUITE_P(
    Calls, Failure,
    ::testing::Values(FaultCase{"TrainingBuffer",
                                {"clCreateBuffer", 1, -4},
                                {"Error: Failure clCreateBuffer dev_ptrtrain_patterns: -4"}},
                      FaultCase{"TestBuffer",
                                {"clCreateBuffer", 2, -61},
                                {"Error: Failure clCreateBuffer dev_ptrtest_patterns: -61"}},
                      FaultCase{"DistanceBufferAfterItsSize",
                                {"clCreateBuffer", 3, -5},
                                {"786432", "Error: Failure clCreateBuffer dev_ptrdist_matrix: -5"}},
                      FaultCase{"FirstArgument",
                                {"clSetKernelArg", 1, -38},
                                AfterDefines("Error: Failure clSetKernelArg: -38")},
                      FaultCase{"SecondArgument",
                                {"clSetKernelArg", 2, -49},
                                AfterDefines("Error: Failure clSetKernelArg: -49")},
                      FaultCase{"ThirdArgument",
                                {"clSetKernelArg", 3, -50},
                                AfterDefines("Error: Failure clSetKernelArg: -50")},
                      FaultCase{"Launch",
                                {"clEnqueueNDRangeKernel", 1, -5},
                                AfterDefines("Error: Failure clEnqueueNDRangeKernel: -5")},
                      FaultCase{"WaitForKernel",
                                {"clFinish", 1, -36},
                                AfterDefines("Error: Failure clFinish: -36")},
                      FaultCase{"ReadBack",
                                {"clEnqueueReadBuffer", 1, -14},
                                AfterDefines("Error: Failure clEnqueueReadBuffer: -14")},
                      FaultCase{"WaitForReadBack",
                                {"clFinish", 2, -5},
                                AfterDefines("Error: Failure clFinish: -5")}),
    [](const ::testing::TestParamInfo<FaultCase>& testInfo) {
      return std::string(testInfo.param.title);
    });

// Platform 0 is Oclgrind in this set-up. With its checks on, it writes what it finds to standard
// error, so an empty one means that the kernel ran without a complaint.
TEST(Oclgrind, RunsWithItsChecksAndReportsNothing) {
  ProgramRun run{{"-n", "256", "-k", "2"}};
  run.env = Merge(Merge(run.env, OclgrindChecksEnv()), {{"OCLBENCH_PLATFORM", "0"}});
  ProgramOutcome outcome = RunProgram(kProgram, run);
  std::vector<std::string> lines = Lines(outcome.result.out);
  // Two start-up lines, the matrix size, the options and the time make five. This has to be an
  // ASSERT, because the lines are indexed right after it.
  ASSERT_EQ(lines.size(), 5u) << outcome.result.out;
  EXPECT_EQ(lines[1], "$Devicename Oclgrind Simulator");
  EXPECT_EQ(lines[4].rfind(kAnyTime, 0), 0u);
  EXPECT_EQ(outcome.result.exitStatus, 0);
  EXPECT_EQ(outcome.result.err, "");
  // k = 2 is below forty, hence the variant with the private array.
  EXPECT_EQ(outcome.File(kKernelFile), KNearestPlaceInReg());
}

}  // namespace
