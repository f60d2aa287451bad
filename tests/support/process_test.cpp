// The test support's child processes: how their end is read and told.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "process.hpp"

namespace {

// One script for /bin/sh and the ending expected of it. For a death by a signal exitStatus is -1,
// the value ProcessResult starts with.
struct EndingCase {
  const char* title;
  const char* script;
  int exitStatus;
  int signal;
  const char* description;
};

class ChildEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ChildEnding, IsReadAndNamed) {
  const EndingCase& c = GetParam();
  ::testing::internal::CaptureStderr();
  // In the scripts, $$ is the shell's own process id, so the signal ends the very process that
  // RunProcess waits for.
  ProcessResult result = RunProcess({"/bin/sh", {"-c", c.script}, {}, ""});
  std::string note = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(result.signal, c.signal);
  EXPECT_EQ(DescribeEnding(result), c.description);
  // Only a death by a signal is told on the test's standard error.
  EXPECT_EQ(note, c.signal ? std::string("/bin/sh ended by ") + c.description + "\n" : "");
}

// 255 is the largest exit status there is, and it must stay distinct from the -1 of a signal.
INSTANTIATE_TEST_SUITE_P(
    Children, ChildEnding,
    ::testing::Values(EndingCase{"Exit", "exit 255", 255, 0, "exit status 255"},
                      EndingCase{"Segfault", "kill -SEGV $$", -1, SIGSEGV,
                                 "signal SIGSEGV (Segmentation fault)"},
                      EndingCase{"Abort", "kill -ABRT $$", -1, SIGABRT, "signal SIGABRT (Aborted)"},
                      EndingCase{"Kill", "kill -KILL $$", -1, SIGKILL, "signal SIGKILL (Killed)"}),
    [](const ::testing::TestParamInfo<EndingCase>& testInfo) {
      // The title becomes part of the test's name, so it must be unique and free of spaces.
      return std::string(testInfo.param.title);
    });

}  // namespace
