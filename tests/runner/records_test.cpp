/*
 * Checks how the results of timed benchmark cases turn into records: CSV rows, JSON entries, a
 * Markdown summary, and the ratio and target figures with their verdicts. The tests build
 * CaseResult values in memory, change a field or two, pass them to the computing and formatting
 * functions and compare the outcome with figures small enough to work out by hand. One test goes
 * through the disk, in a scratch directory. Much of the expected text is matched literally, so a
 * change to column order, number format or wording in the records has to be made here too. Each
 * test builds its own input, so none depends on another having run.
 */
#include "records.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "WorkModel.hpp"
#include "case_results.hpp"
#include "ceilings.hpp"
#include "scratch_dir.hpp"

namespace {

// Two samples give five rows: program and wall for each repetition, and kernel only for the
// second, the one that has a kernel time. The failed case still gets one row, with its status and
// with timer, seconds and medians empty. The case key is quoted as well as the arguments, because
// the comma in "a,b" ends up in both.
TEST(Records, CsvHasARowPerSampleAndTimerAndQuotesCommas) {
  // The program median is (0.25 + 0.5) / 2 = 0.375, repeated on both program rows. The wall times
  // 1 and 2 come from the fixture and give 1.5.
  CaseResult c = OkCase("p", "-s a,b", {0.25, 0.5});
  c.samples[1].kernelSeconds = 0.125;
  // Set on the first sample only, so that the rows of repetition 1 must end in an empty field
  // rather than a zero.
  c.samples[0].otherCpuShare = 0.5;
  // Each row ends in its case's median of the timer and the median's interval
  // (min to max at two samples, 50 % coverage; none for one).
  EXPECT_EQ(ResultsCsv({c, FailedCase("q")}),
            "case,program,arguments,device,repetition,timer,seconds,peak_rss_bytes,status,"
            "median_s,median_low_s,median_high_s,median_coverage,order,start_utc,other_cpu_share\n"
            "\"p/s:a,b/device:dev\",p,\"-s a,b\",dev,0,program,0.25,1024,ok,0.375,0.25,0.5,0.5,0,"
            "2026-12-25T06:00:00.000Z,0.5\n"
            "\"p/s:a,b/device:dev\",p,\"-s a,b\",dev,0,wall,1,1024,ok,1.5,1,2,0.5,0,"
            "2026-12-25T06:00:00.000Z,0.5\n"
            "\"p/s:a,b/device:dev\",p,\"-s a,b\",dev,1,program,0.5,1024,ok,0.375,0.25,0.5,0.5,1,"
            "2026-12-25T06:00:01.000Z,\n"
            "\"p/s:a,b/device:dev\",p,\"-s a,b\",dev,1,wall,2,1024,ok,1.5,1,2,0.5,1,"
            "2026-12-25T06:00:01.000Z,\n"
            "\"p/s:a,b/device:dev\",p,\"-s a,b\",dev,1,kernel,0.125,1024,ok,0.125,0.125,0.125,0,1,"
            "2026-12-25T06:00:01.000Z,\n"
            "q/device:dev,q,,dev,0,,,,error,,,,,,,\n");
}

// The entries keep a fixed order per case: its iterations in run order, then its six aggregates,
// then the next case. The index arithmetic below relies on it: 0 to 2 are iterations, 3 to 8
// aggregates, 9 the failed case.
TEST(Records, JsonHasIterationsAggregatesAndOneEntryForAFailedCase) {
  nlohmann::json json = ResultsJson({{"oclbench", nlohmann::json::object()}},
                                    {OkCase("p", "-n 16", {3, 1, 2}), FailedCase("q")});
  const nlohmann::json& entries = json["benchmarks"];
  // Stops here on a wrong count, since the checks below index up to entry 9.
  ASSERT_EQ(entries.size(), 3u + 6u + 1u);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(entries[r]["run_type"], "iteration");
    EXPECT_EQ(entries[r]["repetition_index"], r);
    // The argument string "-n 16" comes back as a parameter with the number 16, not the text "16".
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(entries[r]["oclbench"]["parameters"], (nlohmann::json{{"n", 16}}));
  }
  // Gathered into a map so that one comparison checks names and values together and does not
  // depend on the order of the six. A missing, repeated or misspelt aggregate would leave the map
  // different.
  std::map<std::string, double> aggregates;
  for (int a = 3; a < 9; ++a) {
    EXPECT_EQ(entries[a]["run_type"], "aggregate");
    EXPECT_EQ(entries[a]["name"],
              "p/n:16/device:dev_" + entries[a]["aggregate_name"].get<std::string>());
    aggregates[entries[a]["aggregate_name"]] = entries[a]["real_time"];
  }
  // For 3, 1, 2 the stddev divides by n - 1: (1 + 1 + 0) / 2 = 1, so cv is 1 / 2 = 0.5. An iqr of
  // 1 means quartiles interpolated between samples, 1.5 and 2.5.
  EXPECT_EQ(aggregates,
            (std::map<std::string, double>{
                {"mean", 2}, {"median", 2}, {"stddev", 1}, {"cv", 0.5}, {"min", 1}, {"iqr", 1}}));
  const nlohmann::json& failed = entries[9];
  // A failed case reports a time of 0, which is no measurement; the status beside it is what tells
  // the two apart.
  EXPECT_EQ(failed["real_time"], 0);
  EXPECT_EQ(failed["oclbench"]["status"], "error");
  EXPECT_EQ(failed["oclbench"]["error_line"], "Error: Failure clBuildProgram: -11");
}

// Pairing goes by program and device, not by arguments: oclNBody ran with "-n 8192" and gforNBody
// with none, and they still form a ratio.
TEST(Records, RatiosPairMediansOnOneDeviceAndLeaveNoFigureForAFailedCase) {
  std::vector<CaseResult> cases = {OkCase("oclNBody", "-n 8192", {1, 2, 3}),
                                   OkCase("gforNBody", "", {3, 4, 5}), FailedCase("gforMatMul"),
                                   OkCase("gforMatMulBlas", "", {1})};
  std::vector<RatioResult> ratios = ComputeRatios(cases);
  // A failed numerator keeps its row and only loses its value, so both rows are present.
  ASSERT_EQ(ratios.size(), 2u);
  EXPECT_EQ(ratios[0].row.numerator, "gforNBody");
  EXPECT_EQ(ratios[0].deviceKey, "dev");
  // Median 4 over median 2. The values divide exactly, so exact comparison is fine here.
  EXPECT_EQ(ratios[0].value, 2.0);
  EXPECT_EQ(ratios[1].row.numerator, "gforMatMul");
  EXPECT_EQ(ratios[1].value, std::nullopt);
  // Three samples a side: the bootstrap interval runs from 3/3 to 5/1.
  ASSERT_TRUE(ratios[0].interval);
  EXPECT_EQ(ratios[0].interval->low, 1.0);
  EXPECT_EQ(ratios[0].interval->high, 5.0);
  std::string summary = SummaryMarkdown(cases);
  // The ratio 2 itself satisfies "<= 2", but its interval reaches 5, so the verdict stays
  // undecided.
  EXPECT_NE(summary.find("| gforNBody / oclNBody | dev | 2 | 1 – 5 | <= 2 | undecided |"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("| gforMatMul / gforMatMulBlas | dev | - | - | <= 1.2 | no figure: a case "
                         "is not ok |"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("gforMatMul/device:dev: error: repetition 1: exit status 255 "
                         "(Error: Failure clBuildProgram: -11)"),
            std::string::npos)
      << summary;
}

// One row of the verdict suite. The title also becomes the test's name suffix, so it must be
// unique and hold only characters GoogleTest accepts there: letters and digits.
struct RatioVerdictCase {
  const char* title;
  std::vector<double> gfor, ocl;  // gforNBody's and oclNBody's seconds; the target is 2
  const char* verdict;
};

class RatioVerdicts : public testing::TestWithParam<RatioVerdictCase> {};

// The verdict weighs the ratio's interval, not the ratio alone: a ratio of
// 1.9 whose interval reaches past 2 is undecided.
TEST_P(RatioVerdicts, WeighTheIntervalAgainstTheTarget) {
  // The parameter order is gfor then ocl, while the cases are passed the other way round; the
  // ratio is gforNBody over oclNBody either way, as the programs are matched by name.
  const RatioVerdictCase& t = GetParam();
  std::vector<RatioResult> ratios =
      ComputeRatios({OkCase("oclNBody", "", t.ocl), OkCase("gforNBody", "", t.gfor)});
  ASSERT_EQ(ratios.size(), 1u);  // gforMatMul did not run
  // Both are optionals that are dereferenced below, so the test must stop here if either is empty.
  ASSERT_TRUE(ratios[0].verdict && ratios[0].interval);
  EXPECT_STREQ(VerdictName(*ratios[0].verdict), t.verdict)
      << ratios[0].interval->low << " - " << ratios[0].interval->high;
}

// Even the extreme samples keep the first two clear of 2: at most 1.52 / 0.99, about 1.54, for
// Met, and at least 2.48 / 1.01, about 2.46, for Missed. In the third the medians give 1.9 / 1 =
// 1.9, below the target, but the samples scatter widely enough for the interval to hold 2.
INSTANTIATE_TEST_SUITE_P(
    Records, RatioVerdicts,
    testing::Values(
        RatioVerdictCase{"Met", {1.5, 1.52, 1.48, 1.5, 1.51}, {1, 1.01, 0.99, 1, 1}, "met"},
        RatioVerdictCase{"Missed", {2.5, 2.52, 2.48, 2.5, 2.51}, {1, 1.01, 0.99, 1, 1}, "missed"},
        RatioVerdictCase{
            "IntervalHoldsTheTarget", {1.9, 1.2, 2.6, 1.5, 2.3}, {1, 1.3, 0.8, 1, 1}, "undecided"}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

// A case the device cannot run: its rows are left out (on its device only),
// the summary says why, and the run has not failed.
TEST(Records, AnUnsupportedCaseLeavesItsRatioRowsOutWithANote) {
  // No samples, as the case never ran. The same program does run on "big", which shows that the
  // omission is per device.
  CaseResult unsupported = OkCase("oclNBody", "-n 8192", {});
  unsupported.status = CaseStatus::Unsupported;
  unsupported.reason = "work-group size 16 above the device's largest, 8";
  std::vector<CaseResult> cases = {unsupported, OkCase("gforNBody", "", {3, 4, 5}),
                                   OkCase("oclNBody", "-n 8192", {1, 2, 3}, "big"),
                                   OkCase("gforNBody", "", {3, 4, 5}, "big")};
  std::vector<RatioResult> ratios = ComputeRatios(cases);
  // Unlike a failed case, which keeps a row without a figure, an unsupported one removes the row
  // for its device altogether.
  ASSERT_EQ(ratios.size(), 1u);
  EXPECT_EQ(ratios[0].deviceKey, "big");
  std::vector<RatioResult> targets = ComputeTargets(cases, TargetRows());
  // The program may stand on either side of a target row, for instance as the reference for peak
  // memory, so both sides are checked.
  for (const RatioResult& r : targets)
    EXPECT_FALSE(r.deviceKey == "dev" &&
                 (r.row.numerator == "oclNBody" || r.row.denominator == "oclNBody"))
        << r.row.numerator << " / " << r.row.denominator;
  std::string summary = SummaryMarkdown(cases);
  EXPECT_EQ(summary.find("| gforNBody / oclNBody | dev |"), std::string::npos) << summary;
  // The case still has its line in the table of cases, with dashes for the figures and its status
  // at the end.
  EXPECT_NE(
      summary.find("| oclNBody | -n 8192 | dev | - | - | - | - | - | - | - | - | unsupported |"),
      std::string::npos)
      << summary;
  EXPECT_NE(summary.find("- oclNBody/n:8192/device:dev: unsupported: work-group size 16 above "
                         "the device's largest, 8 (not run; left out of the ratio rows"),
            std::string::npos)
      << summary;
  // Unsupported counts with Ok here, and only Error of the three is a failure.
  EXPECT_FALSE(IsFailure(CaseStatus::Unsupported));
  EXPECT_FALSE(IsFailure(CaseStatus::Ok));
  EXPECT_TRUE(IsFailure(CaseStatus::Error));
}

// A case with its cold start (none: run with --keep-caches) and its peak
// resident set in every timed run.
CaseResult Measured(const std::string& program, std::optional<double> coldStart, double peakMiB,
                    const std::string& deviceKey = "dev") {
  // The program times are the same for every case built here, so the ratio of two such cases is
  // 0.2 / 0.2 = 1 and only cold start and memory set them apart.
  CaseResult c = OkCase(program, "", {0.1, 0.2, 0.3});  // wall seconds 1, 2, 3
  c.device.key = deviceKey;
  c.coldStartSeconds = coldStart;
  // The same peak goes into each sample, so the median equals the argument; a test that needs a
  // spread overwrites single samples afterwards. The summary turns the bytes back into MiB.
  for (Sample& s : c.samples) s.peakRssBytes = static_cast<long long>(peakMiB * 1024 * 1024);
  return c;
}

// One row of the target suite: the cases that ran, the measure and numerator that pick out a
// single target row, and what that row must give. An empty figure means that the row is expected
// to exist without a value.
struct TargetCase {
  const char* title;
  std::vector<CaseResult> cases;
  Measure measure;
  std::string numerator;
  std::optional<double> figure;
  std::string line;  // the row in the summary
};

class Targets : public testing::TestWithParam<TargetCase> {};

// Checks the same row twice, as a computed figure and as printed text, so that the two cannot
// drift apart.
TEST_P(Targets, GiveTheFigureAndTheVerdictOfTheirRow) {
  const TargetCase& t = GetParam();
  std::vector<RatioResult> found;
  // The full table is computed and then filtered, because one numerator can have several targets:
  // gforNBody has a cold start row and a peak memory row, among others.
  for (const RatioResult& r : ComputeTargets(t.cases, TargetRows()))
    if (r.row.measure == t.measure && r.row.numerator == t.numerator) found.push_back(r);
  // Exactly one match is required: none would mean that the row was dropped, two that it was also
  // made for another device.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].deviceKey, "dev");
  if (t.figure) {
    ASSERT_TRUE(found[0].value);
    EXPECT_NEAR(*found[0].value, *t.figure, 1e-9);
  } else {
    EXPECT_EQ(found[0].value, std::nullopt);
  }
  std::string summary = SummaryMarkdown(t.cases);
  // The newlines on both sides make this a match of the whole line, so extra cells or trailing
  // text would fail it.
  EXPECT_NE(summary.find("\n" + t.line + "\n"), std::string::npos) << summary;
}

// Cold start is a quotient, 17.5 / 3.5 = 5, and peak memory a difference in MiB, 622 - 80 = 542,
// which may be negative. Targets are inclusive: 1.5 against "<= 1.5" is met. A reference that
// failed, did not run or ran only on another device gives the same reason, "a case is not ok"; a
// case that ran without a cold start gives a different one.
INSTANTIATE_TEST_SUITE_P(
    Records, Targets,
    testing::Values(
        TargetCase{"ColdStartRatioMet",
                   {Measured("oclNBody", 1.0, 80), Measured("gforNBody", 1.5, 80)},
                   Measure::ColdStartRatio,
                   "gforNBody",
                   1.5,
                   "| cold start gforNBody / oclNBody | dev | 1.5 | <= 1.5 | met |"},
        TargetCase{"ColdStartRatioMissed",
                   {Measured("oclNBody", 1.0, 80), Measured("gforNBody", 5.3, 80)},
                   Measure::ColdStartRatio,
                   "gforNBody",
                   5.3,
                   "| cold start gforNBody / oclNBody | dev | 5.3 | <= 1.5 | missed |"},
        TargetCase{
            "KeptCachesLeaveNoColdStart",
            {Measured("oclNBody", std::nullopt, 80), Measured("gforNBody", 1.5, 80)},
            Measure::ColdStartRatio,
            "gforNBody",
            std::nullopt,
            "| cold start gforNBody / oclNBody | dev | - | <= 1.5 | no figure: no cold start "
            "(--keep-caches or --warmup 0) |"},
        TargetCase{
            "ReferenceOnAnotherDeviceOnly",
            {Measured("oclNBody", 1.0, 80, "other"), Measured("gforNBody", 1.5, 80)},
            Measure::ColdStartRatio,
            "gforNBody",
            std::nullopt,
            "| cold start gforNBody / oclNBody | dev | - | <= 1.5 | no figure: a case is not "
            "ok |"},
        TargetCase{"ColdStartAtTheLibrarysOwn",
                   {Measured("gforMatMulBlas", 4.0, 500), Measured("gforMatMul", 4.0, 500)},
                   Measure::ColdStartRatio,
                   "gforMatMul",
                   1.0,
                   "| cold start gforMatMul / gforMatMulBlas | dev | 1 | <= 1 | met |"},
        TargetCase{"ColdStartFarAboveTheLibrarysOwn",
                   {Measured("gforMatMulBlas", 3.5, 500), Measured("gforMatMul", 17.5, 500)},
                   Measure::ColdStartRatio,
                   "gforMatMul",
                   5.0,
                   "| cold start gforMatMul / gforMatMulBlas | dev | 5 | <= 1 | missed |"},
        TargetCase{"ColdStartOfACaseThatFailed",
                   {Measured("gforMatMulBlas", 3.5, 500), FailedCase("gforMatMul")},
                   Measure::ColdStartRatio,
                   "gforMatMul",
                   std::nullopt,
                   "| cold start gforMatMul / gforMatMulBlas | dev | - | <= 1 | no figure: a case "
                   "is not ok |"},
        TargetCase{"LessMemoryThanTheReference",
                   {Measured("oclNBody", 1.0, 80), Measured("gforNBody", 1.0, 79)},
                   Measure::PeakMemoryAbove,
                   "gforNBody",
                   -1.0,
                   "| peak memory gforNBody - oclNBody | dev | -1 MiB | <= 50 MiB | met |"},
        TargetCase{"MemoryAboveItsLimit",
                   {Measured("oclNBody", 1.0, 80), Measured("gforMatMul", 1.0, 622)},
                   Measure::PeakMemoryAbove,
                   "gforMatMul",
                   542.0,
                   "| peak memory gforMatMul - oclNBody | dev | 542 MiB | <= 520 MiB | missed |"},
        TargetCase{"MemoryWithoutItsReference",
                   {Measured("gforMatMul", 1.0, 500)},
                   Measure::PeakMemoryAbove,
                   "gforMatMul",
                   std::nullopt,
                   "| peak memory gforMatMul - oclNBody | dev | - | <= 520 MiB | no figure: a case "
                   "is not ok |"}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

// Medians of peak memory, not a single run's: one run far above the others
// moves no figure.
TEST(Records, MemoryTargetsTakeTheMedianOfTheTimedRuns) {
  // The peaks are 100, 100 and 900 MiB, so the median stays 100 and the figure is 100 - 80 = 20. A
  // mean would be about 367 and give a figure far above the limit of 50.
  CaseResult gfor = Measured("gforNBody", 1.0, 100);
  gfor.samples[2].peakRssBytes = 900LL * 1024 * 1024;
  // Passes a table of its own with a single row instead of TargetRows(), so exactly one result is
  // expected.
  std::vector<RatioResult> found =
      ComputeTargets({Measured("oclNBody", 1.0, 80), gfor},
                     {{"gforNBody", "oclNBody", 50, Measure::PeakMemoryAbove}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].value, 20.0);
}

TEST(Records, TargetsFollowTheRatioTableAndSitInTheJsonBesideTheRatios) {
  std::vector<CaseResult> cases = {Measured("oclNBody", 1.0, 80), Measured("gforNBody", 1.5, 100)};
  std::string summary = SummaryMarkdown(cases);
  // The interval runs from 0.1 / 0.3 to 0.3 / 0.1, printed as 0.333 – 3.
  std::size_t ratios = summary.find(
      "\n| ratio of medians | device | ratio | 95 % interval | target | verdict |\n"
      "|---|---|---:|---:|---:|---|\n"
      "| gforNBody / oclNBody | dev | 1 | 0.333 – 3 | <= 2 | undecided |\n");
  // The header is followed directly by the cold start row: the program time ratio is not repeated
  // in this table, though the JSON lists it among the targets.
  std::size_t targets = summary.find(
      "\n| measure | device | figure | target | verdict |\n"
      "|---|---|---:|---:|---|\n"
      "| cold start gforNBody / oclNBody | dev | 1.5 | <= 1.5 | met |\n"
      "| peak memory gforNBody - oclNBody | dev | 20 MiB | <= 50 MiB | "
      "met |\n");
  ASSERT_NE(ratios, std::string::npos) << summary;
  ASSERT_NE(targets, std::string::npos) << summary;
  EXPECT_LT(ratios, targets);

  // Held by value on purpose: ResultsJson returns a temporary, and a reference into it would
  // dangle after this statement.
  nlohmann::json own = ResultsJson(nlohmann::json::object(), cases)["context"]["oclbench"];
  nlohmann::json interval = own["ratios"][0]["interval"];
  // The bounds come from inexact divisions, so they are compared with a tolerance and then erased,
  // which lets the rest of the object be compared exactly.
  EXPECT_NEAR(interval["low"].get<double>(), 1.0 / 3, 1e-12);
  EXPECT_NEAR(interval["high"].get<double>(), 3, 1e-12);
  own["ratios"][0].erase("interval");
  // "met" looks at the ratio alone, 1 <= 2, while "verdict" weighs the interval, so true and
  // "undecided" stand side by side.
  EXPECT_EQ(own["ratios"], (nlohmann::json::parse(R"([{"numerator": "gforNBody",
      "denominator": "oclNBody", "device_key": "dev", "ratio": 1.0, "target": 2.0, "met": true,
      "verdict": "undecided"}])")));
  ASSERT_EQ(own["targets"].size(), 3u);  // each row whose numerator ran: two of gforNBody's
  EXPECT_EQ(own["targets"][0]["measure"], "program_time_ratio");
  // A cold start has no interval (null), so its verdict follows from the figure alone.
  EXPECT_EQ(own["targets"][1], (nlohmann::json::parse(R"({"measure": "cold_start_ratio",
      "unit": "ratio", "numerator": "gforNBody", "denominator": "oclNBody", "device_key": "dev",
      "figure": 1.5, "interval": null, "target": 1.5, "met": true, "verdict": "met",
      "no_figure": ""})")));
  EXPECT_EQ(own["targets"][2]["measure"], "peak_memory_above");
  EXPECT_EQ(own["targets"][2]["unit"], "MiB");
  EXPECT_EQ(own["targets"][2]["figure"], 20.0);

  // Only the status changes; the samples and the cold start are still there. The status alone must
  // be enough to withhold the figure, and "met" becomes null rather than false.
  cases[0].status = CaseStatus::Error;
  nlohmann::json missed = ResultsJson(nlohmann::json::object(), cases)["context"]["oclbench"];
  EXPECT_EQ(missed["targets"][1]["figure"], nullptr);
  EXPECT_EQ(missed["targets"][1]["met"], nullptr);
  EXPECT_EQ(missed["targets"][1]["no_figure"], "a case is not ok");
}

// A reader of the old files (here through hard links to them) keeps the whole
// old version: each file is replaced, not rewritten in place.
TEST(Records, WritingReplacesTheFilesWhole) {
  ScratchDir dir;
  const char* const files[] = {"results.json", "results.csv", "summary.md"};
  WriteRecords(dir.path(), nlohmann::json::object(), {OkCase("p", "", {1, 2})});
  std::vector<std::string> first;
  for (const char* file : files) {
    first.push_back(ReadFile(dir.File(file)));
    // A hard link is a second name for the same file. Rewriting in place would change the text
    // under the old name too, while putting a new file under the original name leaves it alone.
    std::filesystem::create_hard_link(dir.File(file), dir.File(std::string("old-") + file));
  }
  // Different cases from the first call, so that old and new contents cannot be mistaken for each
  // other.
  WriteRecords(dir.path(), nlohmann::json::object(), {FailedCase("q")});
  EXPECT_EQ(nlohmann::json::parse(ReadFile(dir.File("results.json")))["benchmarks"].size(), 1u);
  EXPECT_EQ(ReadFile(dir.File("results.csv")),
            "case,program,arguments,device,repetition,timer,seconds,peak_rss_bytes,status,"
            "median_s,median_low_s,median_high_s,median_coverage,order,start_utc,other_cpu_share\n"
            "q/device:dev,q,,dev,0,,,,error,,,,,,,\n");
  // The old names must still give the text read before the second write.
  for (std::size_t i = 0; i < std::size(files); ++i)
    EXPECT_EQ(ReadFile(dir.File(std::string("old-") + files[i])), first[i]) << files[i];
  std::size_t entries = 0;  // the three files and their old versions, no temporary file
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 2 * std::size(files));
}

// Work and derived figures: on ok entries only, each iteration at its own
// time, every aggregate at the median, the ceiling from its device's peaks.
TEST(Records, OkEntriesCarryWorkAndDerivedFiguresFromTheirDevicesPeaks) {
  // nlohmann::json reads a braced list of pairs that each start with a string as an object. The
  // brace depth therefore matters: one level more or less can turn an object into an array.
  nlohmann::json context = {
      {"oclbench",
       {{"peaks",
         {{"dev", {{"status", "ok"}, {"global_bandwidth_gbps", 10.0}, {"sp_gflops", 50.0}}}}}}}};
  CaseResult other = OkCase("oclNBody", "-n 1024", {4});
  other.device.key = "other";  // no peaks measured
  std::vector<CaseResult> cases = {OkCase("oclNBody", "-n 1024", {3, 1, 2}), FailedCase("oclNBody"),
                                   other};
  nlohmann::json results = ResultsJson(context, cases);
  // WorkFor returns an optional; dereferencing it relies on oclNBody having a work model. The
  // parameter matches the "-n 1024" of the cases.
  Work work = *WorkFor("oclNBody", {{"n", 1024}});
  double medianSeconds = 2;
  // In entry order: the three iterations at their own times, then the six aggregates. Even stddev
  // and cv use the median of 2 s, since a rate worked out from a spread would mean nothing.
  std::vector<double> expectedSeconds = {3,
                                         1,
                                         2,
                                         medianSeconds,
                                         medianSeconds,
                                         medianSeconds,
                                         medianSeconds,
                                         medianSeconds,
                                         medianSeconds};
  const nlohmann::json& entries = results["benchmarks"];
  // Three iterations and six aggregates, one failed entry, then one iteration and six aggregates
  // for the other device.
  ASSERT_EQ(entries.size(), 9u + 1u + 7u);
  for (std::size_t e = 0; e < 9; ++e) {
    const nlohmann::json& own = entries[e]["oclbench"];
    ASSERT_TRUE(own.contains("derived")) << e;
    EXPECT_EQ(own["work"]["flops"], work.flops);
    EXPECT_EQ(own["work"]["bytes"], work.bytes);
    // The expected ceiling comes from the same Derive call with this entry's seconds, so this
    // checks which time and which peaks were used, not the formula itself. The gflops are worked
    // out independently.
    Derived derived =
        Derive(work, expectedSeconds[e], PeaksFromJson(context["oclbench"]["peaks"]["dev"]));
    EXPECT_DOUBLE_EQ(own["derived"]["gflops"].get<double>(), work.flops / expectedSeconds[e] / 1e9);
    EXPECT_DOUBLE_EQ(own["derived"]["percent_of_ceiling"].get<double>(), *derived.percentOfCeiling);
    EXPECT_EQ(own["derived"]["bound"], derived.bound);
  }
  EXPECT_FALSE(entries[9]["oclbench"].contains("work"));  // the failed case
  // Work depends on the program and its parameters, not on the device, so it is present without
  // peaks. Only the share of the ceiling, which needs them, is left out.
  EXPECT_TRUE(entries[10]["oclbench"].contains("work"));
  EXPECT_FALSE(entries[10]["oclbench"]["derived"].contains("percent_of_ceiling"));
  std::string summary = SummaryMarkdown(SummarizeRun(context, cases, {"a note"}));
  EXPECT_NE(summary.find("| oclNBody/n:1024/device:dev | "), std::string::npos) << summary;
  EXPECT_NE(summary.find("- a note\n"), std::string::npos) << summary;
}

// "p" has no work model, so its entries carry no work although the case is ok, and the rates table
// comes back as an empty string rather than a header without rows.
TEST(Records, AProgramWithoutAModelHasNoRatesTable) {
  std::vector<CaseResult> cases = {OkCase("p", "-n 16", {1, 2})};
  nlohmann::json results = ResultsJson(nlohmann::json::object(), cases);
  EXPECT_FALSE(results["benchmarks"][0]["oclbench"].contains("work"));
  EXPECT_EQ(RatesMarkdown(SummarizeRun(nlohmann::json::object(), cases)), "");
}

}  // namespace
