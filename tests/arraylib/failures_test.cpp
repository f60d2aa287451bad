// The library's OpenCL failure paths end cleanly: each is run in a child
// with one call made to fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_run.hpp"

namespace {

// Runs the probe in a child process, so a crash or an injected fault cannot disturb the test
// process. The child's environment merges the PoCL-only platform settings with the fault: the
// function to fail, which call of it, and the status it returns.
ProcessResult RunProbe(const std::string& scenario, const Fault& fault) {
  return RunProcess(ProcessSpec{ARRAYLIB_FAILURE_PROBE,
                                {scenario},
                                Merge(PlatformEnv(Platforms::PoclOnly), FaultEnv(fault)),
                                ""});
}

TEST(ArraylibFailures, FailedHostReadFreesItsBlock) {
  ProcessResult run = RunProbe("read", Fault{"clEnqueueReadBuffer", 2, -5});
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "Device memory exhausted: clEnqueueReadBuffer failed with status -5");
  long long block = 0, held = 0;
  ASSERT_EQ(std::sscanf(lines[1].c_str(), "block %lld bytes, still held %lld bytes", &block, &held),
            2)
      << lines[1];
  // The block is 4194304 * 4 = 16777216 bytes, so less than 8388608 may still be held. The margin
  // allows for small allocations such as the exception's text.
  EXPECT_LT(held, block / 2) << lines[1];
}

TEST(ArraylibFailures, FailedQueueLeavesTheLibraryUsable) {
  struct Case {
    const char* function;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"clCreateCommandQueue", "OpenCL call clCreateCommandQueue failed with status -6"},
      {"clCreateContext", "OpenCL call clCreateContext failed with status -6"},
  };
  for (const Case& c : cases) {
    ProcessResult run = RunProbe("queue", Fault{c.function, 1, -6});
    ASSERT_EQ(run.exitStatus, 0) << c.function << ": " << run.out << run.err;
    // The probe catches both attempts' exceptions and exits with 0, so only its output tells them
    // apart. The retry gives 2 * 3 = 6 three times.
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{std::string("attempt 1: ") + c.message,
                                                        "attempt 2: 6 6 6"}))
        << c.function;
  }
}

}  // namespace
