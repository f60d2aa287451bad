// oclLaplace run as a child process on Oclgrind and PoCL: its report lines,
// the kernel file it writes, and how each failure ends it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "LaplaceKernel.hpp"
#include "program_run.hpp"
#include "start_lines.hpp"

namespace {

const std::string kProgram = "oclLaplace";
// The default set of files for a run. The test of a failing build passes an empty list instead.
const std::vector<std::string> kIncludes = {"LaplaceIncludes"};

// The program's own constants pick the first platform's GPU: Oclgrind here.
Environment TwoPlatforms() { return PlatformEnv(Platforms::OclgrindAndPocl); }
// PoCL's CPU device through the overrides, as the main job runs it.
Environment PoclCpu() {
  // With PoCL as the only platform its index is 0. The device type has to be overridden as well,
  // because the program asks for a GPU by itself and finds none here, as the NoGpuOnPoclAlone case
  // shows.
  return Merge(PlatformEnv(Platforms::PoclOnly),
               {{"OCLBENCH_PLATFORM", "0"}, {"OCLBENCH_DEVICE_TYPE", "cpu"}});
}

// Rebuilds the program's report line exactly, with the order of the macros and the trailing space,
// since it is compared as a whole. The dimension k fills four macros and the point count n only
// storagesize. Both are strings, so exchanging them compiles and yields a wrong line.
std::string Defines(const std::string& n, const std::string& k) {
  return "$Defines -Ddim=" + k + " -Dhst_ptrlevel_dim1=" + k + " -Dhst_ptrindex_dim1=" + k +
         " -Dstoragesize=" + n + " -Dhst_ptrlevel_int_dim1=" + k + " ";
}

// Tests that need no special files leave out the last argument and get the include file the kernel
// text refers to.
ProgramOutcome RunLaplace(const std::vector<std::string>& args, const Environment& env,
                          const std::vector<std::string>& files = kIncludes) {
  return RunProgram(kProgram, {args, env, files});
}

// Checks the four lines of a good run in order: two device lines, the defines and the time. The
// kernel file left in the run's directory must equal the expected text, which shows which of the
// two texts was chosen.
void ExpectSuccessfulRun(const ProgramOutcome& run, const std::string& device, const std::string& n,
                         const std::string& k, const std::string& kernelText) {
  std::vector<std::string> lines = Lines(run.result.out);
  // The lines are indexed below, so their number must hold first. A fatal assertion returns only
  // from this helper, and the calling test goes on.
  ASSERT_EQ(lines.size(), 4u) << run.result.out << run.result.err;
  EXPECT_EQ(lines[0], StartLines(device)[0]);
  EXPECT_EQ(lines[1], StartLines(device)[1]);
  EXPECT_EQ(lines[2], Defines(n, k));
  EXPECT_TRUE(IsTimeLine(lines[3])) << lines[3];
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.File("LaplaceFor.cl"), kernelText);
}

// No override is set, so the program's own platform and device choice is tested too. Four
// dimensions need 3 x 4 = 12 private doubles, hence the PlaceInReg text.
TEST(LaplaceProgram, RunsOnOclgrindWithoutAReport) {
  // Oclgrind reports reads of write-only buffers, out-of-bounds accesses,
  // data races and API misuse on standard error.
  ProgramOutcome run =
      RunLaplace({"-n", "256", "-k", "4"}, Merge(TwoPlatforms(), OclgrindChecksEnv()));
  ExpectSuccessfulRun(run, "Oclgrind Simulator", "256", "4", LaplacePlaceInReg());
  // Standard error must be empty, because a report there need not change the output or the exit
  // status.
  EXPECT_EQ(run.result.err, "");
}

// Fourteen is the smallest dimension that selects the base text: 3 x 14 = 42 private doubles.
TEST(LaplaceProgram, FourteenDimensionsBuildTheBaseText) {
  ProgramOutcome run = RunLaplace({"-n", "256", "-k", "14"}, PoclCpu());
  ExpectSuccessfulRun(run, PoclDeviceName(), "256", "14", LaplaceBase());
}

// The first run gets the full check, and the second is then compared with it line by line, so a
// swap of n and k in either order would be seen.
TEST(LaplaceProgram, OptionsInEitherOrderRunTheSame) {
  ProgramOutcome first = RunLaplace({"-k", "8", "-n", "512"}, PoclCpu());
  ProgramOutcome second = RunLaplace({"-n", "512", "-k", "8"}, PoclCpu());
  ExpectSuccessfulRun(first, PoclDeviceName(), "512", "8", LaplacePlaceInReg());
  std::vector<std::string> a = Lines(first.result.out), b = Lines(second.result.out);
  // The helper's own assertion does not stop this test, and pop_back on an empty vector is
  // undefined, so both sizes are asserted again here.
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  a.pop_back();  // the times differ
  b.pop_back();
  EXPECT_EQ(a, b);
  EXPECT_EQ(second.result.exitStatus, 0);
  EXPECT_EQ(first.File("LaplaceFor.cl"), second.File("LaplaceFor.cl"));
}

// The empty file list leaves the working directory without LaplaceIncludes, so the kernel's
// #include cannot be resolved and clBuildProgram fails.
TEST(LaplaceProgram, BuildWithoutTheIncludeFilePrintsTheLog) {
  ProgramOutcome run = RunLaplace({"-n", "256", "-k", "4"}, PoclCpu(), {});
  std::vector<std::string> lines = Lines(run.result.out);
  // Two device lines, the defines, the build error, the log heading, at least one line of log and
  // the final error make seven.
  ASSERT_GE(lines.size(), 7u) << run.result.out;
  EXPECT_EQ(lines[2], Defines("256", "4"));
  // The match refers into lines[3] and does not copy it, so lines must stay unchanged until the
  // status has been used below.
  std::smatch status;
  ASSERT_TRUE(std::regex_match(lines[3], status,
                               std::regex("OCL Error: OpenCL Build Error. Error Code: (-[0-9]+)")))
      << lines[3];
  EXPECT_EQ(lines[4], "--- Build Log ---");
  // The search starts at the log heading, so the file name has to appear in the log or after it,
  // not merely somewhere earlier in the output.
  EXPECT_NE(run.result.out.find("LaplaceIncludes", run.result.out.find(lines[4])),
            std::string::npos)
      << run.result.out;
  // Any negative status is accepted from the build, but the final error line has to repeat the
  // same one.
  EXPECT_EQ(lines.back(), "Error: Failure clBuildProgram: " + status[1].str());
  EXPECT_EQ(run.result.exitStatus, 255);
}

// Runs that end early: the whole standard output and status 255. "@" stands
// for the two device lines of the platform the run is on.
struct FailureCase {
  const char* title;
  std::vector<std::string> args;
  // The complete environment of the run; nothing is merged into it later.
  Environment env;
  std::vector<std::string> out;
};

class LaplaceFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LaplaceFailure, EndsWithItsMessage) {
  const FailureCase& c = GetParam();
  ProgramOutcome run = RunLaplace(c.args, c.env);
  // The override marks the cases built on PoclCpu. NoGpuOnPoclAlone runs on PoCL without it and is
  // taken for Oclgrind here, which does no harm because its expected output has no "@" to expand.
  bool onPocl = c.env.count("OCLBENCH_PLATFORM") != 0;
  EXPECT_EQ(Lines(run.result.out),
            ExpandStartLines(c.out, onPocl ? PoclDeviceName() : "Oclgrind Simulator"))
      << run.result.err;
  EXPECT_EQ(run.result.exitStatus, 255);
}

const std::string kUsage = "Please set -n <x> -m <y> -k <z>";
const std::string kDefines4 = Defines("256", "4");

// Builds a case in which one OpenCL call fails. The fault names the function, which of its calls
// fails, and the status returned. The name is the label the program prints, so for buffers it
// includes the buffer's own name.
FailureCase Injected(const char* title, const Fault& fault, bool afterDefines,
                     const std::string& name) {
  std::vector<std::string> out = {"@"};
  // The buffers are created before the defines line is printed; arguments, launch and wait come
  // after it. The flag must follow that order.
  if (afterDefines) out.push_back(kDefines4);
  out.push_back("Error: Failure " + name + ": " + std::to_string(fault.status));
  return {title, {"-n", "256", "-k", "4"}, Merge(PoclCpu(), FaultEnv(fault)), out};
}

// The count 250 cannot be split into work-groups of 256, which gives -54, the invalid work-group
// size. A zero n or k asks for an empty buffer, refused with -61 at the first one created. 65536 x
// 65536 is 2^32, one more than 32 bits can hold. The buffer faults run through the eight creations
// in order, and the argument faults take the first and last of the kernel's eight arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaplaceFailure,
    ::testing::Values(
        FailureCase{"CountNotAMultipleOf256",
                    {"-n", "250", "-k", "4"},
                    TwoPlatforms(),
                    {"@", Defines("250", "4"), "Error: Failure clEnqueueNDRangeKernel: -54"}},
        FailureCase{"NoPoints",
                    {"-n", "0", "-k", "4"},
                    TwoPlatforms(),
                    {"@", "Error: Failure clCreateBuffer dev_ptrindex: -61"}},
        FailureCase{"NoDimensions",
                    {"-n", "256", "-k", "0"},
                    TwoPlatforms(),
                    {"@", "Error: Failure clCreateBuffer dev_ptrindex: -61"}},
        FailureCase{"OptionNotTaken",
                    {"-n", "256", "-m", "4"},
                    TwoPlatforms(),
                    {"Command line option saved to null pointer. Exiting..."}},
        FailureCase{"LoneOption", {"-n"}, TwoPlatforms(), {kUsage}},
        FailureCase{"NoGpuOnPoclAlone",
                    {"-n", "256", "-k", "4"},
                    PlatformEnv(Platforms::PoclOnly),
                    {"Error: Failure clGetDeviceIDs1: -1"}},
        FailureCase{"ElementCountOver32Bits",
                    {"-n", "65536", "-k", "65536"},
                    TwoPlatforms(),
                    {"Error: size too large: n * k = 65536 x 65536 does not fit in 32 bits"}},
        Injected("IndexBuffer", {"clCreateBuffer", 1, -4}, false, "clCreateBuffer dev_ptrindex"),
        Injected("LevelIntBuffer", {"clCreateBuffer", 2, -4}, false,
                 "clCreateBuffer dev_ptrlevel_int"),
        Injected("LevelBuffer", {"clCreateBuffer", 3, -4}, false, "clCreateBuffer dev_ptrlevel"),
        Injected("LclQBuffer", {"clCreateBuffer", 4, -4}, false, "clCreateBuffer dev_ptrlcl_q"),
        Injected("ResultBuffer", {"clCreateBuffer", 5, -4}, false, "clCreateBuffer dev_ptrresult"),
        Injected("LclQInvBuffer", {"clCreateBuffer", 6, -4}, false,
                 "clCreateBuffer dev_ptrlcl_q_inv"),
        Injected("AlphaBuffer", {"clCreateBuffer", 7, -4}, false, "clCreateBuffer dev_ptralpha"),
        Injected("LambdaBuffer", {"clCreateBuffer", 8, -4}, false, "clCreateBuffer dev_ptrlambda"),
        Injected("FirstArgument", {"clSetKernelArg", 1, -38}, true, "clSetKernelArg"),
        Injected("LastArgument", {"clSetKernelArg", 8, -49}, true, "clSetKernelArg"),
        Injected("Launch", {"clEnqueueNDRangeKernel", 1, -5}, true, "clEnqueueNDRangeKernel"),
        Injected("WaitForLaunch", {"clFinish", 1, -36}, true, "clFinish")),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

TEST(LaplaceProgram, FailedHostAllocationEndsBeforeOpenCL) {
  // The element count fits in 32 bits, the 32 GiB of the first array do not
  // fit in the address space the run is given.
  ScratchDir dir;
  // The program is started directly under a limit of 4000000000 bytes. The request is 4294967295 x
  // 8 = 34359738360 bytes, so the allocation fails. No include file is put into the directory,
  // because the run ends before a kernel is built.
  ProcessResult result = RunWithAddressSpaceLimit(
      {BinPath(kProgram), {"-n", "4294967295", "-k", "1"}, TwoPlatforms(), dir.path()},
      4000000000ull);
  EXPECT_EQ(result.out,
            "Error: cannot allocate 34359738360 bytes of host memory for the level array\n");
  EXPECT_EQ(result.exitStatus, 255);
}

}  // namespace
