/*
 * Checks a microsecond clock that keeps just 32 bits: a time is folded into a signed reading, and
 * two readings are subtracted to give an unsigned span. A single reading may be negative and says
 * nothing about the date, so readings are useful in pairs, start first. The tables cover the
 * folding and the subtraction with fixed times, and the last test takes two live readings around a
 * sleep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "FileKernelRuntime.hpp"

namespace {

struct ReadingCase {
  timeval time;
  int32_t micros;
};

class MicrosecondReading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(MicrosecondReading, WrapsInThirtyTwoBits) {
  EXPECT_EQ(MicrosecondsOf(GetParam().time), GetParam().micros);
}

// The reading is the total of microseconds modulo 2^32, taken as signed. 2147 s and 483648 us make
// 2^31, the first value to turn negative. In the last case 1700000000123456 less 395812 x 2^32
// leaves 404759104.
INSTANTIATE_TEST_SUITE_P(Cases, MicrosecondReading,
                         ::testing::Values(ReadingCase{{0, 0}, 0}, ReadingCase{{1, 5}, 1000005},
                                           ReadingCase{{2147, 483647}, INT32_MAX},
                                           ReadingCase{{2147, 483648}, INT32_MIN},
                                           ReadingCase{{4294, 967295}, -1},
                                           ReadingCase{{4294, 967296}, 0},
                                           ReadingCase{{1700000000, 123456}, 404759104}));

struct SpanCase {
  timeval start, end;
  uint32_t micros;
};

class MicrosecondSpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P(MicrosecondSpan, IsRightAcrossTheWrap) {
  int32_t start = MicrosecondsOf(GetParam().start), end = MicrosecondsOf(GetParam().end);
  EXPECT_EQ(MicrosecondsBetween(start, end), GetParam().micros);
}

// In the second case the readings are 2147483000 and -2147483296. Their difference modulo 2^32 is
// 1000, whereas a signed subtraction would overflow.
INSTANTIATE_TEST_SUITE_P(Cases, MicrosecondSpan,
                         ::testing::Values(SpanCase{{10, 100}, {10, 600}, 500},
                                           // across the sign change of the 32-bit reading
                                           SpanCase{{2147, 483000}, {2147, 484000}, 1000},
                                           // across the wrap at 2^32 microseconds
                                           SpanCase{{4294, 967000}, {4294, 967796}, 796},
                                           SpanCase{{1700000000, 999999}, {1700000001, 0}, 1},
                                           // the longest span the clock can tell
                                           SpanCase{{0, 0}, {4294, 967295}, UINT32_MAX}));

// sleep_for waits at least the time asked for, which gives the lower bound. The upper one is wide
// so that a busy machine does not fail the test.
TEST(MicrosecondClock, MeasuresASleep) {
  int32_t start = get_system_time_in_microseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint32_t elapsed = MicrosecondsBetween(start, get_system_time_in_microseconds());
  EXPECT_GE(elapsed, 20000u);
  EXPECT_LT(elapsed, 5000000u);
}

}  // namespace
