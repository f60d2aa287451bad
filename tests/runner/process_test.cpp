/*
 * Real children are started through RunChild, mostly as /bin/sh scripts, and their end, output and
 * peak memory are compared with each row; FindExecutable is checked separately against path lists.
 * The scripts rely on the usual system tools under /usr/bin and /bin. A child ended by a signal is
 * reported with exit status -1, one that ended by itself with signal 0.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include "scratch_dir.hpp"

namespace {

struct ChildCase {
  const char* title;
  std::string script;  // for /bin/sh -c
  double timeout;
  int exitStatus;
  int signal;
  bool timedOut;
  std::string out;
  std::string err;
};

class Children : public ::testing::TestWithParam<ChildCase> {};

TEST_P(Children, EndOutputAndResourcesAreReported) {
  const ChildCase& c = GetParam();
  ScratchDir dir;
  // The environment is given in full: HOME is left out, so the script prints its fallback, and
  // PATH lets the shell find head, tr and sleep.
  ChildSpec spec{
      "/bin/sh", {"-c", c.script}, {"WORD=bar", "PATH=/usr/bin:/bin"}, dir.path(), c.timeout};
  ChildResult result = RunChild(spec);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(result.signal, c.signal);
  EXPECT_EQ(result.timedOut, c.timedOut);
  std::string out = c.out;
  // DIR stands for the scratch directory, whose path is known only at run time.
  if (out == "DIR\n") out = dir.path() + "\n";
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_GT(result.peakRssBytes, 0);
}

// 300000 bytes exceed the 65536 a Linux pipe holds by default, so the output must be read while
// the child runs, or both sides would wait for each other.
INSTANTIATE_TEST_SUITE_P(
    Scripts, Children,
    ::testing::Values(ChildCase{"ExitStatusAndBothStreams", "echo out; echo err >&2; exit 3", 30, 3,
                                0, false, "out\n", "err\n"},
                      ChildCase{"OnlyTheGivenEnvironment", "echo $WORD ${HOME:-no home}", 30, 0, 0,
                                false, "bar no home\n", ""},
                      ChildCase{"WorkingDirectory", "pwd", 30, 0, 0, false, "DIR\n", ""},
                      ChildCase{"Signal", "kill -SEGV $$", 30, -1, 11, false, "", ""},
                      ChildCase{"OutputLargerThanAPipe", "head -c 300000 /dev/zero | tr '\\0' x",
                                30, 0, 0, false, std::string(300000, 'x'), ""},
                      // The shell's own child holds the pipes too: the whole group goes.
                      ChildCase{"TimeoutKillsTheGroup", "echo started; sleep 30 & wait", 0.3, -1, 9,
                                true, "started\n", ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

TEST(Children, MissingProgramIsNotStarted) {
  ChildResult result = RunChild({"/nonexistent/program", {}, {}, "", 30});
  EXPECT_FALSE(result.started);
}

struct LookupCase {
  const char* title;
  std::string name;
  std::string pathList;
  std::string found;
};

class ExecutableLookup : public ::testing::TestWithParam<LookupCase> {};

// A name with a slash comes back unchanged even if nothing is there; a failed search gives an
// empty string.
TEST_P(ExecutableLookup, FollowsThePathList) {
  EXPECT_EQ(FindExecutable(GetParam().name, GetParam().pathList), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExecutableLookup,
    ::testing::Values(LookupCase{"FirstDirectoryWithIt", "sh", "/nonexistent:/bin:/usr/bin",
                                 "/bin/sh"},
                      LookupCase{"APathAsItIs", "/nonexistent/sh", "/bin", "/nonexistent/sh"},
                      LookupCase{"NotThere", "no-such-program", "/bin:/usr/bin", ""},
                      // /etc/passwd is a file but not an executable one.
                      LookupCase{"NotExecutable", "passwd", "/etc:/nonexistent", ""},
                      LookupCase{"EmptyPathList", "sh", "", ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

}  // namespace
