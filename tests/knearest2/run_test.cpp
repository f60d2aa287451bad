// oclKNearest2 end to end: the 64-bit build runs the fixed problem on
// Oclgrind and PoCL; the 32-bit deliverable is checked for what it is and for
// how it ends where no 32-bit OpenCL platform exists.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "scratch_dir.hpp"
#include "test_env.hpp"

namespace {

// The 64-bit build is the one that computes here. The deliverable is launched only in the
// Deliverable32 tests, and otherwise just its ELF header is read.
const char* const kProgram64 = "oclKNearest2_64";
const char* const kDeliverable = "oclKNearest2";
const char* const kKernelFile = "KNearestFor2.cl";
// These sizes have to agree with NTRAIN=8 and dim=16 in the build options expected further down.
// The matrix has 32 test patterns there, of which the program prints the first ten.
const int kTrainPatterns = 8, kFeatures = 16, kExcerptRows = 10;

// Element (j, i) for the program's data: training feature (j, k) = j * k,
// every feature of test pattern i = i.
double Distance(int j, int i) {
  // Squared Euclidean distance without the root. For j = 1, i = 3 the terms (3 - k)^2 for k = 0 to
  // 15 add up to 664. Each excerpt value is a whole number of at most 60760 (j = 7, i = 0), exact
  // in float as well as double, so the printed text can be compared character by character.
  double sum = 0;
  for (int k = 0; k < kFeatures; ++k) sum += double(i - j * k) * (i - j * k);
  return sum;
}

// One line per test pattern i, one column per training pattern j. The space after the last value
// of a row belongs to the expected text.
std::string Excerpt() {
  std::string text;
  char value[32];
  for (int i = 0; i < kExcerptRows; ++i) {
    for (int j = 0; j < kTrainPatterns; ++j) {
      snprintf(value, sizeof value, "%f ", Distance(j, i));
      text += value;
    }
    text += "\n";
  }
  return text;
}

// The device count is fixed at 1, so an environment used with this text must leave exactly one
// device of the requested type on the chosen platform.
std::string StartUpLines(int platforms) {
  return "StartUpGPU\nnumPLAT: " + std::to_string(platforms) + "\nnumDEV: 1\n";
}

// Everything a successful run prints before its "Elapsed time=" line.
std::string OutputBeforeTime(int platforms) {
  // The program echoes the kernel source, so size and text are taken from the delivered file and
  // an edit to the kernel needs no change here.
  std::string source = ReadFile(BinPath(kKernelFile));
  return StartUpLines(platforms) + "Reading file 'KNearestFor2.cl' (size " +
         std::to_string(source.size()) + " bytes)\n" + source + "\nComputation done.\n" +
         Excerpt() + "\n";
}

// PoCL's CPU device, the only platform: the fault and file cases run there.
Environment PoclCpuEnv() {
  // The device type has to be overridden: with PoCL alone and no override the run stops at the
  // device count, as the Devices test shows.
  return Merge(PlatformEnv(Platforms::PoclOnly), {{"OCLBENCH_DEVICE_TYPE", "cpu"}});
}

// The kernel file is listed because the program opens it by its bare name in the working
// directory.
ProgramOutcome Run64(const Environment& env) {
  return RunProgram(kProgram64, {{}, env, {kKernelFile}});
}

// The name becomes part of the test name, so it must be unique and alphanumeric; platforms is the
// count expected after numPLAT.
struct PlatformCase {
  const char* name;
  Environment env;
  int platforms;
};

class Run : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(Run, PrintsTheWholeMatrixExcerptAndTheTime) {
  ProgramOutcome run = Run64(GetParam().env);
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
  std::string expected = OutputBeforeTime(GetParam().platforms);
  // This has to be an ASSERT: a matching prefix proves the output is at least as long as expected,
  // and without that the substr below could throw.
  ASSERT_EQ(run.result.out.substr(0, expected.size()), expected);
  EXPECT_TRUE(std::regex_match(run.result.out.substr(expected.size()),
                               std::regex("Elapsed time=[0-9]+\\.[0-9]{6}\n")))
      << run.result.out;
  // Oclgrind reports memory and API faults on standard error.
  EXPECT_EQ(run.result.err, "");
}

// Both platforms are installed in both cases, hence numPLAT 2 each time; only the chosen platform
// and device type differ.
INSTANTIATE_TEST_SUITE_P(
    Platforms, Run,
    ::testing::Values(
        PlatformCase{"OclgrindGpuIsPlatformZero",
                     Merge(PlatformEnv(Platforms::OclgrindAndPocl), OclgrindChecksEnv()), 2},
        PlatformCase{"PoclCpuChosenThroughTheOverrides",
                     Merge(PlatformEnv(Platforms::OclgrindAndPocl),
                           {{"OCLBENCH_PLATFORM", "1"}, {"OCLBENCH_DEVICE_TYPE", "cpu"}}),
                     2}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Defines, AreExactlyTheProblemSizesAndNoReportLineAppears) {
  ScratchDir logDir;
  std::string log = logDir.File("options");
  ProgramOutcome run = Run64(Merge(PoclCpuEnv(), BuildOptionsLogEnv(log)));
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out;
  // The log is compared whole, including the trailing space, so a second build or an additional
  // option would fail the test.
  EXPECT_EQ(ReadFile(log),
            "-cl-fast-relaxed-math -Ddim=16 -DNTRAIN=8 -Dhst_ptrtrain_patterns_dim1=16 "
            "-Dhst_ptrtest_patterns_dim1=32 -Dhst_ptrdist_matrix_dim1=32 \n");
  // rfind with position 0 looks at the start of the line only: it returns 0 if the line begins
  // with '$' and npos otherwise.
  for (const std::string& line : Lines(run.result.out)) EXPECT_NE(line.rfind('$', 0), 0u) << line;
}

TEST(Devices, NoGpuEndsAtTheDeviceCount) {
  ProgramOutcome run = Run64(PlatformEnv(Platforms::PoclOnly));
  EXPECT_EQ(run.result.exitStatus, 255);
  // -1 is CL_DEVICE_NOT_FOUND. The platform count is already printed by then, the device count is
  // not.
  EXPECT_EQ(run.result.out, "StartUpGPU\nnumPLAT: 1\nError: Failure clGetDeviceIDs1: -1\n");
}

// Where a failure ends the run: before the line that starts with `before` of
// a successful run on PoCL, then `between`, then the error line.
struct FaultCase {
  // Function and call number together select the failing call and also form the test name.
  Fault fault;
  const char* before;
  const char* between;
  const char* errorLine;
};

class FaultedCall : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultedCall, EndsWithItsName) {
  const FaultCase& c = GetParam();
  ProgramOutcome run = Run64(Merge(PoclCpuEnv(), FaultEnv(c.fault)));
  std::string success = OutputBeforeTime(1);
  // The cut is at the first occurrence of the marker. "Computation" keeps the echoed source, so
  // that word must not appear in the kernel file. A marker that is not found gives npos, and
  // substr then keeps the entire successful output.
  std::string expected = success.substr(0, success.find(c.before)) + c.between + c.errorLine;
  EXPECT_EQ(run.result.exitStatus, 255);
  EXPECT_EQ(run.result.out, expected);
}

// The log part is empty because the build error is injected and the compiler has nothing to
// report.
const char* const kBuildReport =
    "OCL Error: OpenCL Build Error. Error Code: -5\n--- Build Log ---\n\n";

// The markers record the program's order: context, queue and buffers come before the kernel file
// is read, while everything from program creation to clFinish comes before "Computation done.".
INSTANTIATE_TEST_SUITE_P(
    Calls, FaultedCall,
    ::testing::Values(
        FaultCase{{"clGetPlatformIDs", 1}, "numPLAT", "", "Error: Failure clGetPlatformIDs1: -5\n"},
        FaultCase{{"clGetPlatformIDs", 2}, "numDEV", "", "Error: Failure clGetPlatformIDs2: -5\n"},
        FaultCase{{"clGetDeviceIDs", 1}, "numDEV", "", "Error: Failure clGetDeviceIDs1: -5\n"},
        FaultCase{{"clGetDeviceIDs", 2}, "Reading", "", "Error: Failure clGetDeviceIDs2: -5\n"},
        FaultCase{{"clCreateContext"}, "Reading", "", "Error: Failure clCreateContext: -5\n"},
        FaultCase{
            {"clCreateCommandQueue"}, "Reading", "", "Error: Failure clCreateCommandQueue: -5\n"},
        FaultCase{{"clCreateBuffer", 1},
                  "Reading",
                  "",
                  "Error: Failure clCreateBuffer dev_ptrtrain_patterns: -5\n"},
        FaultCase{{"clCreateBuffer", 2},
                  "Reading",
                  "",
                  "Error: Failure clCreateBuffer dev_ptrtest_patterns: -5\n"},
        FaultCase{{"clCreateBuffer", 3},
                  "Reading",
                  "",
                  "Error: Failure clCreateBuffer dev_ptrdist_matrix: -5\n"},
        FaultCase{{"clCreateProgramWithSource"},
                  "Computation",
                  "",
                  "Error: Failure clCreateProgramWithSource: -5\n"},
        FaultCase{
            {"clBuildProgram"}, "Computation", kBuildReport, "Error: Failure clBuildProgram: -5\n"},
        FaultCase{{"clCreateKernel"}, "Computation", "", "Error: Failure clCreateKernel: -5\n"},
        FaultCase{{"clReleaseProgram"}, "Computation", "", "Error: Failure clReleaseProgram: -5\n"},
        FaultCase{{"clSetKernelArg", 1}, "Computation", "", "Error: Failure clSetKernelArg: -5\n"},
        FaultCase{{"clSetKernelArg", 3}, "Computation", "", "Error: Failure clSetKernelArg: -5\n"},
        FaultCase{{"clEnqueueNDRangeKernel"},
                  "Computation",
                  "",
                  "Error: Failure clEnqueueNDRangeKernel: -5\n"},
        FaultCase{
            {"clEnqueueReadBuffer"}, "Computation", "", "Error: Failure clEnqueueReadBuffer: -5\n"},
        FaultCase{{"clFinish"}, "Computation", "", "Error: Failure clFinish: -5\n"}),
    [](const auto& testInfo) {
      // Gives names such as clSetKernelArg3, so two cases for one function need different call
      // numbers.
      return testInfo.param.fault.function + std::to_string(testInfo.param.fault.call);
    });

// A kernel file in the working directory other than the delivered one.
struct KernelFileCase {
  const char* name;
  bool present;
  // Not used when present is false.
  std::string text;
  // The output after the start-up lines, as a pattern.
  const char* rest;
};

class KernelFile : public ::testing::TestWithParam<KernelFileCase> {};

TEST_P(KernelFile, EndsAtTheFailingStep) {
  const KernelFileCase& c = GetParam();
  ScratchDir dir;
  if (c.present) WriteFile(dir.File(kKernelFile), c.text);
  // Run64 would supply the delivered kernel, so the process is started directly in the scratch
  // directory.
  ProcessResult result = RunProcess({BinPath(kProgram64), {}, PoclCpuEnv(), dir.path()});
  EXPECT_EQ(result.exitStatus, 255);
  std::string startUp = StartUpLines(1);
  ASSERT_EQ(result.out.substr(0, startUp.size()), startUp) << result.out;
  EXPECT_TRUE(std::regex_match(result.out.substr(startUp.size()), std::regex(c.rest)))
      << result.out;
}

// Valid source of 56 bytes: it must compile so that the run gets as far as clCreateKernel.
const char* const kWrongName = "__kernel void Other(__global float * d) { d[0] = 0.0f; }";

// The patterns use [^]* where text may span lines, since a dot stops at a line end. A missing and
// an empty file both end with -30, and only the ERROR line tells them apart. Changing a source
// text also changes the byte count in its pattern.
INSTANTIATE_TEST_SUITE_P(
    Files, KernelFile,
    ::testing::Values(KernelFileCase{"Missing", false, "",
                                     "ERROR: Failed to open file 'KNearestFor2\\.cl'\n"
                                     "Error: Failure clCreateProgramWithSource: -30\n"},
                      KernelFileCase{"Empty", true, "",
                                     "ERROR: Failed to check position on file 'KNearestFor2\\.cl'\n"
                                     "Error: Failure clCreateProgramWithSource: -30\n"},
                      // the log of the real compiler names the fault
                      KernelFileCase{
                          "DoesNotCompile", true, "__kernel void KNearestFor2( {",
                          "Reading file 'KNearestFor2\\.cl' \\(size 29 bytes\\)\n"
                          "__kernel void KNearestFor2\\( \\{\n"
                          "OCL Error: OpenCL Build Error\\. Error Code: -11\n--- Build Log ---\n"
                          "[^]*error[^]*\nError: Failure clBuildProgram: -11\n"},
                      KernelFileCase{"HasNoKernelOfTheName", true, kWrongName,
                                     "Reading file 'KNearestFor2\\.cl' \\(size 56 bytes\\)\n"
                                     "__kernel void Other.*\n"
                                     "Error: Failure clCreateKernel: -46\n"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The ELF class and machine of the deliverable, as the build meant it.
TEST(Deliverable, IsBuiltForItsWordSize) {
  // The 32-bit header is the shorter one, and the fields read here have the same offsets in both
  // classes, so it serves for either. A truncated file fails the size check.
  std::string head = ReadFile(BinPath(kDeliverable)).substr(0, sizeof(Elf32_Ehdr));
  ASSERT_EQ(head.size(), sizeof(Elf32_Ehdr));
  ASSERT_EQ(head.substr(0, SELFMAG), ELFMAG);
  Elf32_Half machine = 0;
  // e_machine follows the identification bytes and the two-byte e_type, at offset 18. It is copied
  // in host byte order, which fits x86 files on an x86 host.
  head.copy(reinterpret_cast<char*>(&machine), sizeof machine, EI_NIDENT + sizeof(Elf32_Half));
  if (KNEAREST2_DELIVERABLE_BITS == 32) {
    EXPECT_EQ(head[EI_CLASS], ELFCLASS32);
    EXPECT_EQ(machine, EM_386);
  } else {
    EXPECT_EQ(head[EI_CLASS], ELFCLASS64);
    EXPECT_EQ(machine, EM_X86_64);
  }
}

class Deliverable32 : public ::testing::TestWithParam<Platforms> {};

// Debian's OpenCL implementations are 64-bit: the 32-bit loader finds none.
TEST_P(Deliverable32, EndsAtThePlatformCountWithoutA32BitPlatform) {
  // A 64-bit deliverable could load the installed platforms and would not stop here.
  if (KNEAREST2_DELIVERABLE_BITS != 32) GTEST_SKIP() << "oclKNearest2 is built 64-bit";
  ProgramOutcome run = RunProgram(kDeliverable, {{}, PlatformEnv(GetParam()), {kKernelFile}});
  EXPECT_EQ(run.result.exitStatus, 255);
  // -1001 is the ICD loader's code for no platform found. The first call already fails, so no
  // numPLAT line appears.
  EXPECT_EQ(run.result.out, "StartUpGPU\nError: Failure clGetPlatformIDs1: -1001\n");
}

std::string VendorsName(const ::testing::TestParamInfo<Platforms>& testInfo) {
  // Without a default label the compiler can warn when an enumerator is added and not named here.
  switch (testInfo.param) {
    case Platforms::OclgrindAndPocl: return "OclgrindAndPocl";
    case Platforms::PoclOnly: return "PoclOnly";
    case Platforms::OclgrindOnly: return "OclgrindOnly";
    case Platforms::None: break;
  }
  return "None";
}

// The expected output is the same whichever 64-bit platforms are installed, even with none.
INSTANTIATE_TEST_SUITE_P(Vendors, Deliverable32,
                         ::testing::Values(Platforms::OclgrindAndPocl, Platforms::PoclOnly,
                                           Platforms::None),
                         VendorsName);

}  // namespace
