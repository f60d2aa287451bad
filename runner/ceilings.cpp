/*
 * Gets the devices' peak figures and carries them through the results' JSON to the analysis of
 * each record. Peaks are stored under the device key, and the same key, kept in each record, finds
 * them again. Because the analysis is computed from stored parameters, times and peaks, it can be
 * redone on existing results without running a program. The peaks object is also the source of the
 * printed table.
 */
#include "ceilings.hpp"

#include <sstream>

#include "WorkModel.hpp"
#include "format.hpp"

using nlohmann::json;

namespace {

// A figure of the ceilings table; "-" where there is none.
std::string Cell(const std::optional<double>& figure) {
  return figure ? Number(*figure, "%.1f") : "-";
}

}  // namespace

json MeasureDevicePeaks(const std::vector<Device>& devices, const PeakOptions& options,
                        std::ostream& log) {
  // Starts as an object, so that an empty device list gives {} and not null. Each device gets an
  // entry, the simulator too, whose status and message tell why it has no figures.
  json all = json::object();
  for (const Device& device : devices) {
    Peaks peaks;
    if (device.IsSimulator()) {
      peaks.status = "unavailable";
      peaks.message = "not measured: clpeak does not finish on the Oclgrind simulator";
    } else {
      log << "oclbench: measuring the ceilings of " << device.key << " with clpeak" << std::endl;
      // The device is given by its place among all devices of its platform, not among those of its
      // type.
      peaks = MeasurePeaks(static_cast<unsigned>(device.platformIndex),
                           static_cast<unsigned>(device.indexInPlatform), options);
    }
    all[device.key] = PeaksToJson(peaks);
    log << "oclbench: peaks of " << device.key << ": " << peaks.status
        << (peaks.message.empty() ? "" : " (" + peaks.message + ")") << std::endl;
  }
  return all;
}

PeakOptions PeakTests(const std::string& list) {
  PeakOptions options;
  // Everything is switched off first, so only the tests named in the list run; order and repeats
  // do not matter.
  options.globalBandwidth = options.computeSp = options.computeDp = options.kernelLatency = false;
  std::istringstream words(list);
  std::string word;
  // An empty word between two commas is refused like an unknown one, but a single comma at the end
  // yields no further word: "sp," is the same as "sp".
  while (std::getline(words, word, ',')) {
    if (word == "bandwidth")
      options.globalBandwidth = true;
    else if (word == "sp")
      options.computeSp = true;
    else if (word == "dp")
      options.computeDp = true;
    else if (word == "latency")
      options.kernelLatency = true;
    else
      throw UsageError("--peaks-tests: '" + word + "' is none of bandwidth, sp, dp, latency (in '" +
                       list + "')");
  }
  // Each word above either switches a test on or throws, so this is reached only when the list
  // held no word at all.
  if (!options.globalBandwidth && !options.computeSp && !options.computeDp &&
      !options.kernelLatency)
    throw UsageError("--peaks-tests: no test named in '" + list + "'");
  return options;
}

// Each level is checked before it is indexed, because operator[] on a const json must not be given
// a missing key.
std::optional<Peaks> DevicePeaks(const json& context, const std::string& deviceKey) {
  const json* own = context.contains("oclbench") ? &context["oclbench"] : nullptr;
  if (!own || !own->contains("peaks") || !(*own)["peaks"].contains(deviceKey)) return std::nullopt;
  return PeaksFromJson((*own)["peaks"][deviceKey]);
}

json AnalysisFields(const std::string& program, const json& parameters, double seconds,
                    const std::optional<Peaks>& peaks) {
  // Only integer parameters go to the work model; options without a value or with text are left
  // out.
  std::map<std::string, long> letters;
  for (const auto& [letter, value] : parameters.items())
    if (value.is_number_integer()) letters[letter] = value.get<long>();
  return RecordAnalysis(program, letters, seconds, peaks);
}

void UpdateAnalysis(json& results) {
  // The medians are collected in a pass of their own, since an aggregate may stand before its
  // case's median in the list.
  std::map<std::string, double> medians;
  for (const json& entry : results["benchmarks"])
    if (entry.value("aggregate_name", "") == "median")
      medians[entry["run_name"]] = entry["real_time"].get<double>();
  for (json& entry : results["benchmarks"]) {
    json& own = entry["oclbench"];
    if (own.value("status", "") != "ok") continue;
    bool iteration = entry.value("run_type", "") == "iteration";
    auto median = medians.find(entry.value("run_name", ""));
    // An aggregate whose case has no median entry keeps the fields it had.
    if (!iteration && median == medians.end()) continue;
    // The real_time of an aggregate such as a standard deviation is not the length of a run, so
    // each aggregate is analysed at the median of its run_name.
    double seconds = iteration ? entry["real_time"].get<double>() : median->second;
    // update() replaces the fields of the same name and leaves the record's others alone.
    own.update(AnalysisFields(own.value("program", ""), own.value("parameters", json::object()),
                              seconds,
                              DevicePeaks(results["context"], own.value("device_key", ""))));
  }
}

std::string PeaksTable(const json& peaks) {
  std::ostringstream table;
  table << "| device | bandwidth (GB/s) | SP (GFLOP/s) | DP (GFLOP/s) | latency (us) | status |\n"
        << "|---|---:|---:|---:|---:|---|\n";
  // Messages are collected and printed as a list below, since a line between the rows would end
  // the Markdown table.
  std::string notes;
  for (const auto& [key, device] : peaks.items()) {
    Peaks figures = PeaksFromJson(device);
    table << "| " << key << " | " << Cell(figures.globalBandwidthGbps) << " | "
          << Cell(figures.spGflops) << " | " << Cell(figures.dpGflops) << " | "
          << Cell(figures.kernelLatencyUs) << " | " << device.value("status", "") << " |\n";
    std::string message = device.value("message", "");
    if (!message.empty()) notes += "- " + key + ": " + message + "\n";
  }
  if (!notes.empty()) table << "\n" << notes;
  return table.str();
}
