// The schedule and the stopping rule on a stand-in program that sleeps: a
// steady case stops once its median's interval is narrow enough, a noisy one
// at --max-repetitions.
#include "schedule.hpp"

#include <gtest/gtest.h>

#include <set>

#include "intervals.hpp"
#include "scratch_dir.hpp"
#include "stats.hpp"

namespace {

PlannedCase Sleeper(const std::string& name, const std::string& arguments) {
  PlannedCase planned;
  planned.row = {name, "oclbench_test_sleeper", arguments, DeviceHandoff::FlatIndex, {"$Time "},
                 {}};
  planned.row.checksResult = false;
  planned.device.key = "dev";
  return planned;
}

struct Stopping {
  const char* title;
  std::string arguments;  // the sleep and its jitter, in ms
  double precision;
  StopReason expected;
};

class StoppingRule : public ::testing::TestWithParam<Stopping> {};

TEST_P(StoppingRule, StopsAtThePrecisionOrAtTheMaximum) {
  const Stopping& t = GetParam();
  ScratchDir scratch;
  RunOptions options;
  options.repetitions = 3;
  options.warmup = 0;
  options.verify = false;
  options.precision = t.precision;
  options.maxRepetitions = 10;
  options.binDir = SLEEPER_DIR;
  options.scratchRoot = scratch.path();
  Progress quiet(true, 0);
  int writes = 0;
  std::vector<CaseResult> results = RunSchedule({Sleeper("sleeper", t.arguments)}, options, quiet,
                                                [&](const std::vector<CaseResult>&) { ++writes; });
  ASSERT_EQ(results.size(), 1u);
  const CaseResult& c = results[0];
  ASSERT_EQ(c.status, CaseStatus::Ok) << c.reason;
  EXPECT_STREQ(StopReasonName(c.stoppedBy), StopReasonName(t.expected));
  std::vector<double> times;
  for (const Sample& s : c.samples) times.push_back(s.programSeconds);
  MedianInterval interval = IntervalOfMedian(times);
  if (t.expected == StopReason::Precision) {
    // 95 % needs six samples; the steady sleeps reach the precision soon after.
    EXPECT_GE(c.samples.size(), 6u);
    EXPECT_LT(c.samples.size(), 10u);
    EXPECT_TRUE(WithinPrecision(interval, Median(times), t.precision));
  } else {
    EXPECT_EQ(c.samples.size(), 10u);
    EXPECT_FALSE(WithinPrecision(interval, Median(times), t.precision));
  }
  EXPECT_EQ(writes, 1);  // after the case
}

INSTANTIATE_TEST_SUITE_P(
    Sleeps, StoppingRule,
    ::testing::Values(Stopping{"Steady", "50 0", 0.2, StopReason::Precision},
                      // Sleeps of 5 to 85 ms: ten samples leave an interval far wider than 1 %.
                      Stopping{"Noisy", "5 80", 0.01, StopReason::MaxRepetitions}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

TEST(Schedule, RoundsRunEachCaseOnceInTheirOwnOrderAndTheSeedRepeatsIt) {
  ScratchDir scratch;
  RunOptions options;
  options.repetitions = 4;
  options.warmup = 0;
  options.interleave = true;
  options.seed = 11;
  options.binDir = SLEEPER_DIR;
  options.scratchRoot = scratch.path();
  Progress quiet(true, 0);
  std::vector<PlannedCase> cases = {Sleeper("a", "1 0"), Sleeper("b", "1 0"), Sleeper("c", "1 0")};
  auto orderOf = [&] {
    int writes = 0;
    std::vector<CaseResult> results =
        RunSchedule(cases, options, quiet, [&](const std::vector<CaseResult>&) { ++writes; });
    EXPECT_EQ(writes, 4 + 1);  // after each round and at the end
    std::vector<std::string> order(12);
    for (const CaseResult& c : results) {
      EXPECT_EQ(c.samples.size(), 4u);
      for (const Sample& s : c.samples) order.at(static_cast<std::size_t>(s.order)) = c.row.program;
    }
    return order;
  };
  std::vector<std::string> first = orderOf();
  for (std::ptrdiff_t round = 0; round < 4; ++round) {
    std::set<std::string> inRound(first.begin() + 3 * round, first.begin() + 3 * round + 3);
    EXPECT_EQ(inRound.size(), 3u) << "round " << round;
  }
  EXPECT_EQ(orderOf(), first);
  std::mt19937_64 a(11), b(12);  // another seed shuffles otherwise
  bool differs = false;
  for (int round = 0; round < 8; ++round)
    differs = differs || ShuffledOrder(3, a) != ShuffledOrder(3, b);
  EXPECT_TRUE(differs);
}

}  // namespace
