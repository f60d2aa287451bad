#pragma once
// One case (a program on a device): warm-up runs, timed runs and a
// verification run, each a child process in the case's scratch directory.
// The schedule (schedule.hpp) decides when each of its timed runs happens.
#include <cstdint>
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
  // Further timed runs until the median's interval is within +-precision of
  // the median (a fraction; 0: none) or the case has maxRepetitions runs.
  double precision = 0;
  int maxRepetitions = 0;
  // The timed runs of all cases in rounds, each round in an order shuffled
  // from seed, instead of case after case.
  bool interleave = false;
  std::uint64_t seed = 0;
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
  int order{};             // its place among the run's timed runs, from 0
  std::string startUtc{};  // when it started, ISO 8601 with milliseconds
  // CPU time other processes used while it ran, and that as a share of the
  // machine over its wall time; none where /proc/stat cannot be read.
  std::optional<double> otherCpuSeconds{};
  std::optional<double> otherCpuShare{};
};

// What ended a case's timed runs.
enum class StopReason {
  Repetitions,     // --repetitions, without --precision
  Precision,       // the median's interval within +-precision
  MaxRepetitions,  // --max-repetitions reached first
  NotFinished,     // a run failed, or the case did not run
};
const char* StopReasonName(StopReason reason);

struct CaseResult {
  CaseRow row;
  Device device;
  std::string name;
  CaseStatus status = CaseStatus::Ok;
  std::string reason;
  std::string errorLine;
  std::vector<Sample> samples;
  Verification verification;
  std::optional<double> coldStartSeconds;  // the first warm-up's wall time, with fresh caches
  StopReason stoppedBy = StopReason::Repetitions;
};

struct CasePosition {
  int number;  // from 1
  int count;
};

// A case in progress: prepared and warmed up, then timed runs one at a time,
// then its verification.
class CaseRun {
 public:
  CaseRun(const CaseRow& row, const Device& device, const RunOptions& options,
          CasePosition position);
  // The working directory and the warm-up runs; false when the case failed.
  bool Prepare(Progress& progress);
  // One timed run, order its place in the run's order; false when it failed.
  bool RunTimed(Progress& progress, int order);
  // Whether the stopping rule asks for another timed run; when not, the
  // result says why it stopped.
  bool WantsMore();
  void Verify(Progress& progress);
  bool Failed() const { return result_.status != CaseStatus::Ok; }
  const CaseResult& Result() const { return result_; }

 private:
  struct Setup {
    std::string workDir;
    std::vector<std::string> baseEnv;
  };
  std::string WhatTimed() const;

  const RunOptions& options_;
  CasePosition position_;
  std::string label_;
  Setup setup_;
  CaseResult result_;
};
