#pragma once
// How busy the machine is, from the system's own counters: the load average
// and the CPUs' busy time (/proc), the frequency governor and frequencies
// (/sys, where exposed).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// CPU time from /proc/stat, in seconds.
struct CpuCounters {
  double busySeconds = 0;  // every state but idle and iowait
  double totalSeconds = 0;
};

// From the text of /proc/stat with ticksPerSecond clock ticks a second: the
// sum of the lines of the numbered cpus, or the aggregate "cpu " line when
// cpus is empty; none where a line is missing.
std::optional<CpuCounters> ParseProcStat(const std::string& text, double ticksPerSecond,
                                         const std::vector<int>& cpus = {});
// The CPUs this process may run on (its affinity: taskset, a cpuset), so that
// a pinned run measures the load on its own CPUs.
std::vector<int> UsableCpus();
// Over the usable CPUs.
std::optional<CpuCounters> ReadCpuCounters();

// The share of the CPUs' time between two readings that was busy (0..1);
// none when no time passed.
std::optional<double> BusyShare(const CpuCounters& before, const CpuCounters& after);

struct LoadAverage {
  double one = 0, five = 0, fifteen = 0;
};
std::optional<LoadAverage> ParseLoadAverage(const std::string& text);
std::optional<LoadAverage> ReadLoadAverage();

// The CPU time that processes other than a child used while it ran: the
// system's busy seconds between the two readings less the child's own user
// and system seconds (never below 0), and that as a share of the machine
// over the child's wall time.
struct OtherLoad {
  double cpuSeconds = 0;
  double share = 0;  // of cpuCount CPUs over wallSeconds
};
OtherLoad OtherProcessesLoad(const CpuCounters& before, const CpuCounters& after,
                             double childCpuSeconds, double wallSeconds, int cpuCount);

// The machine is busy when others use more than this share of it.
constexpr double kBusyShareWarning = 0.25;

// The number of usable CPUs.
int UsableCpuCount();

// {"load_average": [1, 5, 15 min], "busy_share": share over window seconds,
//  "window_s"} now; null fields where /proc does not say.
nlohmann::json NoiseReading(double windowSeconds = 0.25);

// {"governors": {governor: CPU count}, "mhz_min", "mhz_max"} from
// /sys/devices/system/cpu/cpu*/cpufreq, or {"exposed": false}.
nlohmann::json CpuFrequencyReading(const std::string& cpuRoot = "/sys/devices/system/cpu");
