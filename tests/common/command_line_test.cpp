// The command line, the error exit and the size checks, seen from outside:
// what the probe prints and with which status it ends.
#include <gtest/gtest.h>

#include "process.hpp"
#include "scratch_dir.hpp"
#include "test_env.hpp"

namespace {

// Starts COMMON_PROBE as a child process for each check and compares the text it prints and its
// exit status with literals. A separate process is needed because the refusals under test end the
// process that meets them, here with status 255. The first argument picks the probe's subcommand,
// the rest are that subcommand's input, and an environment can be passed along for the override
// cases. Command lines, overrides and files to read each have a table: a struct with input and
// expected output, a fixture that takes it as parameter, and one test body that runs every row.
ProcessResult Probe(const std::vector<std::string>& args, const Environment& env = {}) {
  return RunProcess({COMMON_PROBE, args, env, ""});
}

struct CommandLineCase {
  // Used as the test's name, so it must be unique in its table and hold only letters, digits or
  // underscores, as GoogleTest demands.
  const char* title;
  std::string outputs;  // which outputs the caller passes: n, m, k or "-" for none
  std::vector<std::string> args;
  std::string out;
  int status;
};

const std::string kUsage = "Please set -n <x> -m <y> -k <z>\n";
const std::string kNullOutput = "Command line option saved to null pointer. Exiting...\n";
const std::string kUnrecognized = "Unrecognized command line option\n";

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, PrintsAndEndsAsExpected) {
  const CommandLineCase& c = GetParam();
  // The probe hands on its arguments from the outputs word onwards, so that word takes the program
  // name's place in the count: "n" with {"-n", "1024"} reaches the parser as three arguments.
  std::vector<std::string> args = {"cli", c.outputs};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ProcessResult result = Probe(args);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.exitStatus, c.status);
  // Refusals are printed on standard output too, so standard error must stay empty even in the
  // cases that end with 255.
  EXPECT_EQ(result.err, "");
}

// The rows expect the argument count to be checked first: one option pair for each output, so "nk"
// with a single pair gets the usage text. A right count can still fail: "-n 4 -n 8" leaves k
// without a value and also ends in the usage text, while "-k 5" for a caller that passes only n
// meets a null output. Values run from 0 to 4294967295, so 4294967296 is the first one refused.
// Text after the digits is dropped, but a minus sign is refused even behind a blank, which strtoul
// alone would accept and wrap around.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandLineCase{"OneOption", "n", {"-n", "1024"}, "n=1024\n", 0},
        CommandLineCase{"TwoOptions", "nk", {"-n", "4", "-k", "8"}, "n=4\nk=8\n", 0},
        CommandLineCase{"EitherOrder", "nk", {"-k", "8", "-n", "4"}, "n=4\nk=8\n", 0},
        CommandLineCase{
            "ThreeOptions", "nmk", {"-m", "2", "-k", "3", "-n", "1"}, "n=1\nm=2\nk=3\n", 0},
        CommandLineCase{"TrailingTextIgnored", "n", {"-n", "12abc"}, "n=12\n", 0},
        CommandLineCase{"LeadingZeros", "n", {"-n", "007"}, "n=7\n", 0},
        CommandLineCase{"LeadingBlanks", "n", {"-n", "  42"}, "n=42\n", 0},
        CommandLineCase{"Largest", "n", {"-n", "4294967295"}, "n=4294967295\n", 0},
        CommandLineCase{"NoArguments", "n", {}, kUsage, 255},
        CommandLineCase{"LoneOption", "n", {"-n"}, kUsage, 255},
        CommandLineCase{"ExtraArgument", "n", {"-n", "1024", "extra"}, kUsage, 255},
        CommandLineCase{"CountOfOtherProgram", "nk", {"-n", "4"}, kUsage, 255},
        CommandLineCase{"NoOutputsNeverPasses", "-", {"-n", "4"}, kUsage, 255},
        CommandLineCase{"NullOutput", "n", {"-k", "5"}, kNullOutput, 255},
        CommandLineCase{"NullOutputAmongTwo", "nk", {"-n", "4", "-m", "5"}, kNullOutput, 255},
        CommandLineCase{"UnknownOption", "n", {"-x", "5"}, kUnrecognized, 255},
        CommandLineCase{"DoubleDash", "n", {"--n", "5"}, kUnrecognized, 255},
        CommandLineCase{"OptionWithValue", "n", {"-n=5", "7"}, kUnrecognized, 255},
        CommandLineCase{"UnknownStopsWalk", "nk", {"-x", "1", "-n", "abc"}, kUnrecognized, 255},
        CommandLineCase{
            "NotANumber", "n", {"-n", "abc"}, "Command line option: invalid number: abc\n", 255},
        CommandLineCase{
            "EmptyValue", "n", {"-n", ""}, "Command line option: invalid number: \n", 255},
        CommandLineCase{
            "Negative", "n", {"-n", "-5"}, "Command line option: invalid number: -5\n", 255},
        CommandLineCase{"NegativeAfterBlank",
                        "n",
                        {"-n", " -5"},
                        "Command line option: invalid number:  -5\n",
                        255},
        CommandLineCase{"TooLarge",
                        "n",
                        {"-n", "4294967296"},
                        "Command line option: invalid number: 4294967296\n",
                        255},
        CommandLineCase{"RepeatedOption", "nk", {"-n", "4", "-n", "8"}, kUsage, 255}),
    [](const ::testing::TestParamInfo<CommandLineCase>& testInfo) {
      return std::string(testInfo.param.title);
    });

TEST(ErrorExit, ZeroStatusReturnsSilently) {
  ProcessResult result = Probe({"checkerr", "0", "clFinish"});
  // The probe prints this word only after oclCheckErr has come back, so the exact match shows both
  // that the call returned and that it printed nothing itself.
  EXPECT_EQ(result.out, "returned\n");
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(ErrorExit, NonZeroStatusPrintsNameAndStatus) {
  ProcessResult result = Probe({"checkerr", "-5", "clFinish"});
  // Without "returned" after the message, the process must have ended inside the call.
  EXPECT_EQ(result.out, "Error: Failure clFinish: -5\n");
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.err, "");
}

TEST(CheckedCount, ProductThatFitsIsReturned) {
  // 2 x 2147483647 = 4294967294 lies just below 2^32. In the next line one factor alone is wider
  // than 32 bits, yet the product 0 fits: the limit holds for the product, not for the factors.
  EXPECT_EQ(Probe({"count32", "2", "2147483647"}).out, "4294967294\n");
  EXPECT_EQ(Probe({"count32", "0", "99999999999"}).out, "0\n");
}

TEST(CheckedCount, ProductThatOverflowsEndsTheProcess) {
  // 2 x 2147483648 is exactly 2^32, the smallest product that no longer fits. The "a * b" in the
  // message is the label the probe passes in.
  ProcessResult result = Probe({"count32", "2", "2147483648"});
  EXPECT_EQ(result.out, "Error: size too large: a * b = 2 x 2147483648 does not fit in 32 bits\n");
  EXPECT_EQ(result.exitStatus, 255);
}

struct ChoiceCase {
  const char* title;
  Environment env;
  std::string out;
  int status;
};

class DeviceChoiceOverrides : public ::testing::TestWithParam<ChoiceCase> {};

// The probe starts from platform 1 and CL_DEVICE_TYPE_CPU, so a row without variables prints
// "platform=1 type=2", and each variable must replace its own part and leave the other alone.
TEST_P(DeviceChoiceOverrides, ReplaceTheConstants) {
  ProcessResult result = Probe({"choice"}, GetParam().env);
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.exitStatus, GetParam().status);
}

// Ends before the refused value: a row appends that value in quotes and the line break.
const std::string kBadType =
    "Error: OCLBENCH_DEVICE_TYPE must be one of cpu, gpu, accelerator, default, all, not ";

// The type numbers are OpenCL's device type bits: default 1, cpu 2, gpu 4, accelerator 8, and all
// 32 bits set for "all". Type names must match in case, so "CPU" is refused. A variable set to an
// empty string counts as set and is refused, not skipped. The probe doesn't print the device
// index, so OCLBENCH_DEVICE appears here only with values that end the process.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceChoiceOverrides,
    ::testing::Values(
        ChoiceCase{"None", {}, "platform=1 type=2\n", 0},
        ChoiceCase{"Platform", {{"OCLBENCH_PLATFORM", "0"}}, "platform=0 type=2\n", 0},
        ChoiceCase{"Gpu", {{"OCLBENCH_DEVICE_TYPE", "gpu"}}, "platform=1 type=4\n", 0},
        ChoiceCase{
            "Accelerator", {{"OCLBENCH_DEVICE_TYPE", "accelerator"}}, "platform=1 type=8\n", 0},
        ChoiceCase{"Default", {{"OCLBENCH_DEVICE_TYPE", "default"}}, "platform=1 type=1\n", 0},
        ChoiceCase{"All",
                   {{"OCLBENCH_DEVICE_TYPE", "all"}, {"OCLBENCH_PLATFORM", "3"}},
                   "platform=3 type=4294967295\n",
                   0},
        ChoiceCase{"PlatformNotANumber",
                   {{"OCLBENCH_PLATFORM", "one"}},
                   "Error: OCLBENCH_PLATFORM must be a platform index (0, 1, ...), not 'one'\n",
                   255},
        ChoiceCase{"PlatformNegative",
                   {{"OCLBENCH_PLATFORM", "-1"}},
                   "Error: OCLBENCH_PLATFORM must be a platform index (0, 1, ...), not '-1'\n",
                   255},
        ChoiceCase{"PlatformEmpty",
                   {{"OCLBENCH_PLATFORM", ""}},
                   "Error: OCLBENCH_PLATFORM must be a platform index (0, 1, ...), not ''\n",
                   255},
        ChoiceCase{
            "PlatformTooLarge",
            {{"OCLBENCH_PLATFORM", "4294967296"}},
            "Error: OCLBENCH_PLATFORM must be a platform index (0, 1, ...), not '4294967296'\n",
            255},
        ChoiceCase{"TypeUnknown", {{"OCLBENCH_DEVICE_TYPE", "CPU"}}, kBadType + "'CPU'\n", 255},
        ChoiceCase{"DeviceNotANumber",
                   {{"OCLBENCH_DEVICE", "second"}},
                   "Error: OCLBENCH_DEVICE must be a device index (0, 1, ...), not 'second'\n",
                   255},
        ChoiceCase{"DeviceEmpty",
                   {{"OCLBENCH_DEVICE", ""}},
                   "Error: OCLBENCH_DEVICE must be a device index (0, 1, ...), not ''\n",
                   255}),
    [](const ::testing::TestParamInfo<ChoiceCase>& testInfo) {
      return std::string(testInfo.param.title);
    });

struct ReadSourcesCase {
  const char* title;
  // When false, nothing is written at the path, and content plays no part.
  bool create;
  std::string content;
  std::string out;  // %s stands for the file's path
};

class ReadSourcesFile : public ::testing::TestWithParam<ReadSourcesCase> {};

TEST_P(ReadSourcesFile, ReadsOrRefuses) {
  const ReadSourcesCase& c = GetParam();
  ScratchDir dir;
  std::string path = dir.File("kernel.cl");
  if (c.create) WriteFile(path, c.content);
  std::string expected = c.out;
  // Replaces every %s, searching from the front again after each one, so the path itself must not
  // contain %s or the loop would not end.
  for (size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, path);
  ProcessResult result = Probe({"readsources", path});
  EXPECT_EQ(result.out, expected);
  // A file that can't be read does not end the process: ReadSources gives back null, the probe
  // prints "null" and still ends with 0.
  EXPECT_EQ(result.exitStatus, 0);
}

// The seven bytes of "abc\ndef" count the line break as one. The brackets the probe prints around
// the text show that it stops right after the content. An empty file is refused like one whose
// size can't be found.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSourcesFile,
    ::testing::Values(
        ReadSourcesCase{"Whole", true, "abc\ndef",
                        "Reading file '%s' (size 7 bytes)\ntext=[abc\ndef]\n"},
        ReadSourcesCase{"Missing", false, "", "ERROR: Failed to open file '%s'\nnull\n"},
        ReadSourcesCase{"Empty", true, "", "ERROR: Failed to check position on file '%s'\nnull\n"}),
    [](const ::testing::TestParamInfo<ReadSourcesCase>& testInfo) {
      return std::string(testInfo.param.title);
    });

TEST(ReadSources, DirectoryIsRefused) {
  ScratchDir dir;
  ProcessResult result = Probe({"readsources", dir.path()});
  // Opening a directory for reading may succeed on some systems and fail only at a later step, so
  // any message with this beginning will do. Calling rfind with position 0 tests only the start of
  // the string.
  EXPECT_EQ(result.out.rfind("ERROR: Failed to ", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("null\n"), std::string::npos);
}

}  // namespace
