/*
 * Checks how a sweep text such as "oclNBody:n=1024..16384:x2" turns into benchmark cases.
 * ParseSweep reads the text, SweepSizes lists its sizes, RefusalOf turns down sizes a program
 * cannot run, and ApplySweeps combines these steps on the selected rows. Expected rows rely on the
 * suite's own default arguments, so changing those defaults changes the results here.
 */
#include "sweep.hpp"

#include <gtest/gtest.h>

namespace {

struct SizesCase {
  const char* title;
  const char* text;
  std::vector<long> sizes;
};

class SweepSizesOf : public ::testing::TestWithParam<SizesCase> {};

// The end is inclusive but need not be hit: 16..100 by x3 gives 16 and 48, as 144 is past 100,
// while 2..8 by +3 ends exactly on 8.
TEST_P(SweepSizesOf, RunFromTheFirstSizeToTheLastWithin) {
  EXPECT_EQ(SweepSizes(ParseSweep(GetParam().text)), GetParam().sizes);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SweepSizesOf,
    ::testing::Values(
        SizesCase{"Doubling", "oclNBody:n=1024..16384:x2", {1024, 2048, 4096, 8192, 16384}},
        SizesCase{"LastBeyondTheEnd", "oclNBody:n=16..100:x3", {16, 48}},
        SizesCase{"Adding", "oclLaplace:k=2..8:+3", {2, 5, 8}},
        SizesCase{"OneSize", "oclKNearest:k=4..4:x2", {4}}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

TEST(Sweep, TooManySizesAreRefused) {
  // The refusal comes from parsing, before a list of 100000 sizes is used.
  EXPECT_THROW(ParseSweep("oclNBody:n=1..100000:+1"), UsageError);
}

struct RefusalCase {
  const char* program;
  const char* letter;
  long size;
  bool refused;
};

class SizeRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SizeRefusal, FollowsTheWorkGroupSize) {
  const RefusalCase& c = GetParam();
  // Anchored at both ends, so a program whose name merely contains this one is not picked. at(0)
  // throws if nothing matches.
  CaseRow row = SelectCases(std::string("^") + c.program + "$", {}).at(0);
  EXPECT_EQ(!RefusalOf(row, c.letter, c.size).empty(), c.refused);
}

// With groups of 16, oclNBody's 48 makes three and passes, while 1000 makes 62.5 and is refused.
// The k rows show that the rule depends on the letter: oclLaplace takes a k of 3.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeRefusal,
                         ::testing::Values(RefusalCase{"oclNBody", "n", 1024, false},
                                           RefusalCase{"oclNBody", "n", 1000, true},
                                           RefusalCase{"oclNBody", "n", 48, false},
                                           RefusalCase{"oclLaplace", "n", 768, false},
                                           RefusalCase{"oclLaplace", "n", 1000, true},
                                           RefusalCase{"oclLaplace", "k", 3, false},
                                           RefusalCase{"oclKNearest", "n", 128, true},
                                           RefusalCase{"oclKNearest", "k", 5, false}));

// Flattens rows to "program arguments" text, so one comparison covers both their content and their
// order.
std::vector<std::string> Arguments(const std::vector<CaseRow>& rows) {
  std::vector<std::string> arguments;
  for (const CaseRow& row : rows) arguments.push_back(row.program + " " + row.arguments);
  return arguments;
}

TEST(Sweep, CasesTakeTheProgramsPlaceAndKeepItsOtherOptions) {
  std::vector<CaseRow> selected = SelectCases("^(oclNBody|oclLaplace)$", {});
  SweptCases swept = ApplySweeps(selected, SuiteRows(), {"oclLaplace:n=256..1024:x2"});
  // The sweep replaces oclLaplace's -n and leaves its -k 4; oclNBody, which is not swept, stays
  // unchanged in front.
  EXPECT_EQ(Arguments(swept.rows),
            (std::vector<std::string>{"oclNBody -n 8192", "oclLaplace -n 256 -k 4",
                                      "oclLaplace -n 512 -k 4", "oclLaplace -n 1024 -k 4"}));
  EXPECT_TRUE(swept.skipped.empty());
}

TEST(Sweep, RefusedSizesAreNotesAndAProgramLeftOutIsAdded) {
  // oclNBody is not among the selected rows, so its row is taken from SuiteRows() and its cases
  // follow the selected ones. Of 8, 16, 24 and 32, only the multiples of 16 run.
  SweptCases swept =
      ApplySweeps(SelectCases("^oclLaplace$", {}), SuiteRows(), {"oclNBody:n=8..32:+8"});
  EXPECT_EQ(Arguments(swept.rows), (std::vector<std::string>{"oclLaplace -n 4096 -k 4",
                                                             "oclNBody -n 16", "oclNBody -n 32"}));
  EXPECT_EQ(swept.skipped,
            (std::vector<std::string>{
                "oclNBody -n 8: not a multiple of its work-group size 16, skipped",
                "oclNBody -n 24: not a multiple of its work-group size 16, skipped"}));
}

TEST(Sweep, SeveralSweepsOfOneProgramAddUp) {
  // The sweeps are joined, not crossed: two sizes of n and two of k give four cases, each with the
  // other letter at its default.
  SweptCases swept = ApplySweeps(SelectCases("^oclLaplace$", {}), SuiteRows(),
                                 {"oclLaplace:n=256..512:x2", "oclLaplace:k=2..3:+1"});
  EXPECT_EQ(Arguments(swept.rows),
            (std::vector<std::string>{"oclLaplace -n 256 -k 4", "oclLaplace -n 512 -k 4",
                                      "oclLaplace -n 4096 -k 2", "oclLaplace -n 4096 -k 3"}));
}

}  // namespace
