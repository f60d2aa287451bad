#pragma once
// One case (a program on a device): warm-up runs, timed runs and a
// verification run, each a child process in the case's scratch directory.
#include <optional>
#include <string>
#include <vector>

#include "cases.hpp"
#include "devices.hpp"
#include "outcome.hpp"
#include "progress.hpp"

struct RunOptions {
  int repetitions = 5;
  int warmup = 1;
  double timeoutSeconds = 600;
  bool verify = true;
  bool keepCaches = false;
  std::string binDir;       // where the programs and their run-time files are
  std::string scratchRoot;  // the cases' working directories and kernel caches
};

struct Sample {
  int repetition = 0;
  double programSeconds = 0;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  std::optional<double> kernelSeconds;
  long long peakRssBytes = 0;
};

struct CaseResult {
  CaseRow row;
  Device device;
  std::string name;
  std::string status;  // ok, verify_failed, error, timeout, skipped, unsupported
  std::string reason;
  std::string errorLine;
  std::vector<Sample> samples;
  Verification verification;
  std::optional<double> coldStartSeconds;  // the first warm-up's wall time, with fresh caches
};

struct CasePosition {
  int number;  // from 1
  int count;
};

// The status of a case the device cannot run (see needs.hpp): not run,
// recorded with the reason, and no failure of the run.
inline const char* const kUnsupported = "unsupported";
// Whether the status fails the run: anything but ok and unsupported.
bool IsFailure(const std::string& status);

// Runs the case, or records it unsupported where the device cannot run it.
CaseResult RunCase(const CaseRow& row, const Device& device, const RunOptions& options,
                   CasePosition position, Progress& progress);
