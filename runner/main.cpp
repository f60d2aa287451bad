// oclbench: lists the OpenCL devices and runs the suite's programs on them,
// keeping every sample, its statistics and the run's context on disk.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "ScriptCommand.hpp"
#include "atomic_file.hpp"
#include "cases.hpp"
#include "ceilings.hpp"
#include "ci_outputs.hpp"
#include "devices.hpp"
#include "devices32.hpp"
#include "needs.hpp"
#include "noise.hpp"
#include "process.hpp"
#include "provenance.hpp"
#include "records.hpp"
#include "run.hpp"
#include "schedule.hpp"
#include "scheduler.hpp"
#include "suite_check.hpp"
#include "sweep.hpp"

namespace fs = std::filesystem;

namespace {

// How `peaks` and `run --peaks` call clpeak.
struct PeakArguments {
  std::string tests = "bandwidth,sp,dp,latency";
  // Both defaults below come from a default-built PeakOptions, so the help text and an unset
  // option agree with what MeasureDevicePeaks would use by itself.
  int timeoutSeconds = PeakOptions{}.timeoutSeconds;
  std::string clpeak = PeakOptions{}.clpeak;
  // PeakTests turns the comma-separated names into options first, then the path and the time limit
  // are laid over them. A time limit below 1 second throws UsageError, which main turns into exit
  // status 2.
  PeakOptions Options() const {
    PeakOptions options = PeakTests(tests);
    options.clpeak = clpeak;
    if (timeoutSeconds < 1) throw UsageError("--peaks-timeout must be at least 1 second");
    options.timeoutSeconds = timeoutSeconds;
    return options;
  }
};

// CLI11 keeps references to the fields of a and fills them in during parse, so a has to outlive
// the command's parsing. Both `run` and `peaks` call this, each with its own PeakArguments.
void AddPeakOptions(CLI::App& command, PeakArguments& a) {
  command.add_option("--peaks-tests", a.tests, "clpeak's tests: bandwidth,sp,dp,latency")
      ->capture_default_str();
  command.add_option("--peaks-timeout", a.timeoutSeconds, "Seconds clpeak may run per device")
      ->capture_default_str();
  command.add_option("--clpeak", a.clpeak, "clpeak's executable (a path or a name on PATH)")
      ->capture_default_str();
}

// The raw values of `run`'s options. Some land directly in options; the rest are checked and
// converted by ApplySchedule and RunSuite before the schedule starts.
struct RunArguments {
  std::string filter = ".*";
  std::string devices;
  std::vector<std::string> sweeps;
  bool peaks = false;
  bool noPlot = false;
  PeakArguments peakArguments;
  std::vector<std::string> args;
  std::vector<std::string> context;
  std::string output;
  std::string outputRoot = "results";
  std::string junit;
  RunOptions options;
  bool noVerify = false;
  bool quiet = false;
  // Signed, so that -1 can stand for an option that was not given while 0 stays a usable seed.
  long long seed = -1;  // none given
  // In percent as typed; ApplySchedule stores the fraction in options.precision. 0 means a fixed
  // number of repetitions.
  double precisionPercent = 0;
};

void AddRunOptions(CLI::App& run, RunArguments& a) {
  run.add_option("--filter", a.filter, "Regular expression of the programs to run");
  run.add_option("--device", a.devices,
                 "Devices: flat indices, P:D pairs, cpu/gpu/accelerator, all or a name substring, "
                 "comma-separated; or scheduler (the GPUs a batch scheduler gave the task)");
  run.add_option("--repetitions", a.options.repetitions, "Timed runs per case")
      ->capture_default_str();
  run.add_option("--warmup", a.options.warmup, "Untimed runs before them")->capture_default_str();
  run.add_option("--timeout", a.options.timeoutSeconds, "Seconds one process may run")
      ->capture_default_str();
  run.add_option("--args", a.args, "A program's arguments: 'program=arguments' (repeatable)");
  run.add_option("--sweep", a.sweeps,
                 "A case per size: 'PROGRAM:LETTER=FROM..TO:xFACTOR' or ':+STEP' (repeatable)");
  run.add_flag("--peaks", a.peaks, "Measure the devices' ceilings with clpeak first");
  AddPeakOptions(run, a.peakArguments);
  run.add_flag("--no-plot", a.noPlot, "Write no pictures and no report.html at the end");
  run.add_option("--junit", a.junit, "Also write the cases as JUnit XML to this file");
  run.add_option("--output", a.output, "Directory of the result files");
  run.add_option("--output-root", a.outputRoot,
                 "Where the default directory goes (under a batch scheduler: "
                 "<root>/<array job>/<node>-<task>)")
      ->capture_default_str();
  run.add_option("--context", a.context, "key=value added to the context (repeatable)");
  run.add_flag("--no-verify", a.noVerify, "Skip the verification run");
  run.add_flag("--keep-caches", a.options.keepCaches,
               "Leave the user's kernel caches in place (no cold start)");
  run.add_flag("--quiet", a.quiet, "No progress on standard error");
  run.add_flag("--interleave", a.options.interleave,
               "Timed runs of all cases in rounds, each round in a shuffled order");
  run.add_option("--seed", a.seed, "Seed of the rounds' order (default: drawn, and recorded)");
  run.add_option("--precision", a.precisionPercent,
                 "More timed runs until the median's 95 % interval is within +-PCT % of it");
  run.add_option("--max-repetitions", a.options.maxRepetitions,
                 "With --precision: at most this many timed runs per case (30)");
}

// Splits each pair at its first '=', so "flags=a=b" gives the key "flags" and the value "a=b". The
// value may be empty but the key may not, and of two pairs with one key the later wins.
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

// The stopping rule's and the rounds' settings, checked.
void ApplySchedule(RunArguments& a) {
  // Expects CheckNumbers to have run: with repetitions known to be at least 1, the comparison with
  // maxRepetitions below also turns down a negative maximum.
  RunOptions& o = a.options;
  // A maximum without a precision is refused, since only the precision rule adds runs that would
  // need a limit.
  if (a.precisionPercent < 0 || (a.precisionPercent == 0 && o.maxRepetitions != 0))
    throw UsageError(a.precisionPercent < 0 ? "--precision must be above 0 %"
                                            : "--max-repetitions needs --precision");
  // A percentage becomes a fraction: 2 % is stored as 0.02.
  o.precision = a.precisionPercent / 100;
  // A maximum of 0 counts as not given. The default is 30 or the repetitions, whichever is larger,
  // so --repetitions 50 gives a maximum of 50 rather than one the next check would refuse.
  if (o.precision > 0 && o.maxRepetitions == 0) o.maxRepetitions = std::max(30, o.repetitions);
  if (o.precision > 0 && o.maxRepetitions < o.repetitions)
    throw UsageError("--max-repetitions must be at least --repetitions (" +
                     std::to_string(o.repetitions) + ")");
  // The seed only orders the interleaved rounds, so giving one without them is an error instead of
  // being silently ignored.
  if (a.seed >= 0 && !o.interleave) throw UsageError("--seed needs --interleave");
  if (a.seed < -1) throw UsageError("--seed must be 0 or more");
  // A seed is drawn even without --interleave; ScheduleContext then records null for it, as it had
  // no part in the run.
  o.seed = a.seed >= 0 ? static_cast<std::uint64_t>(a.seed) : std::random_device{}();
}

// How the run was scheduled and stopped, and how busy the machine was at its start.
nlohmann::json ScheduleContext(const RunOptions& o) {
  // A setting that did not apply is written as null, not as its number, so a reader of the results
  // can tell "no precision asked for" from a value of 0.
  nlohmann::json schedule = {
      {"interleave", o.interleave},
      {"seed", o.interleave ? nlohmann::json(o.seed) : nlohmann::json()},
      {"repetitions", o.repetitions},
      {"precision", o.precision > 0 ? nlohmann::json(o.precision) : nlohmann::json()},
      {"max_repetitions", o.precision > 0 ? nlohmann::json(o.maxRepetitions) : nlohmann::json()}};
  return schedule;
}

void CheckNumbers(const RunOptions& options) {
  if (options.repetitions < 1)
    throw UsageError("--repetitions must be at least 1, not " +
                     std::to_string(options.repetitions));
  if (options.warmup < 0)
    throw UsageError("--warmup must be 0 or more, not " + std::to_string(options.warmup));
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // too.
  if (!(options.timeoutSeconds > 0)) throw UsageError("--timeout must be above 0 seconds");
}

// root/<start time>-<host>; a scheduler's task's directory under its job's.
std::string DefaultOutputDir(const std::string& root, const std::string& startTime,
                             const std::optional<SchedulerTask>& task) {
  // An empty root would otherwise make the path begin with "/" and put the results at the top of
  // the file system.
  if (root.empty()) throw UsageError("--output-root: an empty path");
  if (task) return TaskOutputDir(root, *task);
  std::string stamp;
  // Dropping the colons and hyphens turns a time such as 10:20:30 into 102030, and leaves the
  // hyphen added below as the first one after the stamp.
  for (char c : startTime)
    if (c != ':' && c != '-') stamp += c;
  return root + "/" + stamp + "-" + HostName();
}

// Creates dir and proves that a file can be written there.
void PrepareOutputDir(const std::string& dir) {
  // With an error_code the call reports failure instead of throwing, and a directory that is
  // already there is no error.
  std::error_code error;
  fs::create_directories(dir, error);
  std::string probe = dir + "/.oclbench-write-test";
  // The file is not tried when the directory could not be made, so a null pointer stands for both
  // failures and one message covers them.
  FILE* file = error ? nullptr : std::fopen(probe.c_str(), "w");
  if (!file) throw UsageError("--output: cannot write to '" + dir + "'");
  std::fclose(file);
  fs::remove(probe);
}

// A file an option names must be writable at the end: its directory must be
// there and writable before the run starts, not found missing after it.
void CheckWritableFile(const std::string& path, const std::string& option) {
  // A bare file name such as "out.xml" has no parent path; it goes into the current directory.
  std::string dir = fs::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  // Refuses a path that is itself a directory, one whose directory is missing, and one whose
  // directory this user may not write to. The file itself need not exist.
  if (fs::is_directory(path) || !fs::is_directory(dir) || access(dir.c_str(), W_OK) != 0)
    throw UsageError(option + ": cannot write '" + path + "'");
}

// bin/, where the programs and their run-time files are.
std::string ProgramDir() {
  // Falls back to the current directory when the executable's own is not known, so that paths
  // built as dir + "/name" do not start at the file system's root.
  std::string dir = ExecutableDirectory();
  return dir.empty() ? "." : dir;
}

// The run's scratch directory, removed however the run ends but by a signal
// (a records write that fails ends it by an exception).
class ScratchRoot {
 public:
  ScratchRoot() : path_(MakeTempDirectory("oclbench")) {
    // An empty path is how MakeTempDirectory reports failure. Throwing from the constructor also
    // means the destructor does not run, so remove_all is not called with an empty path.
    if (path_.empty()) throw std::runtime_error("cannot create a scratch directory");
  }
  ~ScratchRoot() {
    // Takes the overload that reports errors through a code: the destructor may run while another
    // exception unwinds the stack, and a second one leaving it would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Not copyable, as two owners would both remove the same directory, the first while the second
  // still uses it.
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Where `run` and `peaks` write, and on what.
struct Destination {
  // Callers fill this struct by position, as in {devices, output, root, time}. All four fields are
  // strings, so a changed order would still compile and mix them up.
  std::string deviceList;
  std::string output;  // empty: the default directory under outputRoot
  std::string outputRoot = "results";
  std::string startTimeUtc;
};

// What `run` and `peaks` start from: every device listed, those --device
// chose, the output directory, made and writable, and the batch scheduler's
// task the run is, if any.
struct Start {
  DeviceListing listing;
  std::vector<Device> devices;
  std::string output;
  std::optional<SchedulerTask> scheduler;
};

// Shared start of `run` and `peaks`. The output path is worked out first but created last, so a
// wrong --device or a machine without devices ends the command before it leaves an empty directory
// behind.
Start ChooseDevicesAndOutput(const Destination& to) {
  Start start;
  start.scheduler = SchedulerFromEnvironment(ProcessEnvironment(), HostName());
  // Names from the scheduler are checked before anything runs.
  start.output = to.output.empty()
                     ? DefaultOutputDir(to.outputRoot, to.startTimeUtc, start.scheduler)
                     : to.output;
  start.listing = ListDevices();
  if (start.listing.AllDevices().empty()) throw UsageError("no OpenCL device found");
  std::string note;
  // The word "scheduler" counts only when it is the whole list; anything else goes to
  // SelectDevices. SchedulerDevices may fill note with a remark for the user, which goes to
  // standard error.
  start.devices = to.deviceList == "scheduler"
                      ? SchedulerDevices(start.listing.AllDevices(), start.scheduler, note)
                      : SelectDevices(start.listing.AllDevices(), to.deviceList);
  if (!note.empty()) std::cerr << "oclbench: " << note << "\n";
  PrepareOutputDir(start.output);
  return start;
}

// The run's context, with its scheduler's task under a batch scheduler.
nlohmann::json StartContext(const RunInvocation& invocation, const Start& start) {
  nlohmann::json context = RunContext(invocation, start.devices);
  // The key is added only for a scheduler's task, so its absence marks a run started by hand.
  if (start.scheduler) context["oclbench"]["scheduler"] = SchedulerJson(*start.scheduler);
  return context;
}

// Writes the pictures of dir/results.json beside it; false when plotting failed.
bool PlotResults(const std::string& dir) {
  // The script reads results.json from disk, so the records must be written before this is called.
  // A failure is only reported: it does not change the exit status of the run.
  int status = RunScriptCommand("oclbench_plot.py", {dir + "/results.json", "--output", dir});
  if (status != 0)
    std::cerr << "oclbench: plotting " << dir << "/results.json failed (status " << status
              << "); the results are kept\n";
  return status == 0;
}

// Writes dir/report.html, the page of dir/results.json; false when it failed.
bool ReportResults(const std::string& dir) {
  int status = RunScriptCommand("oclbench_report.py",
                                {dir + "/results.json", "--page", dir + "/report.html"});
  if (status != 0)
    std::cerr << "oclbench: the report of " << dir << "/results.json failed (status " << status
              << "); the results are kept\n";
  return status == 0;
}

// The CI outputs asked for: the JUnit file, and the summary appended to the job's.
void WriteCiOutputs(const RunArguments& a, const RunInvocation& invocation,
                    const std::vector<CaseResult>& results, const std::string& summary) {
  if (!a.junit.empty()) {
    // The path was checked by CheckWritableFile before the run, but the write can still fail at
    // this point, for example on a full disk.
    WriteAtomically(a.junit,
                    JUnitXml(results, "oclbench run", invocation.startTimeUtc, HostName()));
    std::cout << "Wrote " << a.junit << "\n";
  }
  // An unset variable is not a failure, so outside GitHub Actions nothing is printed here. A
  // failed append is a warning only, as the results are already on disk.
  if (!AppendStepSummary("## oclbench run\n\n" + summary))
    std::cerr << "oclbench: cannot append to $GITHUB_STEP_SUMMARY\n";
}

// Runs the checks that need no device first, so that a mistyped option fails at once and not after
// minutes of measuring. Returns 1 when at least one case failed and 0 otherwise; bad arguments
// leave by UsageError.
int RunSuite(RunArguments& a, const std::vector<std::string>& commandLine) {
  CheckSuite(SuiteRows(), TargetRows());
  CheckNumbers(a.options);
  ApplySchedule(a);
  if (!a.junit.empty()) CheckWritableFile(a.junit, "--junit");
  // Checked whether or not --peaks is given, so a bad --peaks-timeout stops the run in both cases.
  PeakOptions peakOptions = a.peakArguments.Options();
  const std::string binDir = ProgramDir();
  RunInvocation invocation{binDir + "/oclbench", commandLine, UtcTimestamp(),
                           UserContext(a.context)};
  // ApplySweeps gets the rows the filter chose and also, through ".*", all rows with the same
  // --args applied, so it can look up a sweep's program beyond the filter's choice.
  SweptCases swept =
      ApplySweeps(SelectCases(a.filter, a.args), SelectCases(".*", a.args), a.sweeps);
  std::vector<CaseRow>& rows = swept.rows;
  if (rows.empty()) throw UsageError("no case left to run");
  const Start start =
      ChooseDevicesAndOutput({a.devices, a.output, a.outputRoot, invocation.startTimeUtc});
  const std::vector<Device>& devices = start.devices;
  const std::string& output = start.output;
  Listing32 bit32 = List32BitDevices(binDir, start.listing);

  a.options.verify = !a.noVerify;
  a.options.binDir = binDir;
  // Has to live until the function returns: scratchRoot is only a copy of its path, and the
  // directory is removed when this object goes.
  ScratchRoot scratch;
  a.options.scratchRoot = scratch.path();
  nlohmann::json context = StartContext(invocation, start);
  context["oclbench"]["schedule"] = ScheduleContext(a.options);
  // Read before the peaks and the cases start, so that the figures show the load of other work and
  // not that of this run.
  context["oclbench"]["noise"] = {{"cpu_count", UsableCpuCount()},
                                  {"start", NoiseReading()},
                                  {"cpu_frequency", CpuFrequencyReading()}};
  // The ceilings go into the context before the first case, so every WriteRecords call below has
  // them.
  if (a.peaks) {
    context["oclbench"]["peaks"] = MeasureDevicePeaks(devices, peakOptions, std::cerr);
    std::cout << PeaksTable(context["oclbench"]["peaks"]) << "\n";
  }
  // The progress total is cases times runs per case: 3 rows on 2 devices with 1 warm-up, 10
  // repetitions and the verification make 6 * 12 = 72. Further runs that --precision may ask for
  // are not in this figure.
  int caseCount = static_cast<int>(rows.size() * devices.size());
  int runsPerCase = a.options.warmup + a.options.repetitions + (a.options.verify ? 1 : 0);
  Progress progress(a.quiet, caseCount * runsPerCase);
  ForwardInterruptsToChildren();
  for (const std::string& note : swept.skipped) progress.Note(note);
  std::vector<PlannedCase> planned;
  // Pairs each row with each device, all devices of one row before the next row. PlaceOnDevice
  // takes its row by value, so a 32-bit row moved to one device's twin is unchanged for the next
  // device.
  for (const CaseRow& row : rows)
    for (const Device& device : devices)
      planned.push_back({PlaceOnDevice(row, device, bit32), device});
  // The callback writes the records from the cases handed to it, so a run that is cut short can
  // leave usable files. It captures context by reference; records written through it have no "end"
  // noise reading yet.
  std::vector<CaseResult> results =
      RunSchedule(planned, a.options, progress, [&](const std::vector<CaseResult>& done) {
        WriteRecords(output, context, done, swept.skipped);
      });
  context["oclbench"]["noise"]["end"] = NoiseReading();
  // Written once more after the schedule, since only now does the context hold the closing noise
  // reading; the returned Markdown is what the terminal and the job summary show.
  std::string summary = WriteRecords(output, context, results, swept.skipped);
  progress.Close();
  std::cout << summary << "\nWrote " << output << "/results.json, " << output << "/results.csv, "
            << output << "/summary.md\n";
  WriteCiOutputs(a, invocation, results, summary);
  // Both scripts work from the results.json just written. ReportResults prints its own message on
  // failure, so its return value is not needed.
  if (!a.noPlot) {
    if (PlotResults(output)) std::cout << "Wrote the pictures into " << output << "\n";
    ReportResults(output);
  }
  // Decided last, so that a failed case still leaves complete records, CI outputs and pictures.
  for (const CaseResult& r : results)
    if (IsFailure(r.status)) return 1;
  return 0;
}

struct PeaksArguments {
  std::string devices;
  std::string output;
  PeakArguments peakArguments;
};

// `oclbench peaks`: the ceilings into the context of DIR/results.json (a new
// file without benchmarks, or the existing one's context updated).
int MeasurePeaksOnly(const PeaksArguments& a, const std::vector<std::string>& commandLine) {
  PeakOptions options = a.peakArguments.Options();
  RunInvocation invocation{ProgramDir() + "/oclbench", commandLine, UtcTimestamp(), {}};
  // `peaks` has no --output-root option, so the default root is spelled out here.
  const Start start =
      ChooseDevicesAndOutput({a.devices, a.output, "results", invocation.startTimeUtc});
  nlohmann::json peaks = MeasureDevicePeaks(start.devices, options, std::cerr);
  std::string path = start.output + "/results.json";
  nlohmann::json results;
  if (fs::exists(path)) {
    std::ifstream in(path);
    // With exceptions turned off, bad JSON comes back as a discarded value. contains is false for
    // anything but an object, so a file holding an array is refused as well, and nothing has been
    // written to it by then.
    results = nlohmann::json::parse(in, nullptr, false);
    if (results.is_discarded() || !results.contains("context"))
      throw std::runtime_error(path + " is not a results file; it is left as it is");
  } else {
    results = ResultsJson(StartContext(invocation, start), {});
  }
  // operator[] creates missing levels, leaving a null at the end of the path; the check below
  // turns that into an empty object, which update needs. It is a reference, so the merge changes
  // results itself.
  nlohmann::json& stored = results["context"]["oclbench"]["peaks"];
  if (!stored.is_object()) stored = nlohmann::json::object();
  // Replaces entries of the same key and keeps the others: {a: 1, b: 2} updated with {b: 3}
  // becomes {a: 1, b: 3}. Ceilings stored earlier under other keys therefore survive.
  stored.update(peaks);
  // Must follow the merge, so that the analysis is brought up to date with the new ceilings before
  // the file is written.
  UpdateAnalysis(results);
  WriteAtomically(path, results.dump(2) + "\n");
  std::cout << PeaksTable(peaks) << "\nWrote " << path << "\n";
  return 0;
}

}  // namespace

// Building the command line throws only on a fault of this program; every
// failure after it is caught below.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  CLI::App app{"oclbench: the suite's OpenCL benchmarks, run, checked and recorded"};
  app.require_subcommand(1);
  bool json = false;
  CLI::App* list = app.add_subcommand("list", "Every OpenCL device of every platform");
  list->add_flag("--json", json, "As JSON");
  // Declared here because CLI11 writes into it during app.parse; it has to stay alive until then.
  RunArguments arguments;
  CLI::App* run = app.add_subcommand("run", "Run the suite's programs");
  AddRunOptions(*run, arguments);
  PeaksArguments peaksArguments;
  CLI::App* peaks = app.add_subcommand("peaks", "Measure the devices' ceilings with clpeak");
  peaks->add_option("--device", peaksArguments.devices, "Devices, as for run");
  peaks->add_option("--output", peaksArguments.output, "Directory of results.json");
  AddPeakOptions(*peaks, peaksArguments.peakArguments);
  // compare, plot and report: the analysis scripts, which parse their own arguments.
  struct ScriptSubcommand {
    const char* name;
    const char* script;
    const char* description;
  };
  const ScriptSubcommand scripts[] = {
      {"compare", "oclbench_compare.py", "Compare result files (--help: its options)"},
      {"plot", "oclbench_plot.py", "Pictures of result files (--help: its options)"},
      {"report", "oclbench_report.py", "One HTML page of result files (--help: its options)"}};
  // Registered only so that the general help lists them and the check of the first word knows
  // them; their options are not declared here.
  for (const ScriptSubcommand& command : scripts)
    app.add_subcommand(command.name, command.description);
  try {
    std::string first = argc > 1 ? argv[1] : "";
    bool known = false;
    // An empty filter makes CLI11 return all registered subcommands; the overload without an
    // argument would return only those already parsed, which is none at this point.
    for (const CLI::App* command : app.get_subcommands({}))
      known = known || first == command->get_name();
    // Checked by hand to name the mistyped word. An empty command line and leading options such as
    // --help are left to CLI11.
    if (!first.empty() && first[0] != '-' && !known)
      throw UsageError("unknown subcommand '" + first + "'");
    // Handled before app.parse, which would reject the scripts' own options and answer --help
    // itself. A match means argc is at least 2, so argv + 2 is at most the end of the array.
    for (const ScriptSubcommand& command : scripts)
      if (first == command.name)
        return RunScriptCommand(command.script, std::vector<std::string>(argv + 2, argv + argc));
    app.parse(argc, argv);
    if (peaks->parsed()) return MeasurePeaksOnly(peaksArguments, {argv, argv + argc});
    if (list->parsed()) {
      DeviceListing listing = ListDevices();
      Listing32 bit32 = List32BitDevices(ProgramDir(), listing);
      // Has to come before the listing is printed, as the text and the JSON take each device's
      // unsupportedCases from here. The flag picks the suite's 64-bit rows for the first listing
      // and the 32-bit rows for the second.
      MarkUnsupportedCases(listing, false);
      MarkUnsupportedCases(bit32.listing, true);
      std::cout << (json ? ListingJsonWith32Bit(listing, bit32)
                         : DescribeListing(listing) + Describe32BitListing(bit32));
      return 0;
    }
    return RunSuite(arguments, std::vector<std::string>(argv, argv + argc));
  } catch (const CLI::CallForHelp& e) {
    // Asking for help is an exception in CLI11, derived from ParseError, so it must be caught
    // ahead of that one; app.exit prints the help and returns 0.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "oclbench: " << e.what() << "\n";
    return 2;
  } catch (const UsageError& e) {
    // UsageError is a std::runtime_error, so this handler has to stand before the general one. The
    // status tells a wrong command line (2) from a failure while working (1).
    std::cerr << "oclbench: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "oclbench: " << e.what() << "\n";
    return 1;
  }
}
