/*
 * Checks the exact text ReportLine prints, newline included, by pointing std::cout at a local
 * string stream for the call. The saved buffer goes back before the check, and must do so before
 * the stream is destroyed, or std::cout would keep a dangling buffer.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "report.hpp"

namespace {

struct ElapsedCase {
  timespec start, end;
  const char* line;
};

class TimeLine : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(TimeLine, HasTheStreamsDefaultForm) {
  std::ostringstream text;
  std::streambuf* saved = std::cout.rdbuf(text.rdbuf());
  ReportLine(kTimeTag, ElapsedSeconds(GetParam().start, GetParam().end));
  std::cout.rdbuf(saved);
  EXPECT_EQ(text.str(), GetParam().line);
}

// The second case borrows from the seconds: 13 - 10 = 3 s and 0 - 500000000 ns give 2.5. The third
// shows rounding to six significant digits.
INSTANTIATE_TEST_SUITE_P(Cases, TimeLine,
                         ::testing::Values(ElapsedCase{{10, 0}, {10, 15000}, "$Time 1.5e-05\n"},
                                           ElapsedCase{{10, 500000000}, {13, 0}, "$Time 2.5\n"},
                                           ElapsedCase{{0, 0}, {0, 1234567}, "$Time 0.00123457\n"},
                                           ElapsedCase{{5, 0}, {17, 0}, "$Time 12\n"}));

TEST(ReportLine, TextValueIsVerbatimWithItsTrailingBlank) {
  std::ostringstream text;
  std::streambuf* saved = std::cout.rdbuf(text.rdbuf());
  ReportLine(kDefinesTag, std::string("-DN=16 "));
  ReportLine(kNumDevTag, 2u);
  std::cout.rdbuf(saved);
  EXPECT_EQ(text.str(), "$Defines -DN=16 \n$numDEV 2\n");
}

}  // namespace
