// The library's OpenCL failure paths end cleanly: each is run in a child
// with one call made to fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_run.hpp"

namespace {

ProcessResult RunProbe(const std::string& scenario, const Environment& env) {
  return RunProcess(ProcessSpec{ARRAYLIB_FAILURE_PROBE, {scenario}, env, ""});
}

ProcessResult RunProbe(const std::string& scenario, const Fault& fault) {
  return RunProbe(scenario, Merge(PlatformEnv(Platforms::PoclOnly), FaultEnv(fault)));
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

// Device work runs on the submission thread: a call that fails there is
// thrown at the caller's next wait, once, and the library goes on working.
TEST(ArraylibFailures, FailedDeviceWorkIsReportedAtTheNextWait) {
  const std::vector<Fault> faults = {
      {"clEnqueueNDRangeKernel", 3, -54},  // a chunk of the replayed loop
      {"clEnqueueWriteBuffer", 2, -54},    // the parameters of a launch
      {"clEnqueueNDRangeKernel", 1, -5},   // the loop's first evaluation
  };
  for (const Fault& f : faults) {
    ProcessResult run = RunProbe("launch", f);
    const std::string what = f.function + " call " + std::to_string(f.call);
    ASSERT_EQ(run.exitStatus, 0) << what << ": " << run.out << run.err;
    const std::string message = (f.status == -5 ? "Device memory exhausted: " : "OpenCL call ") +
                                f.function + " failed with status " + std::to_string(f.status);
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"first wait: " + message,
                                                        "second wait: no error", "after: 6 6 6"}))
        << what;
  }
}

// Work still on its way to the device when main returns ends with the process.
TEST(ArraylibFailures, WorkInFlightAtExitEndsCleanly) {
  for (Platforms platforms : {Platforms::PoclOnly, Platforms::OclgrindOnly}) {
    ProcessResult run = RunProbe("exit", PlatformEnv(platforms));
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{"issued"}) << run.err;
  }
}

}  // namespace
