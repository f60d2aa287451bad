#include "run.hpp"

#include <filesystem>
#include <set>

#include "needs.hpp"
#include "process.hpp"

namespace fs = std::filesystem;

namespace {

// Variables the runner sets itself: inherited values never reach a child.
const std::set<std::string> kRunnerVariables = {
    "OCLBENCH_PLATFORM",     "OCLBENCH_DEVICE_TYPE", "OCLBENCH_DEVICE", "AF_OPENCL_DEFAULT_DEVICE",
    "AF_OPENCL_DEVICE_TYPE", "OCLBENCH_VERIFY",      "OCLBENCH_PROFILE"};
const std::set<std::string> kCacheVariables = {"POCL_CACHE_DIR", "AF_JIT_KERNEL_CACHE_DIRECTORY",
                                               "OCLBENCH_I386_POCL_CACHE_DIR"};

enum class RunKind { Warmup, Timed, Verify };

struct CaseSetup {
  std::string workDir;
  std::vector<std::string> baseEnv;
};

std::string VariableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

CaseSetup PrepareCase(const CaseRow& row, const Device& device, const RunOptions& options,
                      int number) {
  fs::path caseDir = fs::path(options.scratchRoot) / ("case-" + std::to_string(number));
  fs::path work = caseDir / "work";
  fs::create_directories(work);
  for (const std::string& file : row.runtimeFiles)
    fs::copy(fs::path(options.binDir) / file, work / file,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  CaseSetup setup{work.string(), {}};
  for (const std::string& entry : CurrentEnvironment()) {
    std::string name = VariableName(entry);
    if (kRunnerVariables.count(name) || (!options.keepCaches && kCacheVariables.count(name)))
      continue;
    setup.baseEnv.push_back(entry);
  }
  for (const auto& [name, value] : DeviceVariables(row, device))
    setup.baseEnv.push_back(name + "=" + value);
  if (!options.keepCaches) {
    // Fresh kernel caches, one per case: its first warm-up run is a cold start.
    fs::create_directories(caseDir / "pocl-cache");
    fs::create_directories(caseDir / "arraylib-cache");
    setup.baseEnv.push_back("POCL_CACHE_DIR=" + (caseDir / "pocl-cache").string());
    setup.baseEnv.push_back("AF_JIT_KERNEL_CACHE_DIRECTORY=" +
                            (caseDir / "arraylib-cache").string());
    // The 32-bit wrapper sets POCL_CACHE_DIR from this one.
    setup.baseEnv.push_back("OCLBENCH_I386_POCL_CACHE_DIR=" + (caseDir / "pocl-cache").string());
  }
  return setup;
}

ChildResult RunOnce(const CaseRow& row, const CaseSetup& setup, const RunOptions& options,
                    RunKind kind) {
  ChildSpec spec;
  std::string binary = (fs::path(options.binDir) / row.binary).string();
  spec.args = SplitArguments(row.arguments);
  if (row.launcher.empty()) {
    spec.program = binary;
  } else {
    spec.program = row.launcher.front();
    std::vector<std::string> prefix(row.launcher.begin() + 1, row.launcher.end());
    prefix.push_back(binary);
    spec.args.insert(spec.args.begin(), prefix.begin(), prefix.end());
  }
  spec.env = setup.baseEnv;
  if (kind == RunKind::Timed) spec.env.push_back("OCLBENCH_PROFILE=1");
  if (kind == RunKind::Verify) spec.env.push_back("OCLBENCH_VERIFY=1");
  spec.workDir = setup.workDir;
  spec.timeoutSeconds = options.timeoutSeconds;
  return RunChild(spec);
}

// Marks the case failed by a run's outcome; false when the run was ok.
bool Failed(const RunOutcome& outcome, const std::string& stage, CaseResult& result) {
  if (outcome.status == "ok") return false;
  result.status = outcome.status;
  result.reason = stage + ": " + outcome.reason;
  result.errorLine = outcome.errorLine;
  result.samples.clear();
  return true;
}

}  // namespace

bool IsFailure(const std::string& status) { return status != "ok" && status != kUnsupported; }

CaseResult RunCase(const CaseRow& row, const Device& device, const RunOptions& options,
                   CasePosition position, Progress& progress) {
  CaseResult result{row, device, CaseName(row, device.key), "ok", "", "", {}, {}, {}};
  std::string label =
      row.program + (row.arguments.empty() ? "" : " " + row.arguments) + " on " + device.key;
  result.reason = UnsupportedReason(row, device);
  if (!result.reason.empty()) {
    result.status = kUnsupported;
    return result;
  }
  CaseSetup setup;
  try {
    setup = PrepareCase(row, device, options, position.number);
  } catch (const fs::filesystem_error& e) {
    result.status = "skipped";
    result.reason = std::string("cannot prepare its working directory: ") + e.what();
    return result;
  }
  auto step = [&](RunKind kind, const std::string& what) {
    progress.Start(position.number, position.count, label, what);
    ChildResult child = RunOnce(row, setup, options, kind);
    progress.Finish();
    return child;
  };
  for (int w = 0; w < options.warmup; ++w) {
    ChildResult child = step(
        RunKind::Warmup, "warm-up " + std::to_string(w + 1) + "/" + std::to_string(options.warmup));
    if (Failed(ReadOutcome(child, row.timePrefixes, options.timeoutSeconds), "warm-up", result))
      return result;
    if (w == 0 && !options.keepCaches) result.coldStartSeconds = child.wallSeconds;
  }
  for (int r = 0; r < options.repetitions; ++r) {
    ChildResult child = step(RunKind::Timed, "repetition " + std::to_string(r + 1) + "/" +
                                                 std::to_string(options.repetitions));
    RunOutcome outcome = ReadOutcome(child, row.timePrefixes, options.timeoutSeconds);
    if (Failed(outcome, "repetition " + std::to_string(r + 1), result)) return result;
    result.samples.push_back({r, outcome.programSeconds, child.wallSeconds, child.cpuSeconds,
                              outcome.kernelSeconds, child.peakRssBytes});
  }
  if (!options.verify || !row.checksResult) return result;
  ChildResult child = step(RunKind::Verify, "verification");
  if (Failed(ReadOutcome(child, row.timePrefixes, options.timeoutSeconds), "verification", result))
    return result;
  result.verification = ReadVerification(child.out);
  if (result.verification.status != "ok") {
    result.status = "verify_failed";
    result.reason = result.verification.message;
  }
  return result;
}
