#include "records.hpp"

#include <gtest/gtest.h>

#include "WorkModel.hpp"
#include "ceilings.hpp"
#include "scratch_dir.hpp"

namespace {

CaseResult OkCase(const std::string& program, const std::string& arguments,
                  std::vector<double> seconds) {
  CaseResult c;
  c.row = {program, program, arguments, DeviceHandoff::PlatformAndType, {}, {}};
  c.device.key = "dev";
  c.name = CaseName(c.row, "dev");
  c.status = "ok";
  for (std::size_t r = 0; r < seconds.size(); ++r)
    c.samples.push_back(
        {static_cast<int>(r), seconds[r], 1.0 + static_cast<double>(r), 0.5, std::nullopt, 1024});
  return c;
}

CaseResult FailedCase(const std::string& program) {
  CaseResult c = OkCase(program, "", {});
  c.status = "error";
  c.reason = "repetition 1: exit status 255";
  c.errorLine = "Error: Failure clBuildProgram: -11";
  return c;
}

TEST(Records, CsvHasARowPerSampleAndTimerAndQuotesCommas) {
  CaseResult c = OkCase("p", "-s a,b", {0.25, 0.5});
  c.samples[1].kernelSeconds = 0.125;
  EXPECT_EQ(ResultsCsv({c, FailedCase("q")}),
            "case,program,arguments,device,repetition,timer,seconds,peak_rss_bytes,status\n"
            "\"p/s:a,b/device:dev\",p,\"-s a,b\",dev,0,program,0.25,1024,ok\n"
            "\"p/s:a,b/device:dev\",p,\"-s a,b\",dev,0,wall,1,1024,ok\n"
            "\"p/s:a,b/device:dev\",p,\"-s a,b\",dev,1,program,0.5,1024,ok\n"
            "\"p/s:a,b/device:dev\",p,\"-s a,b\",dev,1,wall,2,1024,ok\n"
            "\"p/s:a,b/device:dev\",p,\"-s a,b\",dev,1,kernel,0.125,1024,ok\n"
            "q/device:dev,q,,dev,0,,,,error\n");
}

TEST(Records, JsonHasIterationsAggregatesAndOneEntryForAFailedCase) {
  nlohmann::json json = ResultsJson({{"oclbench", nlohmann::json::object()}},
                                    {OkCase("p", "-n 16", {3, 1, 2}), FailedCase("q")});
  const nlohmann::json& entries = json["benchmarks"];
  ASSERT_EQ(entries.size(), 3u + 6u + 1u);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(entries[r]["run_type"], "iteration");
    EXPECT_EQ(entries[r]["repetition_index"], r);
    EXPECT_EQ(entries[r]["oclbench"]["parameters"], (nlohmann::json{{"n", 16}}));
  }
  std::map<std::string, double> aggregates;
  for (int a = 3; a < 9; ++a) {
    EXPECT_EQ(entries[a]["run_type"], "aggregate");
    EXPECT_EQ(entries[a]["name"],
              "p/n:16/device:dev_" + entries[a]["aggregate_name"].get<std::string>());
    aggregates[entries[a]["aggregate_name"]] = entries[a]["real_time"];
  }
  EXPECT_EQ(aggregates,
            (std::map<std::string, double>{
                {"mean", 2}, {"median", 2}, {"stddev", 1}, {"cv", 0.5}, {"min", 1}, {"iqr", 1}}));
  const nlohmann::json& failed = entries[9];
  EXPECT_EQ(failed["real_time"], 0);
  EXPECT_EQ(failed["oclbench"]["status"], "error");
  EXPECT_EQ(failed["oclbench"]["error_line"], "Error: Failure clBuildProgram: -11");
}

TEST(Records, RatiosPairMediansOnOneDeviceAndLeaveNoFigureForAFailedCase) {
  std::vector<CaseResult> cases = {OkCase("oclNBody", "-n 8192", {1, 2, 3}),
                                   OkCase("gforNBody", "", {3, 4, 5}), FailedCase("gforMatMul"),
                                   OkCase("gforMatMulBlas", "", {1})};
  std::vector<RatioResult> ratios = ComputeRatios(cases);
  ASSERT_EQ(ratios.size(), 2u);
  EXPECT_EQ(ratios[0].row.numerator, "gforNBody");
  EXPECT_EQ(ratios[0].deviceKey, "dev");
  EXPECT_EQ(ratios[0].value, 2.0);
  EXPECT_EQ(ratios[1].row.numerator, "gforMatMul");
  EXPECT_EQ(ratios[1].value, std::nullopt);
  std::string summary = SummaryMarkdown(cases);
  EXPECT_NE(summary.find("| gforNBody / oclNBody | dev | 2 | <= 2 | met |"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("| gforMatMul / gforMatMulBlas | dev | - | <= 1.5 | no figure: a case is "
                         "not ok |"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("gforMatMul/device:dev: error: repetition 1: exit status 255 "
                         "(Error: Failure clBuildProgram: -11)"),
            std::string::npos)
      << summary;
}

TEST(Records, WritingReplacesTheFilesWhole) {
  ScratchDir dir;
  WriteRecords(dir.path(), nlohmann::json::object(), {OkCase("p", "", {1, 2})});
  WriteRecords(dir.path(), nlohmann::json::object(), {FailedCase("q")});
  EXPECT_EQ(nlohmann::json::parse(ReadFile(dir.File("results.json")))["benchmarks"].size(), 1u);
  EXPECT_EQ(ReadFile(dir.File("results.csv")),
            "case,program,arguments,device,repetition,timer,seconds,peak_rss_bytes,status\n"
            "q/device:dev,q,,dev,0,,,,error\n");
  EXPECT_FALSE(FileExists(dir.File("results.json.tmp")));
}

// Work and derived figures: on ok entries only, each iteration at its own
// time, every aggregate at the median, the ceiling from its device's peaks.
TEST(Records, OkEntriesCarryWorkAndDerivedFiguresFromTheirDevicesPeaks) {
  nlohmann::json context = {
      {"oclbench",
       {{"peaks",
         {{"dev", {{"status", "ok"}, {"global_bandwidth_gbps", 10.0}, {"sp_gflops", 50.0}}}}}}}};
  CaseResult other = OkCase("oclNBody", "-n 1024", {4});
  other.device.key = "other";  // no peaks measured
  std::vector<CaseResult> cases = {OkCase("oclNBody", "-n 1024", {3, 1, 2}), FailedCase("oclNBody"),
                                   other};
  nlohmann::json results = ResultsJson(context, cases);
  Work work = *WorkFor("oclNBody", {{"n", 1024}});
  double medianSeconds = 2;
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
  ASSERT_EQ(entries.size(), 9u + 1u + 7u);
  for (std::size_t e = 0; e < 9; ++e) {
    const nlohmann::json& own = entries[e]["oclbench"];
    ASSERT_TRUE(own.contains("derived")) << e;
    EXPECT_EQ(own["work"]["flops"], work.flops);
    EXPECT_EQ(own["work"]["bytes"], work.bytes);
    Derived derived =
        Derive(work, expectedSeconds[e], PeaksFromJson(context["oclbench"]["peaks"]["dev"]));
    EXPECT_DOUBLE_EQ(own["derived"]["gflops"].get<double>(), work.flops / expectedSeconds[e] / 1e9);
    EXPECT_DOUBLE_EQ(own["derived"]["percent_of_ceiling"].get<double>(), *derived.percentOfCeiling);
    EXPECT_EQ(own["derived"]["bound"], derived.bound);
  }
  EXPECT_FALSE(entries[9]["oclbench"].contains("work"));  // the failed case
  EXPECT_TRUE(entries[10]["oclbench"].contains("work"));
  EXPECT_FALSE(entries[10]["oclbench"]["derived"].contains("percent_of_ceiling"));
  std::string summary = SummaryText(results, cases, {"a note"});
  EXPECT_NE(summary.find("| oclNBody/n:1024/device:dev | "), std::string::npos) << summary;
  EXPECT_NE(summary.find("- a note\n"), std::string::npos) << summary;
}

TEST(Records, AProgramWithoutAModelHasNoRatesTable) {
  std::vector<CaseResult> cases = {OkCase("p", "-n 16", {1, 2})};
  nlohmann::json results = ResultsJson(nlohmann::json::object(), cases);
  EXPECT_FALSE(results["benchmarks"][0]["oclbench"].contains("work"));
  EXPECT_EQ(RatesMarkdown(results), "");
}

}  // namespace
