// oclbench: lists the OpenCL devices and runs the suite's programs on them,
// keeping every sample, its statistics and the run's context on disk.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "cases.hpp"
#include "devices.hpp"
#include "process.hpp"
#include "provenance.hpp"
#include "records.hpp"
#include "run.hpp"

namespace fs = std::filesystem;

namespace {

struct RunArguments {
  std::string filter = ".*";
  std::string devices;
  std::vector<std::string> args;
  std::vector<std::string> context;
  std::string output;
  RunOptions options;
  bool noVerify = false;
  bool quiet = false;
};

void AddRunOptions(CLI::App& run, RunArguments& a) {
  run.add_option("--filter", a.filter, "Regular expression of the programs to run");
  run.add_option("--device", a.devices,
                 "Devices: flat indices, P:D pairs, cpu/gpu/accelerator, all or a name substring, "
                 "comma-separated");
  run.add_option("--repetitions", a.options.repetitions, "Timed runs per case")
      ->capture_default_str();
  run.add_option("--warmup", a.options.warmup, "Untimed runs before them")->capture_default_str();
  run.add_option("--timeout", a.options.timeoutSeconds, "Seconds one process may run")
      ->capture_default_str();
  run.add_option("--args", a.args, "A program's arguments: 'program=arguments' (repeatable)");
  run.add_option("--output", a.output, "Directory of the result files");
  run.add_option("--context", a.context, "key=value added to the context (repeatable)");
  run.add_flag("--no-verify", a.noVerify, "Skip the verification run");
  run.add_flag("--keep-caches", a.options.keepCaches,
               "Leave the user's kernel caches in place (no cold start)");
  run.add_flag("--quiet", a.quiet, "No progress on standard error");
}

std::map<std::string, std::string> UserContext(const std::vector<std::string>& pairs) {
  std::map<std::string, std::string> context;
  for (const std::string& pair : pairs) {
    auto equals = pair.find('=');
    if (equals == std::string::npos || equals == 0)
      throw UsageError("--context: expected key=value, not '" + pair + "'");
    context[pair.substr(0, equals)] = pair.substr(equals + 1);
  }
  return context;
}

void CheckNumbers(const RunOptions& options) {
  if (options.repetitions < 1)
    throw UsageError("--repetitions must be at least 1, not " +
                     std::to_string(options.repetitions));
  if (options.warmup < 0)
    throw UsageError("--warmup must be 0 or more, not " + std::to_string(options.warmup));
  if (!(options.timeoutSeconds > 0)) throw UsageError("--timeout must be above 0 seconds");
}

std::string DefaultOutputDir(const std::string& startTime) {
  std::string stamp;
  for (char c : startTime)
    if (c != ':' && c != '-') stamp += c;
  return "results/" + stamp + "-" + HostName();
}

// Creates dir and proves that a file can be written there.
void PrepareOutputDir(const std::string& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  std::string probe = dir + "/.oclbench-write-test";
  FILE* file = error ? nullptr : std::fopen(probe.c_str(), "w");
  if (!file) throw UsageError("--output: cannot write to '" + dir + "'");
  std::fclose(file);
  fs::remove(probe);
}

std::string ProgramDir() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

std::string MakeScratchRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oclbench-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch directory");
  return pattern;
}

int RunSuite(RunArguments& a, const std::vector<std::string>& commandLine) {
  CheckNumbers(a.options);
  RunInvocation invocation{ProgramDir() + "/oclbench", commandLine, UtcTimestamp(),
                           UserContext(a.context)};
  std::vector<CaseRow> rows = SelectCases(a.filter, a.args);
  DeviceListing listing = ListDevices();
  if (listing.AllDevices().empty()) throw UsageError("no OpenCL device found");
  std::vector<Device> devices = SelectDevices(listing.AllDevices(), a.devices);
  std::string output = a.output.empty() ? DefaultOutputDir(invocation.startTimeUtc) : a.output;
  PrepareOutputDir(output);

  a.options.verify = !a.noVerify;
  a.options.binDir = ProgramDir();
  a.options.scratchRoot = MakeScratchRoot();
  nlohmann::json context = RunContext(invocation, devices);
  int caseCount = static_cast<int>(rows.size() * devices.size());
  int runsPerCase = a.options.warmup + a.options.repetitions + (a.options.verify ? 1 : 0);
  Progress progress(a.quiet, caseCount * runsPerCase);
  ForwardInterruptsToChildren();
  std::vector<CaseResult> results;
  for (const CaseRow& row : rows)
    for (const Device& device : devices) {
      CasePosition position{static_cast<int>(results.size()) + 1, caseCount};
      results.push_back(RunCase(row, device, a.options, position, progress));
      const CaseResult& done = results.back();
      progress.Note(done.name + ": " + done.status +
                    (done.reason.empty() ? "" : " (" + done.reason + ")"));
      WriteRecords(output, context, results);
    }
  progress.Close();
  fs::remove_all(a.options.scratchRoot);
  std::cout << SummaryMarkdown(results) << "\nWrote " << output << "/results.json, " << output
            << "/results.csv, " << output << "/summary.md\n";
  for (const CaseResult& r : results)
    if (r.status != "ok") return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"oclbench: the suite's OpenCL benchmarks, run, checked and recorded"};
  app.require_subcommand(1);
  bool json = false;
  CLI::App* list = app.add_subcommand("list", "Every OpenCL device of every platform");
  list->add_flag("--json", json, "As JSON");
  RunArguments arguments;
  CLI::App* run = app.add_subcommand("run", "Run the suite's programs");
  AddRunOptions(*run, arguments);
  try {
    std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && first != list->get_name() && first != run->get_name())
      throw UsageError("unknown subcommand '" + first + "'");
    app.parse(argc, argv);
    if (list->parsed()) {
      DeviceListing listing = ListDevices();
      std::cout << (json ? ListingJson(listing) : DescribeListing(listing));
      return 0;
    }
    return RunSuite(arguments, std::vector<std::string>(argv, argv + argc));
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "oclbench: " << e.what() << "\n";
    return 2;
  } catch (const UsageError& e) {
    std::cerr << "oclbench: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "oclbench: " << e.what() << "\n";
    return 1;
  }
}
