// Reading clpeak's XML dumps (captured from real runs on PoCL) and the ways a
// clpeak run can fail without stopping the caller.
#include <gtest/gtest.h>

#include "Peaks.hpp"
#include "scratch_dir.hpp"

namespace {

// Truncated() reads this while the BadDump list is being built, so it has to be initialised before
// then.
const std::string kFixtures = ANALYSIS_FIXTURES;

TEST(ClpeakXml, TakesTheBestWidthOfEachTest) {
  Peaks peaks = ParseClpeakXml(kFixtures + "/clpeak_pocl.xml");
  EXPECT_EQ(peaks.status, "ok");
  // An ASSERT, not an EXPECT, because the lines below dereference the optionals and must not run
  // if one is empty.
  ASSERT_TRUE(peaks.globalBandwidthGbps && peaks.spGflops && peaks.dpGflops &&
              peaks.kernelLatencyUs);
  // float4, float16, double16: the best widths are not always the widest.
  EXPECT_DOUBLE_EQ(*peaks.globalBandwidthGbps, 72.58);
  EXPECT_DOUBLE_EQ(*peaks.spGflops, 256.549);
  EXPECT_DOUBLE_EQ(*peaks.dpGflops, 203.146);
  EXPECT_DOUBLE_EQ(*peaks.kernelLatencyUs, 67.6161);
}

// A dump with a single test still counts as ok. The absent figures are left out of the JSON too,
// so a reader can tell "not measured" from zero.
TEST(ClpeakXml, ATestNotRunLeavesItsFigureAbsent) {
  Peaks peaks = ParseClpeakXml(kFixtures + "/clpeak_pocl_sp.xml");
  EXPECT_EQ(peaks.status, "ok");
  ASSERT_TRUE(peaks.spGflops);
  EXPECT_DOUBLE_EQ(*peaks.spGflops, 247.97);
  EXPECT_FALSE(peaks.globalBandwidthGbps || peaks.dpGflops || peaks.kernelLatencyUs);
  nlohmann::json json = PeaksToJson(peaks);
  EXPECT_EQ(json.at("sp_gflops"), 247.97);
  EXPECT_FALSE(json.contains("dp_gflops"));
}

// One call of NoteMissingFigures: the dump to start from (null for a blank Peaks), whether double
// precision was asked for, the log text, and the exact status and message expected.
struct MissingCase {
  const char* name;
  const char* dump;
  bool askDouble;
  std::string log;
  const char* status;
  std::string message;
};

class MissingFigures : public ::testing::TestWithParam<MissingCase> {};

// NoteMissingFigures updates peaks in place. The whole message is compared, so the wording and the
// order of the missing names are fixed here.
TEST_P(MissingFigures, AreNamed) {
  const MissingCase& c = GetParam();
  Peaks peaks = c.dump ? ParseClpeakXml(kFixtures + "/" + c.dump) : Peaks{};
  PeakOptions options;
  options.computeDp = c.askDouble;
  NoteMissingFigures(peaks, options, c.log);
  EXPECT_EQ(peaks.status, c.status);
  EXPECT_EQ(peaks.message, c.message);
}

// The two middle rows share a dump without a double-precision figure. It is named as missing only
// when asked for, and the log line adds the reason in brackets. One figure is enough to stay ok;
// with none the status is failed.
INSTANTIATE_TEST_SUITE_P(
    Dumps, MissingFigures,
    ::testing::Values(
        MissingCase{"AllThere", "clpeak_pocl.xml", true, "", "ok", ""},
        MissingCase{"OnlySinglePrecision", "clpeak_pocl_sp.xml", false, "", "ok",
                    "clpeak gave no figure for global bandwidth, kernel latency"},
        MissingCase{"NoDoubleSupport", "clpeak_pocl_sp.xml", true,
                    "    No double precision support! Skipped\n", "ok",
                    "clpeak gave no figure for global bandwidth, double-precision compute, "
                    "kernel latency (the device has no double precision)"},
        MissingCase{"NoFigures", nullptr, true, "", "failed",
                    "clpeak gave no figure for global bandwidth, single-precision compute, "
                    "double-precision compute, kernel latency"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// An empty message matches any text, so those rows check only the status and that the path is
// named.
struct BadDump {
  const char* name;
  std::string text;
  const char* message;  // a part of the message
};

class ClpeakBadXml : public ::testing::TestWithParam<BadDump> {};

TEST_P(ClpeakBadXml, IsAFailureNamingTheFile) {
  ScratchDir dir;
  const std::string path = dir.File("dump.xml");
  WriteFile(path, GetParam().text);
  Peaks peaks = ParseClpeakXml(path);
  EXPECT_EQ(peaks.status, "failed");
  EXPECT_NE(peaks.message.find(path), std::string::npos) << peaks.message;
  EXPECT_NE(peaks.message.find(GetParam().message), std::string::npos) << peaks.message;
}

// Half of a real dump breaks off before its closing tag, so the parser meets XML that starts well
// and then ends early.
std::string Truncated() {
  std::string whole = ReadFile(kFixtures + "/clpeak_pocl.xml");
  return whole.substr(0, whole.size() / 2);
}

// The first two dumps are not well-formed XML. The third is, but holds no device, so it must be
// refused for its content.
INSTANTIATE_TEST_SUITE_P(
    Dumps, ClpeakBadXml,
    ::testing::Values(BadDump{"NotXml", "Global memory bandwidth (GBPS)\n  float : 50.7\n", ""},
                      BadDump{"Truncated", Truncated(), ""},
                      // What clpeak writes for a platform index that does not exist.
                      BadDump{"NoDevice",
                              "<?xml version=\"1.0\"?>\n<clpeak os=\"Linux x64\"></clpeak>\n",
                              "no device"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Unlike the dumps above, there is nothing to read here, yet the result has the same shape: a
// failed status and a message with the path.
TEST(ClpeakXml, AMissingFileIsAFailure) {
  Peaks peaks = ParseClpeakXml("/nonexistent/clpeak.xml");
  EXPECT_EQ(peaks.status, "failed");
  EXPECT_NE(peaks.message.find("/nonexistent/clpeak.xml"), std::string::npos);
}

// The clpeak field is the program to run in its place; message is a part of the expected message.
struct BadRun {
  const char* name;
  std::string clpeak;
  const char* status;
  const char* message;
};

class ClpeakBadRun : public ::testing::TestWithParam<BadRun> {};

// An exception from MeasurePeaks would fail the test, so reaching the checks is part of what is
// tested. No figure may be set, and the JSON must carry the same status.
TEST_P(ClpeakBadRun, IsReportedNotThrown) {
  PeakOptions options;
  options.clpeak = GetParam().clpeak;
  options.timeoutSeconds = 30;
  Peaks peaks = MeasurePeaks(0, 0, options);
  EXPECT_EQ(peaks.status, GetParam().status);
  EXPECT_NE(peaks.message.find(GetParam().message), std::string::npos) << peaks.message;
  EXPECT_FALSE(peaks.globalBandwidthGbps || peaks.spGflops || peaks.dpGflops ||
               peaks.kernelLatencyUs);
  EXPECT_EQ(PeaksToJson(peaks).at("status"), GetParam().status);
}

// A program that cannot be started is unavailable; one that runs but exits with an error or leaves
// no dump is failed. /bin/false and /bin/true play those last two parts, so both must exist on the
// test machine.
INSTANTIATE_TEST_SUITE_P(
    Programs, ClpeakBadRun,
    ::testing::Values(BadRun{"Missing", "/nonexistent/clpeak", "unavailable",
                             "/nonexistent/clpeak"},
                      BadRun{"NotOnPath", "no-such-clpeak-program", "unavailable", "no-such"},
                      BadRun{"NonZeroExit", "/bin/false", "failed", "exited with status 1"},
                      // Exits 0 without writing the dump.
                      BadRun{"NoDump", "/bin/true", "failed", "clpeak.xml"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
