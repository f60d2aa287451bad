// The comparison behind the "$Verify " line: errors against the reference's
// magnitude, the first failing entry, and the line it gives.
#include "verification.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct CompareCase {
  const char* title;
  std::vector<double> expected;
  std::vector<float> got;
  double tolerance;
  bool ok;
  // Read only where ok is false; passing rows hold 0 as a filler.
  size_t firstIndex;  // of the failure
  // A NaN entry adds nothing here, so NotANumberFails expects 0 for both errors although it fails.
  double maxAbsErr;   // over the numbers
  // The largest error over the largest absolute expected value, taken over the whole array and not
  // just up to the first failure. In FirstOfTwoFailures entry 1 fails first with 1 / 8 = 0.125,
  // yet the maximum is entry 2's 2 / 8 = 0.25.
  double maxRelErr;
};

class Compare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(Compare, MeasuresErrorsAndFindsTheFirstFailure) {
  const CompareCase& c = GetParam();
  Comparison result =
      CompareArrays(c.expected.data(), c.got.data(), c.expected.size(), c.tolerance);
  EXPECT_EQ(result.ok, c.ok);
  EXPECT_DOUBLE_EQ(result.maxAbsErr, c.maxAbsErr);
  EXPECT_DOUBLE_EQ(result.maxRelErr, c.maxRelErr);
  if (!c.ok) {
    EXPECT_EQ(result.firstIndex, c.firstIndex);
    EXPECT_EQ(result.expected, c.expected[c.firstIndex]);
    double got = c.got[c.firstIndex];
    // NaN never equals itself, so a NaN result needs the second test to match.
    EXPECT_TRUE(result.got == got || (std::isnan(result.got) && std::isnan(got))) << result.got;
  }
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// AtTheToleranceIsOk pins the boundary: 1 / 4 equals the tolerance 0.25 and still passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Compare,
    ::testing::Values(
        CompareCase{"Equal", {1, -2, 4}, {1, -2, 4}, 0, true, 0, 0, 0},
        // A small value off by 0.5 is 0.5 / 8 of the magnitude, not 50 %.
        CompareCase{"RelativeToTheMagnitude", {1, -8, 2}, {1.5f, -8, 2}, 0.1, true, 0, 0.5, 0.0625},
        CompareCase{"FirstOfTwoFailures", {8, 1, 2}, {8, 2, 4}, 0.1, false, 1, 2, 0.25},
        CompareCase{"AtTheToleranceIsOk", {4, 2}, {4, 3}, 0.25, true, 0, 1, 0.25},
        CompareCase{"NotANumberFails", {1, 2}, {1, kNaN}, 1, false, 1, 0, 0},
        // An all-zero reference has no magnitude: the error itself counts.
        CompareCase{"ZeroReferenceCountsTheError", {0, 0}, {0, 0.5f}, 0.1, false, 1, 0.5, 0.5},
        CompareCase{"Empty", {}, {}, 0, true, 0, 0, 0}),
    [](const ::testing::TestParamInfo<CompareCase>& testInfo) {
      // The title becomes part of the test's name, so it must be unique and hold no blanks or
      // punctuation.
      return std::string(testInfo.param.title);
    });

TEST(VerifyLine, OkCarriesBothErrors) {
  Comparison ok;
  ok.maxAbsErr = 0.25;
  ok.maxRelErr = 1.5e-7;
  EXPECT_EQ(VerifyLine(ok, "unused"), "$Verify ok max_abs_err=0.25 max_rel_err=1.5e-07");
}

TEST(VerifyLine, FailureNamesTheEntryAndBothValues) {
  // The temporary vectors live until the end of this statement, long enough for the call. The
  // error 2.5 / 5 = 0.5 exceeds 0.01 at index 1.
  Comparison failed =
      CompareArrays(std::vector<double>{3, 5}.data(), std::vector<double>{3, 7.5}.data(), 2, 0.01);
  EXPECT_EQ(VerifyLine(failed, "entry (0, 1)"), "$Verify FAILED entry (0, 1) expected 5 got 7.5");
}

// The second argument is the row length: 13 = 2 * 5 + 3 gives row 2, column 3.
TEST(VerifyLine, MatrixEntryIsRowThenColumn) {
  EXPECT_EQ(MatrixEntryText(0, 5), "entry (0, 0)");
  EXPECT_EQ(MatrixEntryText(13, 5), "entry (2, 3)");
}

TEST(VerificationRequested, OnlyOneTurnsItOn) {
  struct Value {
    const char* text;
    bool on;
  };
  for (Value v : {Value{"1", true}, Value{"0", false}, Value{"", false}, Value{"11", false},
                  Value{"yes", false}}) {
    // The final 1 overwrites the previous round's value. The loop passes only if the variable is
    // read anew on each call.
    setenv("OCLBENCH_VERIFY", v.text, 1);
    EXPECT_EQ(VerificationRequested(), v.on) << "'" << v.text << "'";
  }
  // Covers the unset variable and keeps the setting from reaching later tests in this process.
  unsetenv("OCLBENCH_VERIFY");
  EXPECT_FALSE(VerificationRequested());
}

}  // namespace
