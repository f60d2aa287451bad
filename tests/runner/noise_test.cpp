#include "noise.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "scratch_dir.hpp"

namespace {

TEST(Noise, ProcStatGivesBusyAndTotalSecondsWithoutIdleAndIowait) {
  // user nice system idle iowait irq softirq steal guest guest_nice, in ticks of 1/100 s
  std::optional<CpuCounters> counters =
      ParseProcStat("cpu  300 10 90 500 50 0 40 10 0 0\ncpu0 150 5 45 250 25 0 20 5 0 0\n", 100);
  ASSERT_TRUE(counters);
  EXPECT_DOUBLE_EQ(counters->busySeconds, 4.5);
  EXPECT_DOUBLE_EQ(counters->totalSeconds, 10);
  EXPECT_FALSE(ParseProcStat("intr 1 2 3\n", 100));
  // A pinned run counts its own CPUs only; a CPU without its line gives none.
  std::string twoCpus = "cpu  400 0 0 600\ncpu0 100 0 0 400\ncpu1 300 0 0 200\n";
  std::optional<CpuCounters> second = ParseProcStat(twoCpus, 100, {1});
  ASSERT_TRUE(second);
  EXPECT_DOUBLE_EQ(second->busySeconds, 3);
  EXPECT_DOUBLE_EQ(second->totalSeconds, 5);
  EXPECT_DOUBLE_EQ(ParseProcStat(twoCpus, 100, {0, 1})->busySeconds, 4);
  EXPECT_FALSE(ParseProcStat(twoCpus, 100, {1, 2}));
  EXPECT_EQ(BusyShare({4.5, 10}, {6.5, 14}), 0.5);
  EXPECT_EQ(BusyShare({4.5, 10}, {4.5, 10}), std::nullopt);
}

TEST(Noise, LoadAverageIsTheFirstThreeFields) {
  std::optional<LoadAverage> load = ParseLoadAverage("1.50 0.75 0.25 2/345 6789\n");
  ASSERT_TRUE(load);
  EXPECT_DOUBLE_EQ(load->one, 1.5);
  EXPECT_DOUBLE_EQ(load->fifteen, 0.25);
  EXPECT_FALSE(ParseLoadAverage(""));
}

TEST(Noise, OtherProcessesUseTheBusyTimeTheChildDidNot) {
  // 6 busy seconds while a child used 2 over 1 s on 8 CPUs: others took half the machine.
  OtherLoad load = OtherProcessesLoad({10, 100}, {16, 108}, 2, 1, 8);
  EXPECT_DOUBLE_EQ(load.cpuSeconds, 4);
  EXPECT_DOUBLE_EQ(load.share, 0.5);
  // The counters' ticks are coarser than the child's own time: never below 0.
  EXPECT_DOUBLE_EQ(OtherProcessesLoad({10, 100}, {10.5, 108}, 0.6, 1, 8).cpuSeconds, 0);
}

TEST(Noise, LiveCountersAdvance) {
  std::optional<CpuCounters> counters = ReadCpuCounters();
  ASSERT_TRUE(counters);
  EXPECT_GT(counters->totalSeconds, 0);
  nlohmann::json reading = NoiseReading(0.05);
  EXPECT_EQ(reading["load_average"].size(), 3u);
  EXPECT_TRUE(reading["busy_share"].is_number()) << reading;
}

TEST(Noise, FrequenciesAreReadWhereExposed) {
  ScratchDir dir;
  namespace fs = std::filesystem;
  EXPECT_EQ(CpuFrequencyReading(dir.path()), (nlohmann::json{{"exposed", false}}));
  const char* const governors[] = {"performance", "powersave", "powersave"};
  const char* const khz[] = {"3000000", "1200000", "2400000"};
  for (int cpu = 0; cpu < 3; ++cpu) {
    std::string freq = dir.File("cpu" + std::to_string(cpu) + "/cpufreq");
    fs::create_directories(freq);
    WriteFile(freq + "/scaling_governor", std::string(governors[cpu]) + "\n");
    WriteFile(freq + "/scaling_cur_freq", std::string(khz[cpu]) + "\n");
  }
  fs::create_directories(dir.File("cpufreq"));  // not a CPU
  nlohmann::json reading = CpuFrequencyReading(dir.path());
  EXPECT_EQ(reading["governors"], (nlohmann::json{{"performance", 1}, {"powersave", 2}}));
  EXPECT_EQ(reading["mhz_min"], 1200);
  EXPECT_EQ(reading["mhz_max"], 3000);
}

}  // namespace
