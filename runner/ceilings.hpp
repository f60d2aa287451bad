#pragma once
// The devices' ceilings in a run: measured with clpeak, kept as the "peaks"
// object of the results' context, and read back for the records' analysis.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Peaks.hpp"
#include "devices.hpp"

// Measures each device's ceilings; the simulator's device is skipped (clpeak
// does not finish there), a clpeak failure is recorded, never thrown. Each
// device's line goes to log as it finishes. Returns device key -> peaks JSON.
nlohmann::json MeasureDevicePeaks(const std::vector<Device>& devices, const PeakOptions& options,
                                  std::ostream& log);

// "bandwidth,sp,dp,latency" (any of them) as the tests clpeak runs; throws
// UsageError for another word.
PeakOptions PeakTests(const std::string& list);

// The peaks of one device from the context's "peaks" object, if measured.
std::optional<Peaks> DevicePeaks(const nlohmann::json& context, const std::string& deviceKey);

// The "work" and "derived" fields of a record of program with its parameters
// (option letter -> integer, as the records hold them).
nlohmann::json AnalysisFields(const std::string& program, const nlohmann::json& parameters,
                              double seconds, const std::optional<Peaks>& peaks);

// Recomputes the work and derived fields of results' ok entries from the
// context's peaks (after `oclbench peaks` into an existing file): iterations
// at their own time, aggregates at their case's median.
void UpdateAnalysis(nlohmann::json& results);

// A table of the measured ceilings, one device a line.
std::string PeaksTable(const nlohmann::json& peaks);
