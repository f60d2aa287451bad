#pragma once
// A device's ceilings as clpeak measures them: global-memory read bandwidth,
// single- and double-precision compute, kernel launch latency.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct Peaks {
  std::string status = "ok";  // "ok", "failed" (clpeak ran and failed) or "unavailable"
  std::string message;        // why a figure is absent; empty when all are there
  std::optional<double> globalBandwidthGbps;  // best over the vector widths
  std::optional<double> spGflops;             // best over the vector widths
  std::optional<double> dpGflops;             // absent where double precision is unsupported
  std::optional<double> kernelLatencyUs;
};

struct PeakOptions {
  std::string clpeak = "clpeak";  // a name looked up on PATH, or a path
  int timeoutSeconds = 180;       // a full run takes about 30 s on PoCL here
  // Which of clpeak's tests to run; a short run can pick one.
  bool globalBandwidth = true;
  bool computeSp = true;
  bool computeDp = true;
  bool kernelLatency = true;
};

// Runs clpeak on one platform and device (indices as clpeak counts them: the
// order of the ICD loader) and reads its XML dump. Never throws for a clpeak
// failure: the status and message say what went wrong.
Peaks MeasurePeaks(unsigned platformIndex, unsigned deviceIndex, const PeakOptions& options);

// Reads the figures of the first device in a clpeak XML dump.
Peaks ParseClpeakXml(const std::string& path);

// Names in peaks.message the figures options asked for that are absent (log:
// clpeak's output, which says when the device lacks double precision); none
// at all makes the status "failed".
void NoteMissingFigures(Peaks& peaks, const PeakOptions& options, const std::string& log);

// The "peaks" object of one device in the results' context, and the peaks
// read back from it (a figure that is absent or not a number is none).
nlohmann::json PeaksToJson(const Peaks& peaks);
Peaks PeaksFromJson(const nlohmann::json& json);
