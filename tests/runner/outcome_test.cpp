/*
 * Hand-built child results and output texts go through ReadOutcome and ReadVerification, and the
 * fields of the answer are compared; no program is started. Exited makes a child that ended by
 * itself, and Signalled and TimedOut turn such a result into the two forced ends. The first table
 * maps a child's end and output to a status, a reason, an error line and times, the second maps a
 * $Verify line to a verdict. A row's title becomes its test's name, so titles are unique within a
 * table and hold no spaces.
 */
#include "outcome.hpp"

#include <gtest/gtest.h>

namespace {

// Each prefix runs up to the number itself. The NoTimeLine row prints the first one with nothing
// after it, which counts as no time at all.
const std::vector<std::string> kPrefixes = {"$Time ", "Elapsed time="};

ChildResult Exited(int status, std::string out, std::string err = "") {
  ChildResult child;
  child.started = true;
  child.exitStatus = status;
  child.out = std::move(out);
  child.err = std::move(err);
  return child;
}

struct OutcomeCase {
  const char* title;
  ChildResult child;
  std::string status;
  std::string reason;
  std::string errorLine;
  // Stays 0 where no time line was read, while a missing kernel time is an empty optional.
  double seconds;
  std::optional<double> kernel;
};

class RunOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(RunOutcomes, ReadStatusTimesAndErrorLine) {
  const OutcomeCase& c = GetParam();
  RunOutcome outcome = ReadOutcome(c.child, kPrefixes, 2.5);
  EXPECT_EQ(StatusName(outcome.status), c.status);
  EXPECT_EQ(outcome.reason, c.reason);
  EXPECT_EQ(outcome.errorLine, c.errorLine);
  EXPECT_DOUBLE_EQ(outcome.programSeconds, c.seconds);
  EXPECT_EQ(outcome.kernelSeconds, c.kernel);
}

ChildResult Signalled() {
  ChildResult child = Exited(-1, "$Devicename x\n", "Segmentation fault\n");
  child.signal = 11;
  return child;
}

// A child killed at the limit also carries signal 9. Its row expects a timeout, not an error ended
// by signal 9, so timedOut has to outrank the signal.
ChildResult TimedOut() {
  ChildResult child = Exited(-1, "Benchmarking....\n");
  child.signal = 9;
  child.timedOut = true;
  return child;
}

// The choice of the error line has the most cases. Empty lines at the end of the output are passed
// over, and a line that tells of a failure is preferred to later output such as "Cleaning up". A
// failure on stderr beats progress dots on stdout, but notes of the OpenCL runtimes on stderr do
// not.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunOutcomes,
    ::testing::Values(
        OutcomeCase{"TimeLine", Exited(0, "$Devicename d\n$Time 0.0125\n"), "ok", "", "", 0.0125,
                    std::nullopt},
        OutcomeCase{"SecondPrefixAndKernelTime", Exited(0, "Elapsed time=0.5\n$KernelTime 0.25\n"),
                    "ok", "", "", 0.5, 0.25},
        OutcomeCase{"FirstTimeLineCounts", Exited(0, "$Time 1\n$Time 2\n"), "ok", "", "", 1,
                    std::nullopt},
        OutcomeCase{"ExitStatusAndLastStdoutLine",
                    Exited(255, "$Devicename d\nError: Failure clBuildProgram: -11\n\n"), "error",
                    "exit status 255", "Error: Failure clBuildProgram: -11", 0, std::nullopt},
        OutcomeCase{"StderrWhenStdoutIsEmpty", Exited(1, "", "terminate called\nAborted\n"),
                    "error", "exit status 1", "Aborted", 0, std::nullopt},
        OutcomeCase{"NoTimeLine", Exited(0, "$Devicename d\n$Time \n"), "error", "no time line",
                    "$Time ", 0, std::nullopt},
        OutcomeCase{"Signal", Signalled(), "error", "ended by signal 11 (Segmentation fault)",
                    "Segmentation fault", 0, std::nullopt},
        // The array library's programs write a failure to stderr, after their progress dots.
        OutcomeCase{"LibraryFailureOnStderr",
                    Exited(255, "size(A)=[16,16]\nBenchmarking........\n",
                           "OpenCL call clFinish failed with status -36\n"
                           "[2026-12-22 06:00:00.000000000]POCL: in fn pocl_exit at line 12:\n"),
                    "error", "exit status 255", "OpenCL call clFinish failed with status -36", 0,
                    std::nullopt},
        OutcomeCase{
            "ErrorLineBeforeLaterOutput",
            Exited(1, "Error: Failure clCreateBuffer: -4\nCleaning up\n", "Oclgrind - 1 error\n"),
            "error", "exit status 1", "Error: Failure clCreateBuffer: -4", 0, std::nullopt},
        OutcomeCase{"OnlyRuntimeNoiseOnStderr",
                    Exited(1, "Benchmarking....\n", "pocl warning: something\nOclgrind: note\n"),
                    "error", "exit status 1", "Benchmarking....", 0, std::nullopt},
        OutcomeCase{"Timeout", TimedOut(), "timeout", "killed after the time limit of 2.5 s",
                    "Benchmarking....", 0, std::nullopt}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

struct VerifyCase {
  const char* title;
  std::string out;
  std::string status;
  std::optional<double> maxAbs;
  std::optional<double> maxRel;
  // The whole $Verify line on a failure, not only the part after FAILED.
  std::string message;
};

class VerifyLines : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyLines, GiveTheCaseVerification) {
  const VerifyCase& c = GetParam();
  // Output without a $Verify line counts as failed, so a program that skips its check cannot pass.
  Verification v = ReadVerification(c.out);
  EXPECT_EQ(v.status, c.status);
  EXPECT_EQ(v.maxAbsErr, c.maxAbs);
  EXPECT_EQ(v.maxRelErr, c.maxRel);
  EXPECT_EQ(v.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, VerifyLines,
    ::testing::Values(
        VerifyCase{"Ok", "$Time 0.1\n$Verify ok max_abs_err=1.5e-06 max_rel_err=2e-05\n", "ok",
                   1.5e-06, 2e-05, ""},
        VerifyCase{"Failed", "$Time 0.1\n$Verify FAILED index 7: expected 1.5 got 0\n", "failed",
                   std::nullopt, std::nullopt, "$Verify FAILED index 7: expected 1.5 got 0"},
        VerifyCase{"Missing", "$Time 0.1\n", "failed", std::nullopt, std::nullopt,
                   "no $Verify line"}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

}  // namespace
