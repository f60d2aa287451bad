// oclNBody run as a child process on PoCL and Oclgrind: its report lines, the
// kernel file it writes, and how each failure ends it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <regex>
#include <string>
#include <vector>

#include "NBodyKernel.hpp"
#include "program_run.hpp"
#include "start_lines.hpp"

namespace {

const std::string kProgram = "oclNBody";

// The line is compared exactly, so the order of the macros and the trailing space matter. All
// three macros carry the same count.
std::string Defines(unsigned n) {
  std::string v = std::to_string(n);
  return "$Defines -Dhst_ptrForces_dim1=" + v + " -DN=" + v + " -Dhst_ptrPos_dim1=" + v + " ";
}

// The device lines come in whole from the caller, because the test with two devices expects
// another count than StartLines gives.
void ExpectSuccessfulRun(const ProgramOutcome& run, const std::vector<std::string>& deviceLines,
                         unsigned n) {
  std::vector<std::string> lines = Lines(run.result.out);
  // Guards the indexing below. It leaves only this helper when it fails.
  ASSERT_EQ(lines.size(), 4u) << run.result.out << run.result.err;
  EXPECT_EQ(lines[0], deviceLines[0]);
  EXPECT_EQ(lines[1], deviceLines[1]);
  EXPECT_EQ(lines[2], Defines(n));
  EXPECT_TRUE(IsTimeLine(lines[3])) << lines[3];
  // Splitting into lines does not show whether the last one was ended, so the newline is checked
  // on the raw output.
  EXPECT_EQ(run.result.out.back(), '\n');
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.File("NBodyFor.cl"), NBodyPlaceInReg());
}

TEST(NBodyProgram, RunsOnThePoclPlatformOfTheTwoPlatformMachine) {
  ProgramOutcome run = RunProgram(kProgram, {{"-n", "1024"}});
  ExpectSuccessfulRun(run, StartLines(PoclDeviceName()), 1024);
}

TEST(NBodyProgram, RunsOnOclgrindWithoutAMemoryReport) {
  Environment env = Merge(PlatformEnv(Platforms::OclgrindAndPocl), OclgrindChecksEnv());
  // The program asks for platform 1 by itself. Index 0 turns it to Oclgrind, the first of the two.
  env["OCLBENCH_PLATFORM"] = "0";
  ProgramOutcome run = RunProgram(kProgram, {{"-n", "64"}, env});
  ExpectSuccessfulRun(run, StartLines("Oclgrind Simulator"), 64);
  EXPECT_EQ(run.result.err, "");
}

// With a single platform the program's own index 1 does not exist, so both the index and the
// device type are overridden.
TEST(NBodyProgram, OverridesPutItOnASinglePlatform) {
  Environment env = PlatformEnv(Platforms::PoclOnly);
  env["OCLBENCH_PLATFORM"] = "0";
  env["OCLBENCH_DEVICE_TYPE"] = "all";
  ExpectSuccessfulRun(RunProgram(kProgram, {{"-n", "32"}, env}), StartLines(PoclDeviceName()), 32);
}

TEST(NBodyProgram, ReportsAllDevicesOfTheTypeAndUsesTheFirst) {
  Environment env = PlatformEnv(Platforms::OclgrindAndPocl);
  // Makes PoCL offer two CPU devices. The count line must then say 2, while only the name of the
  // first one is printed.
  env["POCL_DEVICES"] = "pthread pthread";
  ProgramOutcome run = RunProgram(kProgram, {{"-n", "32"}, env});
  ExpectSuccessfulRun(run, {"$numDEV 2", "$Devicename " + PoclDeviceName()}, 32);
}

TEST(NBodyProgram, BuildsFromMemoryWhenTheKernelFileCannotBeWritten) {
  ScratchDir dir;
  // A directory with the name of the kernel file makes opening it for writing fail. Unlike missing
  // permissions, this also works when the tests run as root.
  ASSERT_EQ(mkdir(dir.File("NBodyFor.cl").c_str(), 0755), 0);
  // Started directly, because the directory has to be prepared before the program runs.
  ProcessResult result = RunProcess(
      {BinPath(kProgram), {"-n", "32"}, PlatformEnv(Platforms::OclgrindAndPocl), dir.path()});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_EQ(Lines(result.out).size(), 4u) << result.out;
}

// Runs that end early: the whole standard output and status 255. "@" stands
// for the PoCL device lines.
struct FailureCase {
  const char* title;
  std::vector<std::string> args;
  // Only what differs from the environment with two platforms; the test merges it in as the second
  // argument.
  Environment env;
  std::vector<std::string> out;
};

class NBodyFailure : public ::testing::TestWithParam<FailureCase> {};

// The whole output is compared, so a line too many fails the case as well as a missing one.
TEST_P(NBodyFailure, EndsWithItsMessage) {
  const FailureCase& c = GetParam();
  ProgramOutcome run =
      RunProgram(kProgram, {c.args, Merge(PlatformEnv(Platforms::OclgrindAndPocl), c.env)});
  EXPECT_EQ(Lines(run.result.out), ExpandStartLines(c.out, PoclDeviceName())) << run.result.err;
  EXPECT_EQ(run.result.exitStatus, 255);
}

const std::string kUsage = "Please set -n <x> -m <y> -k <z>";
const Environment kPoclOnly = PlatformEnv(Platforms::PoclOnly);

// Launches need a multiple of 16: 1000 is 62 x 16 + 8 and 8 is less than one group, so both give
// -54 after the defines line. Zero bodies ask for an empty buffer, refused with -61 before that
// line. Twice 2147483648 is 2^32, just past 32 bits. Status -1001 comes from the OpenCL loader
// when it finds no platform, and -1 means no device of the wanted type. A bad override ends the
// run before any device line.
INSTANTIATE_TEST_SUITE_P(
    Cases, NBodyFailure,
    ::testing::Values(
        FailureCase{"NoCount", {}, {}, {kUsage}}, FailureCase{"LoneOption", {"-n"}, {}, {kUsage}},
        FailureCase{"OtherOption",
                    {"-k", "16"},
                    {},
                    {"Command line option saved to null pointer. Exiting..."}},
        FailureCase{"Negative", {"-n", "-16"}, {}, {"Command line option: invalid number: -16"}},
        FailureCase{"Repeated", {"-n", "16", "-n", "32"}, {}, {kUsage}},
        FailureCase{"CountNotAMultipleOf16",
                    {"-n", "1000"},
                    {},
                    {"@", Defines(1000), "Error: Failure clEnqueueNDRangeKernel: -54"}},
        FailureCase{"CountBelowOneGroup",
                    {"-n", "8"},
                    {},
                    {"@", Defines(8), "Error: Failure clEnqueueNDRangeKernel: -54"}},
        FailureCase{
            "NoBodies", {"-n", "0"}, {}, {"@", "Error: Failure clCreateBuffer dev_ptrMas: -61"}},
        FailureCase{"CoordinatesOverflow32Bits",
                    {"-n", "2147483648"},
                    {},
                    {"Error: size too large: 2 * n = 2 x 2147483648 does not fit in 32 bits"}},
        FailureCase{"OnePlatformOnly",
                    {"-n", "16"},
                    kPoclOnly,
                    {"Platform index 1 was asked for, but only 1 platform(s) exist",
                     "Error: Failure clGetPlatformIDs2: -32"}},
        FailureCase{"NoPlatform",
                    {"-n", "16"},
                    PlatformEnv(Platforms::None),
                    {"Error: Failure clGetPlatformIDs1: -1001"}},
        FailureCase{"NoDeviceOfTheType",
                    {"-n", "16"},
                    Merge(kPoclOnly, {{"OCLBENCH_PLATFORM", "0"}, {"OCLBENCH_DEVICE_TYPE", "gpu"}}),
                    {"Error: Failure clGetDeviceIDs1: -1"}},
        FailureCase{"InvalidPlatformOverride",
                    {"-n", "16"},
                    {{"OCLBENCH_PLATFORM", "pocl"}},
                    {"Error: OCLBENCH_PLATFORM must be a platform index (0, 1, ...), not 'pocl'"}},
        FailureCase{
            "InvalidTypeOverride",
            {"-n", "16"},
            {{"OCLBENCH_DEVICE_TYPE", "fpga"}},
            {"Error: OCLBENCH_DEVICE_TYPE must be one of cpu, gpu, accelerator, default, all, "
             "not 'fpga'"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

// A failing OpenCL call, injected: the lines printed before it and its error line.
struct InjectedCase {
  const char* title;
  // The function, which of its calls fails, and the status it returns.
  Fault fault;
  size_t linesBefore;  // of the four lines of a successful run
  std::string error;
};

class NBodyInjectedFault : public ::testing::TestWithParam<InjectedCase> {};

// Each case needs only the number of lines a good run prints before the failing call, since those
// lines are the same in all cases.
TEST_P(NBodyInjectedFault, EndsAtTheFailingCall) {
  const InjectedCase& c = GetParam();
  Environment env = Merge(PlatformEnv(Platforms::OclgrindAndPocl), FaultEnv(c.fault));
  ProgramOutcome run = RunProgram(kProgram, {{"-n", "32"}, env});
  std::vector<std::string> expected = StartLines(PoclDeviceName());
  expected.push_back(Defines(32));
  // Cuts the three known lines down to those printed before the failure. With 1, only the device
  // count remains, as when the second clGetDeviceIDs fails. The value may not exceed 3, because
  // resize would then add empty lines.
  expected.resize(c.linesBefore);
  expected.push_back(c.error);
  EXPECT_EQ(Lines(run.result.out), expected) << run.result.err;
  EXPECT_EQ(run.result.exitStatus, 255);
}

// Platforms and devices are each queried twice, first for the count and then for the list, so the
// call number picks the step. In the same way the first clFinish waits for the launch and the
// second for the read back. From the program creation on, all three lines have been printed.
INSTANTIATE_TEST_SUITE_P(
    Calls, NBodyInjectedFault,
    ::testing::Values(
        InjectedCase{"PlatformCount",
                     {"clGetPlatformIDs", 1, -5},
                     0,
                     "Error: Failure clGetPlatformIDs1: -5"},
        InjectedCase{
            "PlatformList", {"clGetPlatformIDs", 2, -6}, 0, "Error: Failure clGetPlatformIDs2: -6"},
        InjectedCase{
            "DeviceCount", {"clGetDeviceIDs", 1, -1}, 0, "Error: Failure clGetDeviceIDs1: -1"},
        InjectedCase{
            "DeviceList", {"clGetDeviceIDs", 2, -5}, 1, "Error: Failure clGetDeviceIDs2: -5"},
        InjectedCase{
            "Context", {"clCreateContext", 1, -6}, 2, "Error: Failure clCreateContext: -6"},
        InjectedCase{
            "Queue", {"clCreateCommandQueue", 1, -5}, 2, "Error: Failure clCreateCommandQueue: -5"},
        InjectedCase{"MassBuffer",
                     {"clCreateBuffer", 1, -4},
                     2,
                     "Error: Failure clCreateBuffer dev_ptrMas: -4"},
        InjectedCase{"PositionBuffer",
                     {"clCreateBuffer", 2, -4},
                     2,
                     "Error: Failure clCreateBuffer dev_ptrPos: -4"},
        InjectedCase{"ForceBuffer",
                     {"clCreateBuffer", 3, -4},
                     2,
                     "Error: Failure clCreateBuffer dev_ptrForces: -4"},
        InjectedCase{"ProgramFromSource",
                     {"clCreateProgramWithSource", 1, -6},
                     3,
                     "Error: Failure clCreateProgramWithSource: -6"},
        InjectedCase{"Kernel", {"clCreateKernel", 1, -46}, 3, "Error: Failure clCreateKernel: -46"},
        InjectedCase{"ProgramRelease",
                     {"clReleaseProgram", 1, -44},
                     3,
                     "Error: Failure clReleaseProgram: -44"},
        InjectedCase{
            "FirstArgument", {"clSetKernelArg", 1, -38}, 3, "Error: Failure clSetKernelArg: -38"},
        InjectedCase{
            "LastArgument", {"clSetKernelArg", 3, -49}, 3, "Error: Failure clSetKernelArg: -49"},
        InjectedCase{"Launch",
                     {"clEnqueueNDRangeKernel", 1, -5},
                     3,
                     "Error: Failure clEnqueueNDRangeKernel: -5"},
        InjectedCase{"WaitForLaunch", {"clFinish", 1, -36}, 3, "Error: Failure clFinish: -36"},
        InjectedCase{"ReadBack",
                     {"clEnqueueReadBuffer", 1, -5},
                     3,
                     "Error: Failure clEnqueueReadBuffer: -5"},
        InjectedCase{"WaitForReadBack", {"clFinish", 2, -5}, 3, "Error: Failure clFinish: -5"}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

TEST(NBodyProgram, ArgumentStatusesAreCombinedBeforeTheTest) {
  // Two failing calls: the error line shows the bitwise OR of all three statuses.
  Environment env =
      Merge(PlatformEnv(Platforms::OclgrindAndPocl), FaultEnv({"clSetKernelArg", 2, -48}));
  ProgramOutcome run = RunProgram(kProgram, {{"-n", "32"}, env});
  // The fault is set on the second of three calls, so the success of the third must not hide it. A
  // successful call returns 0, and -48 combined with zeros stays -48.
  EXPECT_EQ(Lines(run.result.out).back(), "Error: Failure clSetKernelArg: -48");
}

TEST(NBodyProgram, BuildFailurePrintsTheWholeLog) {
  ProgramOutcome run = RunProgram(
      kProgram, {{"-n", "32"}, Merge(PlatformEnv(Platforms::OclgrindAndPocl), BrokenBuildEnv())});
  std::vector<std::string> lines = Lines(run.result.out);
  // Seven lines are the least: three from the normal start, the build error, the log heading, one
  // line of log and the final error.
  ASSERT_GE(lines.size(), 7u) << run.result.out;
  EXPECT_EQ(lines[2], Defines(32));
  // Holds references into lines[3], so lines must not change before the last comparison has read
  // the status.
  std::smatch status;
  ASSERT_TRUE(std::regex_match(lines[3], status,
                               std::regex("OCL Error: OpenCL Build Error. Error Code: (-[0-9]+)")))
      << lines[3];
  EXPECT_EQ(lines[4], "--- Build Log ---");
  EXPECT_NE(run.result.out.find("injected build failure"), std::string::npos);
  // The final line must repeat the status captured from the build error, whatever negative number
  // the platform returned.
  EXPECT_EQ(lines.back(), "Error: Failure clBuildProgram: " + status[1].str());
  EXPECT_EQ(run.result.exitStatus, 255);
}

}  // namespace
