// Command lines and sizes that oclKNearest refuses before it touches OpenCL:
// one line of text and exit status -1, with no platform registered at all.
#include <gtest/gtest.h>

#include "program_run.hpp"

namespace {

// The expected text is the whole standard output with its newline, so anything printed before or
// after the message fails the case.
struct RefusedCase {
  const char* title;
  std::vector<std::string> args;
  std::string out;
};

const std::string kUsage = "Please set -n <x> -m <y> -k <z>\n";

// The caller passes the formula and its factors as text, such as "n * k = 65536 x 65536". The
// product itself is not part of the message.
std::string TooLarge(const std::string& product) {
  return "Error: size too large: " + product + " does not fit in 32 bits\n";
}

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// With no platform registered, a run that got as far as OpenCL would fail there with another
// message, so the exact text also shows that the check came first.
TEST_P(Refused, EndsWithOneLine) {
  ProgramOutcome outcome =
      RunProgram("oclKNearest", {GetParam().args, PlatformEnv(Platforms::None)});
  EXPECT_EQ(outcome.result.out, GetParam().out);
  EXPECT_EQ(outcome.result.exitStatus, 255);
}

// The sizes sit close to the limit where they can: 3 x 1431655766 is 2^32 + 2, 65536 x 65536 is
// exactly 2^32, and 768 x 5592406 is 2^32 + 512. The order of the checks matters too, since the
// message names the first product that fails. For n = k = 65536 the later products are also too
// large, yet n * k must be the one reported. In the last case n * k and 3n * k still fit, so 3n *
// n is what stops it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(RefusedCase{"NoArguments", {}, kUsage},
                      RefusedCase{"OnlyN", {"-n", "256"}, kUsage},
                      RefusedCase{"AllThreeOptions", {"-n", "256", "-m", "4", "-k", "16"}, kUsage},
                      RefusedCase{"MInsteadOfK",
                                  {"-n", "256", "-m", "4"},
                                  "Command line option saved to null pointer. Exiting...\n"},
                      RefusedCase{"NTwiceWithoutK", {"-n", "256", "-n", "512"}, kUsage},
                      RefusedCase{"NotANumber",
                                  {"-n", "many", "-k", "16"},
                                  "Command line option: invalid number: many\n"},
                      RefusedCase{"TestCountTooLarge",
                                  {"-n", "1431655766", "-k", "1"},
                                  TooLarge("3 * n = 3 x 1431655766")},
                      RefusedCase{"TrainingCountTooLarge",
                                  {"-n", "65536", "-k", "65536"},
                                  TooLarge("n * k = 65536 x 65536")},
                      RefusedCase{"TestPatternCountTooLarge",
                                  {"-n", "256", "-k", "5592406"},
                                  TooLarge("3n * k = 768 x 5592406")},
                      RefusedCase{"MatrixCountTooLarge",
                                  {"-n", "40000", "-k", "1"},
                                  TooLarge("3n * n = 120000 x 40000")}),
    [](const ::testing::TestParamInfo<RefusedCase>& testInfo) {
      return std::string(testInfo.param.title);
    });

struct AllocationCase {
  const char* title;
  std::string n, k;
  std::string out;
};

class HostAllocation : public ::testing::TestWithParam<AllocationCase> {};

// Counts that fit in 32 bits, arrays that do not fit in 1 GiB.
TEST_P(HostAllocation, FailureEndsWithOneLine) {
  const AllocationCase& c = GetParam();
  ScratchDir dir;
  // The limit of 1 GiB on the address space makes the allocation fail in the same way on a machine
  // with plenty of memory.
  ProcessResult result = RunWithAddressSpaceLimit(
      {BinPath("oclKNearest"), {"-n", c.n, "-k", c.k}, PlatformEnv(Platforms::None), dir.path()},
      1ull << 30);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.exitStatus, 255);
}

// The training patterns take 1000 x 1000000 x 4 = 4000000000 bytes. With n = 30000 and k = 1 the
// pattern arrays are small, and the matrix is the one to fail: 3 x 30000 x 30000 = 2700000000
// elements fit in 32 bits, but their 10800000000 bytes do not, so the size in bytes must be
// computed in a wider type.
INSTANTIATE_TEST_SUITE_P(
    Arrays, HostAllocation,
    ::testing::Values(
        AllocationCase{
            "TrainingPatterns", "1000", "1000000",
            "Error: cannot allocate 4000000000 bytes of host memory for the training patterns\n"},
        AllocationCase{
            "DistanceMatrix", "30000", "1",
            "Error: cannot allocate 10800000000 bytes of host memory for the distance matrix\n"}),
    [](const ::testing::TestParamInfo<AllocationCase>& testInfo) {
      return std::string(testInfo.param.title);
    });

}  // namespace
