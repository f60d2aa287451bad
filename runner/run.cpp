/*
 * Runs one case as a series of child processes and gathers what they report in result_. Prepare
 * fills setup_ with the working directory and base environment that later runs reuse, so it has to
 * succeed before RunTimed or Verify. The caller then alternates WantsMore and RunTimed until one
 * of them returns false, and calls Verify last. Failures are kept in result_.status rather than
 * thrown on: once it is not Ok, WantsMore asks for no run and Verify returns at once.
 */
#include "run.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>

#include "format.hpp"
#include "harness_protocol.hpp"
#include "intervals.hpp"
#include "needs.hpp"
#include "noise.hpp"
#include "process.hpp"
#include "stats.hpp"

namespace fs = std::filesystem;

namespace {

// Variables the runner sets itself: inherited values never reach a child.
const std::set<std::string> kRunnerVariables = {
    kPlatformVariable,        kDeviceTypeVariable, kDeviceIndexVariable, kArrayDeviceVariable,
    kArrayDeviceTypeVariable, kVerifyVariable,     kProfileVariable};
// Dropped from the inherited environment unless keepCaches is set; Prepare then appends its own
// values, so a case cannot pick up kernels cached by an earlier one.
const std::set<std::string> kCacheVariables = {"POCL_CACHE_DIR", "AF_JIT_KERNEL_CACHE_DIRECTORY",
                                               "OCLBENCH_I386_POCL_CACHE_DIR"};

// Decides the one extra variable a child gets: profiling for Timed, verification for Verify,
// neither for Warmup.
enum class RunKind { Warmup, Timed, Verify };

// "HOME=/root" gives "HOME". An entry without '=' is returned whole, because find then yields
// npos.
std::string VariableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::string Label(const CaseRow& row, const Device& device) {
  return row.program + (row.arguments.empty() ? "" : " " + row.arguments) + " on " + device.key;
}

// Now in UTC, ISO 8601 with milliseconds.
std::string UtcNowMilliseconds() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis.count()));
  return full;
}

// Builds the child's command line and environment. Without a launcher the binary is the program
// itself. With one, its first word becomes the program and the rest go before the binary: launcher
// {"wrap", "-q"} and arguments "-n 8" run wrap with -q, the binary, then the row's arguments.
ChildSpec SpecOf(const CaseRow& row, const std::vector<std::string>& baseEnv,
                 const std::string& workDir, const RunOptions& options, RunKind kind) {
  ChildSpec spec;
  std::string binary = (fs::path(options.binDir) / row.binary).string();
  spec.args = SplitArguments(row.arguments);
  if (row.launcher.empty()) {
    spec.program = binary;
  } else {
    spec.program = row.launcher.front();
    std::vector<std::string> prefix(row.launcher.begin() + 1, row.launcher.end());
    prefix.push_back(binary);
    // Inserted at the front, since the launcher's own words and the binary have to precede the
    // arguments meant for the binary.
    spec.args.insert(spec.args.begin(), prefix.begin(), prefix.end());
  }
  spec.env = baseEnv;
  if (kind == RunKind::Timed) spec.env.push_back(std::string(kProfileVariable) + "=1");
  if (kind == RunKind::Verify) spec.env.push_back(std::string(kVerifyVariable) + "=1");
  spec.workDir = workDir;
  spec.timeoutSeconds = options.timeoutSeconds;
  return spec;
}

// Marks the case failed by a run's outcome; false when the run was ok.
bool MarkFailed(const RunOutcome& outcome, const std::string& stage, CaseResult& result) {
  if (outcome.status == CaseStatus::Ok) return false;
  result.status = outcome.status;
  result.reason = stage + ": " + outcome.reason;
  result.errorLine = outcome.errorLine;
  // One failed run discards the samples of the earlier good ones, so a case that fails at
  // repetition 4 reports no timings instead of figures from three runs. A failed verification run
  // does the same.
  result.samples.clear();
  result.stoppedBy = StopReason::NotFinished;
  return true;
}

}  // namespace

const char* StopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::Repetitions: return "repetitions";
    case StopReason::Precision: return "precision";
    case StopReason::MaxRepetitions: return "max_repetitions";
    case StopReason::NotFinished: return "not_finished";
  }
  return "repetitions";
}

// Keeps a reference to options, which therefore has to outlive this object; row and device are
// copied into the result.
CaseRun::CaseRun(const CaseRow& row, const Device& device, const RunOptions& options,
                 CasePosition position)
    : options_(options), position_(position), label_(Label(row, device)) {
  result_.row = row;
  result_.device = device;
  result_.name = CaseName(row, device.key);
}

bool CaseRun::Prepare(Progress& progress) {
  const CaseRow& row = result_.row;
  // An empty reason means the device can run the case. This comes first so that an unsupported
  // case creates no directories and starts no child.
  result_.reason = UnsupportedReason(row, result_.device);
  if (!result_.reason.empty()) {
    result_.status = CaseStatus::Unsupported;
    result_.stoppedBy = StopReason::NotFinished;
    return false;
  }
  // Named by the case's position, which is unique within a run, so cases never share a working
  // directory or cache.
  fs::path caseDir = fs::path(options_.scratchRoot) / ("case-" + std::to_string(position_.number));
  fs::path work = caseDir / "work";
  try {
    fs::create_directories(work);
    // Existing files are overwritten, so a scratch root left from an earlier run does not make the
    // copy fail.
    for (const std::string& file : row.runtimeFiles)
      fs::copy(fs::path(options_.binDir) / file, work / file,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (!options_.keepCaches) {
      fs::create_directories(caseDir / "pocl-cache");
      fs::create_directories(caseDir / "arraylib-cache");
    }
  } catch (const fs::filesystem_error& e) {
    result_.status = CaseStatus::Skipped;
    result_.reason = std::string("cannot prepare its working directory: ") + e.what();
    result_.stoppedBy = StopReason::NotFinished;
    return false;
  }
  setup_.workDir = work.string();
  // Inherited entries are filtered before the runner's own are appended; otherwise a name could
  // appear twice, with the child free to see either value.
  for (const std::string& entry : CurrentEnvironment()) {
    std::string name = VariableName(entry);
    if (kRunnerVariables.count(name) || (!options_.keepCaches && kCacheVariables.count(name)))
      continue;
    setup_.baseEnv.push_back(entry);
  }
  for (const auto& [name, value] : DeviceVariables(row, result_.device))
    setup_.baseEnv.push_back(name + "=" + value);
  if (!options_.keepCaches) {
    // Fresh kernel caches, one per case: its first warm-up run is a cold start.
    setup_.baseEnv.push_back("POCL_CACHE_DIR=" + (caseDir / "pocl-cache").string());
    setup_.baseEnv.push_back("AF_JIT_KERNEL_CACHE_DIRECTORY=" +
                             (caseDir / "arraylib-cache").string());
    // The 32-bit wrapper sets POCL_CACHE_DIR from this one.
    setup_.baseEnv.push_back("OCLBENCH_I386_POCL_CACHE_DIR=" + (caseDir / "pocl-cache").string());
  }
  // With warmup 0 the loop is skipped, and coldStartSeconds stays empty even though the caches are
  // fresh.
  for (int w = 0; w < options_.warmup; ++w) {
    progress.Start(position_.number, position_.count, label_,
                   "warm-up " + std::to_string(w + 1) + "/" + std::to_string(options_.warmup));
    ChildResult child =
        RunChild(SpecOf(row, setup_.baseEnv, setup_.workDir, options_, RunKind::Warmup));
    progress.Finish();
    if (MarkFailed(ReadOutcome(child, row.timePrefixes, options_.timeoutSeconds), "warm-up",
                   result_))
      return false;
    // Reached only after a successful run, so a failed first warm-up leaves no cold-start time.
    // With kept caches the first run may be warm, so nothing is recorded.
    if (w == 0 && !options_.keepCaches) result_.coldStartSeconds = child.wallSeconds;
  }
  return true;
}

// The progress text for the run about to start. Up to options_.repetitions the total is fixed, as
// in "repetition 3/5". Beyond that, with a precision set, it is open-ended: after 6 samples with a
// maximum of 20 it reads "repetition 7 of up to 20", followed by the interval reached so far and
// the one wanted.
std::string CaseRun::WhatTimed() const {
  int next = static_cast<int>(result_.samples.size()) + 1;
  if (options_.precision <= 0 || next <= options_.repetitions)
    return "repetition " + std::to_string(next) + "/" + std::to_string(options_.repetitions);
  std::vector<double> times;
  for (const Sample& s : result_.samples) times.push_back(s.programSeconds);
  double median = Median(times);
  return "repetition " + std::to_string(next) + " of up to " +
         std::to_string(options_.maxRepetitions) + " (interval ±" +
         Number(100 * HalfWidthFraction(IntervalOfMedian(times), median), "%.1f") + " %, wanted ±" +
         Number(100 * options_.precision, "%g") + " %)";
}

// Measures one child and appends a sample only if the run succeeded, so the sample count doubles
// as the index of the next repetition.
bool CaseRun::RunTimed(Progress& progress, int order) {
  const CaseRow& row = result_.row;
  int repetition = static_cast<int>(result_.samples.size());
  progress.Start(position_.number, position_.count, label_, WhatTimed());
  Sample sample;
  sample.order = order;
  sample.startUtc = UtcNowMilliseconds();
  // Read right before and right after the child, so that the difference between the two readings
  // covers little besides its run. Progress output stays outside this span.
  std::optional<CpuCounters> before = ReadCpuCounters();
  ChildResult child =
      RunChild(SpecOf(row, setup_.baseEnv, setup_.workDir, options_, RunKind::Timed));
  std::optional<CpuCounters> after = ReadCpuCounters();
  progress.Finish();
  RunOutcome outcome = ReadOutcome(child, row.timePrefixes, options_.timeoutSeconds);
  if (MarkFailed(outcome, "repetition " + std::to_string(repetition + 1), result_)) return false;
  sample.repetition = repetition;
  sample.programSeconds = outcome.programSeconds;
  sample.wallSeconds = child.wallSeconds;
  sample.cpuSeconds = child.cpuSeconds;
  sample.kernelSeconds = outcome.kernelSeconds;
  sample.peakRssBytes = child.peakRssBytes;
  // The child's own CPU time is passed along so that it can be told apart from other processes'
  // load. If either reading failed, both fields stay empty, which is distinct from a load of 0.
  if (before && after) {
    OtherLoad other =
        OtherProcessesLoad(*before, *after, child.cpuSeconds, child.wallSeconds, UsableCpuCount());
    sample.otherCpuSeconds = other.cpuSeconds;
    sample.otherCpuShare = other.share;
  }
  result_.samples.push_back(sample);
  return true;
}

// Not a pure query: when it answers false for a case that has not failed, it records the reason in
// stoppedBy. The order of the tests matters. The minimum of options_.repetitions comes first, so
// precision can never stop a case earlier, and precision comes before the maximum, so a case that
// gets there on its last permitted run counts as Precision.
bool CaseRun::WantsMore() {
  int n = static_cast<int>(result_.samples.size());
  if (Failed()) return false;
  if (n < options_.repetitions) return true;
  if (options_.precision <= 0) {
    result_.stoppedBy = StopReason::Repetitions;
    return false;
  }
  std::vector<double> times;
  for (const Sample& s : result_.samples) times.push_back(s.programSeconds);
  if (WithinPrecision(IntervalOfMedian(times), Median(times), options_.precision)) {
    result_.stoppedBy = StopReason::Precision;
    return false;
  }
  // With repetitions 5 and maxRepetitions 20, this ends a case that is still too noisy after its
  // 20th sample.
  if (n >= options_.maxRepetitions) {
    result_.stoppedBy = StopReason::MaxRepetitions;
    return false;
  }
  return true;
}

// Runs after the timed runs, so checking the result adds nothing to their times. The child gets
// the verify variable but not the profiling one.
void CaseRun::Verify(Progress& progress) {
  const CaseRow& row = result_.row;
  if (Failed() || !options_.verify || !row.checksResult) return;
  progress.Start(position_.number, position_.count, label_, "verification");
  ChildResult child =
      RunChild(SpecOf(row, setup_.baseEnv, setup_.workDir, options_, RunKind::Verify));
  progress.Finish();
  if (MarkFailed(ReadOutcome(child, row.timePrefixes, options_.timeoutSeconds), "verification",
                 result_))
    return;
  result_.verification = ReadVerification(child.out);
  // The program ran but its result was not accepted. Unlike a failed run, this keeps the samples
  // and stoppedBy, so the timings can still be reported beside the VerifyFailed status.
  if (result_.verification.status != "ok") {
    result_.status = CaseStatus::VerifyFailed;
    result_.reason = result_.verification.message;
  }
}
