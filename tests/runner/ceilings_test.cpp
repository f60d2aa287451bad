/*
 * Checks that peak figures survive a trip through JSON, that a list of test names switches on the
 * matching options, and that peaks added to finished results give the records their share of a
 * ceiling. The last test builds results without peaks, puts them into the context under a device
 * key, lets UpdateAnalysis change the same JSON object in place, and compares the outcome with
 * what Derive gives directly.
 */
#include "ceilings.hpp"

#include <gtest/gtest.h>

#include "WorkModel.hpp"
#include "case_results.hpp"
#include "records.hpp"

namespace {

using nlohmann::json;

TEST(Ceilings, PeaksSurviveTheirJson) {
  Peaks peaks;
  peaks.globalBandwidthGbps = 70.5;
  peaks.spGflops = 170;
  peaks.message = "clpeak gave no figure for double-precision compute";
  Peaks back = PeaksFromJson(PeaksToJson(peaks));
  // No status was set above, so "ok" is what a Peaks carries when nothing went wrong.
  EXPECT_EQ(back.status, "ok");
  EXPECT_EQ(back.message, peaks.message);
  EXPECT_EQ(back.globalBandwidthGbps, peaks.globalBandwidthGbps);
  EXPECT_EQ(back.spGflops, peaks.spGflops);
  // Figures that were never set must still test false after the round trip.
  EXPECT_FALSE(back.dpGflops);
  EXPECT_FALSE(back.kernelLatencyUs);
}

struct TestsCase {
  const char* list;
  bool bandwidth, sp, dp, latency;
};

class PeakTestLists : public ::testing::TestWithParam<TestsCase> {};

// Tests the list does not name must be off, and the order of names does not matter: "sp,bandwidth"
// turns on those two alone.
TEST_P(PeakTestLists, ChooseClpeaksTests) {
  PeakOptions options = PeakTests(GetParam().list);
  EXPECT_EQ(options.globalBandwidth, GetParam().bandwidth);
  EXPECT_EQ(options.computeSp, GetParam().sp);
  EXPECT_EQ(options.computeDp, GetParam().dp);
  EXPECT_EQ(options.kernelLatency, GetParam().latency);
}

INSTANTIATE_TEST_SUITE_P(Lists, PeakTestLists,
                         ::testing::Values(TestsCase{"bandwidth,sp,dp,latency", true, true, true,
                                                     true},
                                           TestsCase{"latency", false, false, false, true},
                                           TestsCase{"sp,bandwidth", true, true, false, false}));

// "" and "," both contain no test name. In "latency,gpu" one unknown name rejects the whole list,
// although latency is valid.
TEST(Ceilings, EmptyOrUnknownTestListsAreUsageErrors) {
  for (const char* list : {"", ",", "latency,gpu"})
    EXPECT_THROW(PeakTests(list), UsageError) << list;
}

// Peaks measured after the run: the ok records of the measured device get
// their ceiling, each aggregate at the median; another device's stay without.
TEST(Ceilings, PeaksAddedLaterGiveTheRecordsTheirCeiling) {
  json context = {{"oclbench", json::object()}};
  json results = ResultsJson(context, {OkCase("oclNBody", "-n 1024", {3, 1, 2}),
                                       OkCase("oclNBody", "-n 1024", {4}, "other")});
  for (const json& entry : results["benchmarks"])
    ASSERT_FALSE(entry["oclbench"]["derived"].contains("percent_of_ceiling"));
  json peaks = {{"status", "ok"}, {"global_bandwidth_gbps", 10.0}, {"sp_gflops", 50.0}};
  // Keyed by device: "dev" is the key OkCase uses by default, and "other" gets no entry.
  results["context"]["oclbench"]["peaks"] = {{"dev", peaks}};
  UpdateAnalysis(results);
  Work work = *WorkFor("oclNBody", {{"n", 1024}});
  const json& entries = results["benchmarks"];
  // Each case yields one record per repetition plus six aggregates: 3 + 6 = 9 for the first, 1 + 6
  // = 7 for the second.
  ASSERT_EQ(entries.size(), 9u + 7u);
  // The three repetitions in their order, then the median of 3, 1 and 2 for each of the six
  // aggregates.
  const std::vector<double> seconds = {3, 1, 2, 2, 2, 2, 2, 2, 2};
  for (std::size_t e = 0; e < seconds.size(); ++e) {
    Derived expected = Derive(work, seconds[e], PeaksFromJson(peaks));
    EXPECT_DOUBLE_EQ(entries[e]["oclbench"]["derived"]["percent_of_ceiling"].get<double>(),
                     *expected.percentOfCeiling)
        << e;
  }
  // Index 9 is the first record of the other device: it has a rate but no ceiling to compare it
  // with.
  EXPECT_FALSE(entries[9]["oclbench"]["derived"].contains("percent_of_ceiling"));
  EXPECT_GT(entries[9]["oclbench"]["derived"]["gflops"].get<double>(), 0);
}

}  // namespace
