// oclbench with the analysis on PoCL: clpeak's ceilings in the context, sweeps,
// the records' work figures, and the compare and plot scripts on real results.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "oclbench_run.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"
#include "test_env.hpp"

namespace {

using nlohmann::json;

// A short clpeak run (its latency test) into a new or an existing results directory.
ProcessResult LatencyPeaks(const std::string& dir) {
  return Oclbench({"peaks", "--peaks-tests", "latency", "--peaks-timeout", "60", "--output", dir});
}

// The only device's peaks in a results file.
json OnlyPeaks(const json& results) {
  const json& peaks = results["context"]["oclbench"]["peaks"];
  EXPECT_EQ(peaks.size(), 1u) << peaks.dump();
  return peaks.empty() ? json::object() : peaks.begin().value();
}

TEST(OclbenchPeaks, AShortClpeakRunGoesIntoANewAndIntoAnExistingResultsFile) {
  ScratchDir dir;
  std::string fresh = dir.File("fresh"), existing = dir.File("existing");
  ProcessResult alone = LatencyPeaks(fresh);
  ASSERT_EQ(alone.exitStatus, 0) << alone.out << alone.err;
  EXPECT_NE(alone.out.find("| latency (us) |"), std::string::npos) << alone.out;
  json results = ReadJson(fresh + "/results.json");
  EXPECT_TRUE(results["benchmarks"].empty());
  json peaks = OnlyPeaks(results);
  EXPECT_EQ(peaks["status"], "ok") << peaks.dump();
  EXPECT_GT(peaks["kernel_latency_us"].get<double>(), 0);
  EXPECT_EQ(results["context"]["oclbench"]["devices"].size(), 1u);

  ProcessResult run = Oclbench(SmallRun("^oclNBody$", existing, {"--quiet", "--no-plot"}));
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_FALSE(FileExists(existing + "/report.html"));  // --no-plot: no pictures, no page
  std::size_t entries = ReadJson(existing + "/results.json")["benchmarks"].size();
  ProcessResult added = LatencyPeaks(existing);
  ASSERT_EQ(added.exitStatus, 0) << added.out << added.err;
  json updated = ReadJson(existing + "/results.json");
  EXPECT_EQ(updated["benchmarks"].size(), entries);
  EXPECT_EQ(OnlyPeaks(updated)["status"], "ok");
}

struct PeaksFailure {
  const char* title;
  Platforms platforms;
  std::string clpeak;
  bool run;  // run --peaks (the records checked too), or peaks alone on device 0
  std::string status;
  std::string message;  // found in the record's message
};

class OclbenchPeaksFailure : public ::testing::TestWithParam<PeaksFailure> {};

TEST_P(OclbenchPeaksFailure, IsRecordedAndNotFatal) {
  const PeaksFailure& c = GetParam();
  ScratchDir dir;
  std::vector<std::string> args =
      c.run ? SmallRun("^oclNBody$", dir.path(),
                       {"--peaks", "--peaks-tests", "latency", "--clpeak", c.clpeak, "--quiet",
                        "--no-plot"})
            : std::vector<std::string>{"peaks", "--device", "0", "--output", dir.path()};
  ProcessResult run = Oclbench(args, c.platforms);
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  json results = ReadJson(dir.File("results.json"));
  json peaks = OnlyPeaks(results);
  EXPECT_EQ(peaks["status"], c.status);
  EXPECT_NE(peaks["message"].get<std::string>().find(c.message), std::string::npos) << peaks.dump();
  EXPECT_FALSE(peaks.contains("kernel_latency_us"));
  if (!c.run) return;
  // The run went on without the ceilings: rates, but no share of a ceiling.
  const json& first = results["benchmarks"][0]["oclbench"];
  EXPECT_EQ(first["status"], "ok");
  EXPECT_GT(first["derived"]["gflops"].get<double>(), 0);
  EXPECT_FALSE(first["derived"].contains("percent_of_ceiling"));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, OclbenchPeaksFailure,
    ::testing::Values(PeaksFailure{"NoClpeak", Platforms::PoclOnly, "/nonexistent/clpeak", true,
                                   "unavailable", "/nonexistent/clpeak"},
                      PeaksFailure{"NotOnPath", Platforms::PoclOnly, "no-such-clpeak", true,
                                   "unavailable", "no-such-clpeak"},
                      PeaksFailure{"ClpeakFails", Platforms::PoclOnly, "false", true, "failed",
                                   "exited with status 1"},
                      // clpeak does not finish on the simulator: it is not started there.
                      PeaksFailure{"OnTheSimulator", Platforms::OclgrindAndPocl, "", false,
                                   "unavailable", "Oclgrind"}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

TEST(OclbenchSweep, RunsEachSizeAProgramTakesAndNotesTheOthers) {
  ScratchDir dir;
  // 248 is not a multiple of oclNBody's work-group size.
  ProcessResult run = Oclbench(
      SmallRun("^oclNBody$", dir.path(), {"--sweep", "oclNBody:n=240..256:+8", "--no-plot"}));
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  const std::string note = "oclNBody -n 248: not a multiple of its work-group size 16, skipped";
  EXPECT_NE(run.err.find(note), std::string::npos) << run.err;
  EXPECT_NE(ReadFile(dir.File("summary.md")).find("- " + note), std::string::npos);
  json results = ReadJson(dir.File("results.json"));
  std::vector<std::string> names;
  for (const json& entry : results["benchmarks"]) {
    const json& own = entry["oclbench"];
    ASSERT_EQ(own["status"], "ok") << own.dump();
    EXPECT_GT(own["work"]["flops"].get<double>(), 0);
    EXPECT_GT(own["derived"]["gflops"].get<double>(), 0);
    if (entry["run_type"] == "iteration" && entry["repetition_index"] == 0)
      names.push_back(entry["run_name"].get<std::string>().substr(0, 14) + " " +
                      own["parameters"].dump());
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"oclNBody/n:240 {\"n\":240}", "oclNBody/n:256 {\"n\":256}"}));
}

bool NonEmptyFileEndingWith(const std::string& dir, const std::string& extension) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == extension && entry.file_size() > 0) return true;
  return false;
}

TEST(OclbenchScripts, PlotAndCompareRealResults) {
  ScratchDir dir;
  std::string base = dir.File("base"), next = dir.File("next"), pictures = dir.File("pictures");
  ProcessResult first = Oclbench(SmallRun("^oclNBody$", base, {"--quiet"}));
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
  // The run draws its own pictures beside its results.
  EXPECT_TRUE(NonEmptyFileEndingWith(base, ".png"));
  ProcessResult second = Oclbench(SmallRun("^oclNBody$", next, {"--quiet", "--no-plot"}));
  ASSERT_EQ(second.exitStatus, 0) << second.out << second.err;
  EXPECT_FALSE(NonEmptyFileEndingWith(next, ".png"));

  std::filesystem::create_directories(pictures);
  ProcessResult plot = Oclbench({"plot", next + "/results.json", "--output", pictures});
  ASSERT_EQ(plot.exitStatus, 0) << plot.out << plot.err;
  EXPECT_TRUE(NonEmptyFileEndingWith(pictures, ".png"));
  EXPECT_TRUE(NonEmptyFileEndingWith(pictures, ".svg"));

  // Two samples a side are too few for the U test: the verdict says so (after
  // the ratio, its interval and the p-value), and the comparison fails only
  // where the new median is slower beyond the threshold.
  ProcessResult compare = Oclbench({"compare", base + "/results.json", next + "/results.json"});
  std::smatch row;
  ASSERT_TRUE(std::regex_search(compare.out, row,
                                std::regex(R"(oclNBody -n 256 .* 2/2 +\S+ +\S+ +(\S+) +\S+ +\S+ +)"
                                           R"(inconclusive \(needs 4 a side\)\n)")))
      << compare.out;
  double ratio = std::stod(row[1]);  // printed to three decimals
  if (std::abs(ratio - 1.05) > 0.0005) {
    EXPECT_EQ(compare.exitStatus, ratio > 1.05 ? 1 : 0) << compare.out << compare.err;
  }

  ProcessResult bad = Oclbench({"plot", dir.File("missing.json"), "--output", pictures});
  EXPECT_EQ(bad.exitStatus, 2) << bad.out << bad.err;
}

}  // namespace
