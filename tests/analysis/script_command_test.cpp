// Running a script beside an executable: its exit status comes back, and a
// name that is not a plain file name or a missing script is refused with 2.
#include <gtest/gtest.h>

#include "ScriptCommand.hpp"
#include "scratch_dir.hpp"

namespace {

struct ScriptCase {
  const char* name;
  std::string script;
  std::string text;  // written as the script when script is a plain name
  std::vector<std::string> args;
  int status;
};

class ScriptCommand : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptCommand, ReturnsTheScriptsStatus) {
  ScratchDir dir;
  const ScriptCase& c = GetParam();
  if (!c.text.empty()) WriteFile(dir.File(c.script), c.text);
  EXPECT_EQ(RunScriptIn(dir.path(), c.script, c.args), c.status);
}

// The arguments reach the script unchanged, one by one, with no shell between.
const char* kExitWithArgumentCount =
    "import sys\nsys.exit(len(sys.argv) - 1 if sys.argv[1:] == ['a b', '$(x)', ';'] else 9)\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptCommand,
    ::testing::Values(ScriptCase{"Success", "ok.py", "import sys\nsys.exit(0)\n", {}, 0},
                      ScriptCase{"ExitStatus", "one.py", "import sys\nsys.exit(1)\n", {}, 1},
                      ScriptCase{
                          "Arguments", "args.py", kExitWithArgumentCount, {"a b", "$(x)", ";"}, 3},
                      ScriptCase{"Missing", "absent.py", "", {}, 2},
                      ScriptCase{"PathNotName", "../ok.py", "", {}, 2},
                      ScriptCase{"Empty", "", "", {}, 2}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ScriptCommand, FindsTheExecutablesDirectory) {
  EXPECT_EQ(ExecutableDirectory(), OCLBENCH_TEST_EXECUTABLE_DIR);
}

}  // namespace
