/*
 * Turns the kernel's text files into numbers and JSON. Parsing is kept apart from reading: a file
 * that cannot be opened reads as empty text, which the parsers turn into "no value" and the JSON
 * builders into null or {"exposed": false}. CPU load comes from the difference between two
 * CpuCounters readings, so a caller takes one before and one after the span it measures, both over
 * the same CPUs.
 */
#include "noise.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

nlohmann::json Optional(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

// Adds one "cpu..." line's fields: user nice system idle iowait irq softirq
// steal (guest time is within user); false when it has too few.
bool AddTicks(const std::string& fieldsText, double ticksPerSecond, CpuCounters& counters) {
  // At 100 ticks a second, "100 0 50 800 50" adds 10 s to the total and 1.5 s to busy. Reading
  // stops after eight fields, since the guest fields that follow would count user time twice.
  std::istringstream fields(fieldsText);
  std::vector<double> ticks;
  double value = 0;
  while (ticks.size() < 8 && fields >> value) ticks.push_back(value);
  // Idle is the fourth field; without it busy and total could not be told apart.
  if (ticks.size() < 4) return false;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    counters.totalSeconds += ticks[i] / ticksPerSecond;
    // Fields 3 and 4, idle and iowait, count towards the total alone.
    if (i != 3 && i != 4) counters.busySeconds += ticks[i] / ticksPerSecond;
  }
  return true;
}

}  // namespace

std::optional<CpuCounters> ParseProcStat(const std::string& text, double ticksPerSecond,
                                         const std::vector<int>& cpus) {
  std::istringstream lines(text);
  std::string line;
  CpuCounters counters;
  std::size_t found = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("cpu", 0) != 0) continue;
    std::istringstream head(line.substr(3));
    int number = -1;
    // The aggregate line has a space right after "cpu", a numbered one has a digit there.
    bool aggregate = line.size() > 3 && line[3] == ' ';
    if (!aggregate && !(head >> number)) continue;
    bool wanted = cpus.empty()
                      ? aggregate
                      : !aggregate && std::find(cpus.begin(), cpus.end(), number) != cpus.end();
    if (!wanted) continue;
    std::string rest = line.substr(line.find(' '));
    // One short line discards the whole sum, since a partial one would pass for a quieter machine.
    if (!AddTicks(rest, ticksPerSecond, counters)) return std::nullopt;
    ++found;
  }
  // Each listed CPU must have had its line: {0, 2} with no "cpu2" line gives none. A CPU listed
  // twice also gives none, as its line is found once.
  if (found == 0 || (!cpus.empty() && found != cpus.size())) return std::nullopt;
  return counters;
}

std::vector<int> UsableCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  // When the call fails the list stays empty, which ParseProcStat takes as a request for the
  // aggregate line.
  if (sched_getaffinity(0, sizeof(set), &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

std::optional<CpuCounters> ReadCpuCounters() {
  return ParseProcStat(ReadText("/proc/stat"), static_cast<double>(sysconf(_SC_CLK_TCK)),
                       UsableCpus());
}

std::optional<double> BusyShare(const CpuCounters& before, const CpuCounters& after) {
  double total = after.totalSeconds - before.totalSeconds;
  // Written as a negation so that a NaN total is refused too.
  if (!(total > 0)) return std::nullopt;
  // 0.5 busy seconds out of 2 give 0.25. The clamp is needed because the kernel's iowait count can
  // go backwards, leaving total smaller than busy.
  return std::clamp((after.busySeconds - before.busySeconds) / total, 0.0, 1.0);
}

std::optional<LoadAverage> ParseLoadAverage(const std::string& text) {
  std::istringstream fields(text);
  LoadAverage load;
  if (!(fields >> load.one >> load.five >> load.fifteen)) return std::nullopt;
  return load;
}

std::optional<LoadAverage> ReadLoadAverage() { return ParseLoadAverage(ReadText("/proc/loadavg")); }

OtherLoad OtherProcessesLoad(const CpuCounters& before, const CpuCounters& after,
                             double childCpuSeconds, double wallSeconds, int cpuCount) {
  OtherLoad load;
  // The child's time comes from its resource usage and the system's from clock ticks, so the
  // difference can fall slightly below zero when nothing else runs.
  load.cpuSeconds = std::max(0.0, after.busySeconds - before.busySeconds - childCpuSeconds);
  // With 10 busy seconds, 6 of them the child's, over 2 s on 4 CPUs, others used 4 of 8 CPU
  // seconds: a share of 0.5.
  double capacity = wallSeconds * std::max(cpuCount, 1);
  load.share = capacity > 0 ? std::min(load.cpuSeconds / capacity, 1.0) : 0;
  return load;
}

// At least 1, so that a failed affinity query does not give a machine without CPUs.
int UsableCpuCount() { return std::max(1, static_cast<int>(UsableCpus().size())); }

nlohmann::json NoiseReading(double windowSeconds) {
  // Blocks the calling thread for the whole window. Sleeping keeps this thread from adding to the
  // load it measures.
  std::optional<CpuCounters> before = ReadCpuCounters();
  std::this_thread::sleep_for(std::chrono::duration<double>(windowSeconds));
  std::optional<CpuCounters> after = ReadCpuCounters();
  std::optional<LoadAverage> load = ReadLoadAverage();
  nlohmann::json reading = {
      {"load_average",
       load ? nlohmann::json{load->one, load->five, load->fifteen} : nlohmann::json()},
      {"busy_share", Optional(before && after ? BusyShare(*before, *after) : std::nullopt)},
      {"window_s", windowSeconds}};
  return reading;
}

nlohmann::json CpuFrequencyReading(const std::string& cpuRoot) {
  namespace fs = std::filesystem;
  std::map<std::string, int> governors;
  std::optional<double> low, high;
  std::error_code error;
  // With the error code, a missing directory gives an empty loop instead of an exception.
  for (const fs::directory_entry& cpu : fs::directory_iterator(cpuRoot, error)) {
    std::string name = cpu.path().filename().string();
    // Accepts "cpu0" and "cpu12" but not siblings such as "cpufreq" and "cpuidle".
    if (name.rfind("cpu", 0) != 0 || name.size() == 3 ||
        !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    fs::path freq = cpu.path() / "cpufreq";
    std::string governor = ReadText((freq / "scaling_governor").string());
    // Strips the trailing newline, which would otherwise end up in the JSON key. For empty text
    // the search gives npos, and npos + 1 is 0, so the erase is harmless.
    governor.erase(governor.find_last_not_of(" \n") + 1);
    if (!governor.empty()) ++governors[governor];
    std::istringstream khz(ReadText((freq / "scaling_cur_freq").string()));
    double value = 0;
    if (khz >> value) {
      // The file is in kHz: 2400000 becomes 2400 MHz. The first CPU read sets both low and high.
      low = std::min(low.value_or(value / 1000), value / 1000);
      high = std::max(high.value_or(value / 1000), value / 1000);
    }
  }
  // One source is enough: with governors but no frequency the two mhz fields are null.
  if (governors.empty() && !low) return {{"exposed", false}};
  return {{"exposed", true},
          {"governors", governors},
          {"mhz_min", Optional(low)},
          {"mhz_max", Optional(high)}};
}
