/*
 * Checks how a suite row turns into a result name, argument pairs and device variables, how a
 * filter and overrides select rows, and how the suite's tables are held consistent with each
 * other. Naming, selection errors and table faults are parameterized: a struct holds one case and
 * its title becomes the end of the test's name. Tests that alter rows work on copies, so the
 * suite's own tables stay as they are.
 */
#include "cases.hpp"

#include <gtest/gtest.h>

#include "suite_check.hpp"

namespace {

// The same text fills the first two fields and the last two stay empty, which is enough for naming
// and device variables.
CaseRow Row(const std::string& program, const std::string& arguments) {
  return {program, program, arguments, DeviceHandoff::PlatformAndType, {}, {}};
}

struct NameCase {
  const char* title;
  std::string program;
  std::string arguments;
  std::string name;
  // A vector rather than a map, so the comparison also checks that the options keep their order.
  std::vector<std::pair<std::string, std::string>> pairs;
};

class CaseNames : public ::testing::TestWithParam<NameCase> {};

// The name is the program, one part per option, then the device: "-n 8192" on dev-1 gives
// oclNBody/n:8192/device:dev-1. The pairs come from the same argument string without the device.
TEST_P(CaseNames, EncodeArgumentsInOrder) {
  const NameCase& c = GetParam();
  EXPECT_EQ(CaseName(Row(c.program, c.arguments), "dev-1"), c.name);
  EXPECT_EQ(ArgumentPairs(c.arguments), c.pairs);
}

// The titles become test names, so they must be unique and free of spaces and punctuation. The
// double space in "-n 4096  -k 4" must not produce an empty part. A word after an option is its
// value, so "-v file" gives v:file, while "-a -b" gives two options with empty values and no colon
// in the name.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CaseNames,
    ::testing::Values(
        NameCase{
            "OneOption", "oclNBody", "-n 8192", "oclNBody/n:8192/device:dev-1", {{"n", "8192"}}},
        NameCase{"TwoOptions",
                 "oclLaplace",
                 "-n 4096  -k 4",
                 "oclLaplace/n:4096/k:4/device:dev-1",
                 {{"n", "4096"}, {"k", "4"}}},
        NameCase{"NoArguments", "gforNBody", "", "gforNBody/device:dev-1", {}},
        NameCase{"FlagAndWord", "p", "-v file", "p/v:file/device:dev-1", {{"v", "file"}}},
        NameCase{"FlagsWithoutValues", "p", "-a -b", "p/a/b/device:dev-1", {{"a", ""}, {"b", ""}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

TEST(Cases, SuiteHasEachProgramOnceWithItsTimeLine) {
  std::set<std::string> programs;
  for (const CaseRow& row : SuiteRows()) {
    // insert() reports false for a program already in the set, so a duplicate row fails here.
    EXPECT_TRUE(programs.insert(row.program).second) << row.program;
    EXPECT_FALSE(row.timePrefixes.empty()) << row.program;
  }
  // Runs after the loop above because it needs the complete set of programs.
  for (const RatioRow& ratio : RatioRows()) {
    EXPECT_TRUE(programs.count(ratio.numerator)) << ratio.numerator;
    EXPECT_TRUE(programs.count(ratio.denominator)) << ratio.denominator;
  }
}

// An override replaces the whole argument string of its program: oclNBody gets "-n 256", while
// oclLaplace keeps the suite's default. That default is spelled out here, so changing it in the
// suite means changing it here too.
TEST(Cases, FilterAndOverridesChooseRows) {
  std::vector<CaseRow> rows = SelectCases("^ocl(NBody|Laplace)$", {"oclNBody=-n 256"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].program, "oclNBody");
  EXPECT_EQ(rows[0].arguments, "-n 256");
  EXPECT_EQ(rows[1].program, "oclLaplace");
  EXPECT_EQ(rows[1].arguments, "-n 4096 -k 4");
  // An override of a program the filter leaves out is no error.
  EXPECT_EQ(SelectCases("gforGemv", {"oclNBody=-n 16"}).size(), 1u);
}

struct SelectionError {
  const char* title;
  std::string filter;
  std::vector<std::string> args;
  std::string message;
};

class CaseSelectionErrors : public ::testing::TestWithParam<SelectionError> {};

TEST_P(CaseSelectionErrors, NameWhatWasWrong) {
  const SelectionError& c = GetParam();
  try {
    SelectCases(c.filter, c.args);
    // Reached only when nothing was thrown. An exception of another type is not caught below and
    // fails the test as well.
    FAIL() << "no error";
  } catch (const UsageError& e) {
    EXPECT_EQ(e.what(), c.message);
  }
}

// The unknown program is an error even though the filter matches everything, whereas an override
// for a known program that the filter leaves out is accepted.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CaseSelectionErrors,
    ::testing::Values(
        SelectionError{"NoMatch", "nosuch", {}, "--filter: no program matches 'nosuch'"},
        SelectionError{"UnknownProgram",
                       ".*",
                       {"nosuch=-n 1"},
                       "--args: no program named 'nosuch' in the suite"},
        SelectionError{
            "NoEquals", ".*", {"oclNBody"}, "--args: expected program=arguments, not 'oclNBody'"}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

// The unclosed group makes the expression invalid, and that must surface as the same exception
// type as the other selection errors.
TEST(Cases, BadExpressionIsAUsageError) { EXPECT_THROW(SelectCases("(", {}), UsageError); }

TEST(Cases, DeviceVariablesFollowTheHandoff) {
  Device device;
  // The three indices differ on purpose, so using the wrong one shows up in the result.
  device.index = 3;
  device.platformIndex = 1;
  device.indexInPlatformType = 2;
  device.typeName = "gpu";
  CaseRow row = Row("p", "");
  using Variables = std::map<std::string, std::string>;
  EXPECT_EQ(DeviceVariables(row, device), (Variables{{"OCLBENCH_PLATFORM", "1"},
                                                     {"OCLBENCH_DEVICE_TYPE", "gpu"},
                                                     {"OCLBENCH_DEVICE", "2"}}));
  // The flat handoff passes only the overall index, 3. Whole maps are compared, so a platform or
  // type variable left in would fail.
  row.handoff = DeviceHandoff::FlatIndex;
  EXPECT_EQ(DeviceVariables(row, device), (Variables{{"AF_OPENCL_DEFAULT_DEVICE", "3"}}));
}

struct SuiteFault {
  const char* title;
  // A plain function pointer, so the lambdas below cannot capture anything.
  void (*spoil)(std::vector<CaseRow>&, std::vector<RatioRow>&);
  std::string message;
};

class SuiteTables : public ::testing::TestWithParam<SuiteFault> {};

// The real tables agree; each spoilt copy names what it lost.
TEST_P(SuiteTables, NameTheirFirstUnknownProgram) {
  // The unaltered tables must pass first; otherwise a message below could stem from a fault that
  // was already there.
  EXPECT_NO_THROW(CheckSuite(SuiteRows(), TargetRows()));
  std::vector<CaseRow> rows = SuiteRows();
  std::vector<RatioRow> targets = TargetRows();
  GetParam().spoil(rows, targets);
  try {
    CheckSuite(rows, targets);
    ADD_FAILURE() << "no fault found";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(e.what(), "the suite's tables: " + GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SuiteTables,
    ::testing::Values(SuiteFault{"MisspeltTarget",
                                 [](std::vector<CaseRow>&, std::vector<RatioRow>& targets) {
                                   // Differs from oclNBody only in the case of one letter, so this
                                   // also shows that names are matched case-sensitively.
                                   targets[0].denominator = "oclNbody";
                                 },
                                 "a target row names 'oclNbody', no program of the suite"},
                      SuiteFault{"ProgramWithoutWorkModel",
                                 [](std::vector<CaseRow>& rows, std::vector<RatioRow>&) {
                                   rows[0].program = "oclNbody";
                                 },
                                 "oclNbody has no work model"},
                      SuiteFault{"NeedsOfAProgramNotInTheSuite",
                                 [](std::vector<CaseRow>& rows, std::vector<RatioRow>&) {
                                   // Depends on the suite's order: with another program at index
                                   // 1, the message would name something else.
                                   rows.erase(rows.begin() + 1);  // oclLaplace
                                 },
                                 "the device needs name 'oclLaplace', no program of the suite"},
                      SuiteFault{"SizeRuleOfAnotherOption",
                                 [](std::vector<CaseRow>& rows, std::vector<RatioRow>&) {
                                   // Needs oclNBody as the first row, with at least one size rule.
                                   rows[0].sizeRules[0].letter = "m";
                                 },
                                 "oclNBody has a size rule for -m, not one of its options"}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

}  // namespace
