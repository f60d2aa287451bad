// oclbench end to end on PoCL: the suite's real programs at small sizes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "noise.hpp"
#include "oclbench_run.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"
#include "test_env.hpp"

namespace {

using nlohmann::json;

// Google Benchmark's comparison script. The test that runs it skips that last step where the
// script is not installed.
const char* const kCompare = "/usr/share/benchmark/compare.py";

// The entries of results.json named after the program.
std::vector<json> Entries(const json& results, const std::string& program) {
  // The copies keep the file's order, on which the callers rely: an ok case's timed repetitions
  // come first and its aggregates after them. The match is on the recorded program, since an
  // entry's name also holds arguments and the device key. An empty result means that the program
  // has no record.
  std::vector<json> entries;
  for (const json& entry : results["benchmarks"])
    if (entry["oclbench"]["program"] == program) entries.push_back(entry);
  return entries;
}

// Runs the same two programs into two directories, checks the first run's JSON, CSV and summary
// against one another, and then lets compare.py read both JSON files.
TEST(OclbenchRun, RecordsEverySampleInFilesCompareReads) {
  ScratchDir dir;
  std::string first = dir.File("first"), second = dir.File("second");
  // A device choice of the user's own must not reach the programs: the runner's wins.
  Environment stale = {{"OCLBENCH_PLATFORM", "7"}, {"OCLBENCH_DEVICE_TYPE", "gpu"}};
  for (const std::string& out : {first, second}) {
    ProcessResult run =
        Oclbench(SmallRun("^(oclNBody|oclKNearest2)$", out,
                          {"--quiet", "--context", "machine=ci", "--context", "note=a=b"}),
                 Platforms::PoclOnly, stale);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");  // --quiet
    EXPECT_NE(run.out.find("Wrote " + out + "/results.json"), std::string::npos) << run.out;
  }
  json results = ReadJson(first + "/results.json");
  const json& context = results["context"]["oclbench"];
  ASSERT_EQ(context["devices"].size(), 1u);
  // The key comes from the device's name, which differs between machines, so it is read from the
  // record once and then expected in every place that repeats it.
  std::string key = context["devices"][0]["key"];
  EXPECT_EQ(results["context"]["executable"], BinPath("oclbench"));
  EXPECT_EQ(results["context"]["json_schema_version"], 1);  // as Google Benchmark writes it
  EXPECT_EQ(context["format"], 1);
  // Only the first = splits a --context item: note=a=b is the key note with the value a=b.
  EXPECT_EQ(context["user_context"], (json{{"machine", "ci"}, {"note", "a=b"}}));
  EXPECT_EQ(context["ocl_icd_vendors"], VendorsDir(Platforms::PoclOnly));
  EXPECT_FALSE(context.contains("scheduler"));
  for (const char* program : {"oclNBody", "oclKNearest2"}) {
    std::vector<json> entries = Entries(results, program);
    // Two timed repetitions and six further entries, the mean first. A case that fails in its
    // warm-up or is not run has a single entry instead, so the count also tells that the case
    // completed.
    ASSERT_EQ(entries.size(), 2u + 6u) << program;
    for (int r = 0; r < 2; ++r) {
      const json& own = entries[r]["oclbench"];
      EXPECT_EQ(entries[r]["run_type"], "iteration");
      EXPECT_EQ(own["status"], "ok");
      EXPECT_EQ(own["device_key"], key);
      EXPECT_GT(entries[r]["real_time"].get<double>(), 0);
      // The equality fixes two things: real_time is the program's own timer, not the wall time,
      // and its unit is the second. The wall time must be the larger of the two, as it also covers
      // what the program does outside its timer.
      EXPECT_EQ(own["timers"]["program_s"], entries[r]["real_time"]);
      EXPECT_GT(own["timers"]["wall_s"], own["timers"]["program_s"]);
      EXPECT_GT(own["peak_rss_bytes"].get<long long>(), 0);
      EXPECT_GT(own["cold_start_s"].get<double>(), 0);
    }
    EXPECT_EQ(entries[2]["aggregate_name"], "mean");
  }
  // The options become part of the name as letter:value, so "-n 256" reads n:256.
  EXPECT_EQ(Entries(results, "oclNBody")[0]["name"], "oclNBody/n:256/device:" + key);
  // A header, then per case and repetition the program, wall and kernel seconds.
  EXPECT_EQ(Lines(ReadFile(first + "/results.csv")).size(), 1u + 2 * 2 * 3);
  std::string summary = ReadFile(first + "/summary.md");
  // The bars around each cell tie the match to one table row. oclKNearest2 has no arguments here,
  // so its cell is empty and two spaces stand between the bars.
  EXPECT_NE(summary.find("| oclNBody | -n 256 | " + key + " | "), std::string::npos) << summary;
  EXPECT_NE(summary.find("| oclKNearest2 |  | " + key + " | "), std::string::npos) << summary;

  // GTEST_SKIP returns from the test, so this must stay below the checks that do not need the
  // script. They have all run by now, and a failure among them still counts.
  if (!FileExists(kCompare)) GTEST_SKIP() << kCompare << " is not installed";
  ProcessResult compare =
      RunProcess({"/usr/bin/python3",
                  {kCompare, "benchmarks", first + "/results.json", second + "/results.json"},
                  {},
                  ""});
  EXPECT_EQ(compare.exitStatus, 0) << compare.out << compare.err;
  // The script pairs the entries of the two files by name, so both runs have to name their cases
  // alike for this one to be listed.
  EXPECT_NE(compare.out.find("oclNBody/n:256/device:" + key), std::string::npos) << compare.out;
}

// With the result check on: each case's verification run prints its
// "$Verify ok" line, and the timed runs report their kernel time.
TEST(OclbenchRun, VerifiesResultsAndRecordsKernelTime) {
  ScratchDir dir;
  ProcessResult run =
      Oclbench(SmallRun("^(oclNBody|oclKNearest2)$", dir.path(), {"--quiet"}, /*verify=*/true));
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  json results = ReadJson(dir.File("results.json"));
  for (const char* program : {"oclNBody", "oclKNearest2"}) {
    std::vector<json> entries = Entries(results, program);
    ASSERT_FALSE(entries.empty()) << program;
    const json& own = entries[0]["oclbench"];
    EXPECT_EQ(own["verification"]["status"], "ok") << own.dump();
    EXPECT_TRUE(own["verification"]["max_rel_err"].is_number()) << own.dump();
    double kernel = own["timers"]["kernel_s"];
    EXPECT_GT(kernel, 0);
    // oclKNearest2's own time line is rounded to microseconds.
    EXPECT_LE(kernel, own["timers"]["program_s"].get<double>() + 1e-6);
  }
}

TEST(OclbenchRun, CorruptedResultIsVerifyFailed) {
  ScratchDir dir;
  // Every program run's first read-back is corrupted: the verification run's check sees it.
  ProcessResult run = Oclbench(SmallRun("^oclNBody$", dir.path(), {"--quiet"}, /*verify=*/true),
                               Platforms::PoclOnly,
                               {{"LD_PRELOAD", FaultLibraryPath()}, {"FAULTCL_CORRUPT_READ", "1"}});
  // Status 1 says that the run went through and a case failed; status 2 is kept for input refused
  // before anything runs.
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  std::vector<json> entries = Entries(ReadJson(dir.File("results.json")), "oclNBody");
  // A failed verification does not stop the timed runs: both samples and the aggregates are still
  // recorded, under the status verify_failed.
  ASSERT_EQ(entries.size(), 2u + 6u);
  const json& own = entries[0]["oclbench"];
  EXPECT_EQ(own["status"], "verify_failed");
  EXPECT_EQ(own["verification"]["status"], "failed");
  // rfind with position 0 can match only at the start, so this asks that the reason begin with the
  // program's verification line. What follows on that line is left open.
  EXPECT_EQ(own["reason"].get<std::string>().rfind("$Verify FAILED ", 0), 0u) << own.dump();
}

// The array library's programs get their device by flat index: PoCL's is 1
// with Oclgrind registered first. The user's kernel caches are kept (a cold
// start of these programs takes many seconds), so there is no cold-start figure.
TEST(OclbenchRun, ArrayProgramRunsOnTheDefaultDeviceWithTheUsersCaches) {
  ScratchDir dir;
  ProcessResult run =
      Oclbench({"run", "--filter", "^gforGemv$", "--repetitions", "1", "--warmup", "0",
                "--keep-caches", "--no-verify", "--quiet", "--output", dir.path()},
               Platforms::OclgrindAndPocl);
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  json results = ReadJson(dir.File("results.json"));
  EXPECT_EQ(results["context"]["oclbench"]["devices"][0]["index"], 1);
  std::vector<json> entries = Entries(results, "gforGemv");
  // A single repetition still gets all six further entries.
  ASSERT_EQ(entries.size(), 1u + 6u);
  EXPECT_EQ(entries[0]["oclbench"]["status"], "ok");
  // This holds for a null field and for a missing one, because operator[] on a json that is not
  // const adds a missing key with a null value.
  EXPECT_TRUE(entries[0]["oclbench"]["cold_start_s"].is_null());
}

// SmallRun already gives oclNBody the arguments "-n 256"; the later --args for the same program
// replaces them, which is why one case and not two is recorded. With -x the program prints its
// usage line and exits with 255.
TEST(OclbenchRun, FailingProgramIsAnErrorRecordAndTheRunGoesOn) {
  ScratchDir dir;
  // Without the 32-bit wrapper oclKNearest2 is its 64-bit build.
  ProcessResult run =
      Oclbench(SmallRun("^(oclNBody|oclKNearest2)$", dir.path(),
                        {"--quiet", "--args", "oclNBody=-n 256 -x 4"}),
               Platforms::PoclOnly, {{"OCLBENCH_RUN_I386", "/nonexistent/run-i386"}});
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  json results = ReadJson(dir.File("results.json"));
  std::vector<json> failed = Entries(results, "oclNBody");
  // The warm-up fails before any timed run, so one entry stands for the whole case and there are
  // no repetitions or aggregates to go with it.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["oclbench"]["status"], "error");
  EXPECT_EQ(failed[0]["oclbench"]["reason"], "warm-up: exit status 255");
  EXPECT_EQ(failed[0]["oclbench"]["error_line"], "Please set -n <x> -m <y> -k <z>");
  std::vector<json> ok = Entries(results, "oclKNearest2");
  ASSERT_EQ(ok.size(), 2u + 6u);
  EXPECT_EQ(ok[0]["oclbench"]["status"], "ok");
  EXPECT_EQ(ok[0]["oclbench"]["binary"], "oclKNearest2_64");
  // The summary shows the program's error line in brackets, so a reader learns the cause without
  // opening the JSON file.
  EXPECT_NE(ReadFile(dir.File("summary.md")).find("(Please set -n <x> -m <y> -k <z>)"),
            std::string::npos);
}

// An array-library program writes a failing OpenCL call to standard error,
// after its progress dots on standard output: that call is the error line.
TEST(OclbenchRun, ArrayProgramsFailureOnStderrIsTheErrorLine) {
  ScratchDir dir;
  ProcessResult run =
      Oclbench({"run", "--filter", "^gforGemv$", "--repetitions", "1", "--warmup", "1",
                "--keep-caches", "--no-verify", "--quiet", "--no-plot", "--output", dir.path()},
               Platforms::PoclOnly, FaultEnv(Fault{"clEnqueueNDRangeKernel", 1, -36}));
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  std::vector<json> entries = Entries(ReadJson(dir.File("results.json")), "gforGemv");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["oclbench"]["status"], "error");
  // The -36 is the status given to FaultEnv above, which ties the recorded line to the injected
  // failure.
  EXPECT_EQ(entries[0]["oclbench"]["error_line"],
            "OpenCL call clEnqueueNDRangeKernel failed with status -36");
}

// summary.md cannot be written (a directory holds its place): the run ends
// with the reason, the files written before it stay whole, and neither a
// temporary file nor the scratch directory is left behind.
TEST(OclbenchRun, AFailedRecordsWriteEndsTheRunAndLeavesNothingBehind) {
  ScratchDir dir;
  std::string out = dir.File("out"), scratch = dir.File("tmp");
  // A directory under the file's own name makes the write fail for root as well, which taking away
  // permissions would not. The entry inside keeps that directory from being empty.
  std::filesystem::create_directories(out + "/summary.md/held");
  // The child gets a temporary directory of its own, so the is_empty check at the end sees what
  // this run left and nothing of other processes.
  std::filesystem::create_directories(scratch);
  ProcessResult run = Oclbench(SmallRun("^oclNBody$", out, {"--quiet"}), Platforms::PoclOnly,
                               {{"TMPDIR", scratch}});
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "oclbench: cannot write " + out + "/summary.md: Is a directory\n");
  // results.json is complete and the case reads ok although the run exits with 1: the failure
  // belongs to the records, not to the program.
  EXPECT_EQ(ReadJson(out + "/results.json")["benchmarks"][0]["oclbench"]["status"], "ok");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    names.push_back(entry.path().filename().string());
  // A directory is iterated in no fixed order, hence the sort. Comparing the whole list, and not
  // just looking for the expected names, is what would reveal a leftover temporary file.
  // summary.md is the directory made above.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"results.csv", "results.json", "summary.md"}));
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
}

// The directories below root of a run without --output.
std::vector<std::string> RunDirectories(const std::string& root) {
  // A run's directory is recognised by the results.json in it. The order is the iterator's, so
  // callers look at the count or at a list of one. A root that was never created makes the
  // iterator throw, which fails the test.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.path().filename() == "results.json")
      found.push_back(std::filesystem::relative(entry.path().parent_path(), root).string());
  return found;
}

// Outside a batch scheduler the default directory is <root>/<start>-<host>
// and the context has no scheduler; as a SLURM array task it is
// <root>/<array job>/<node>-<task> with the task in the context, and on a
// node whose task was given no GPU --device scheduler takes the default device.
TEST(OclbenchRun, TheDefaultDirectoryIsTheSchedulersTasksUnderItsJob) {
  ScratchDir dir;
  std::vector<std::string> quick = {
      "run", "--filter", "^oclNBody$", "--args",      "oclNBody=-n 256", "--repetitions",
      "1",   "--warmup", "0",          "--no-verify", "--no-plot",       "--quiet"};
  // Each call works on its own copy of quick, so one run's options do not reach the next. The
  // options in more come last, after --output-root, which lets a call add --output or --device.
  auto runInto = [&](const std::string& root, const Environment& env,
                     std::vector<std::string> more) {
    std::vector<std::string> args = quick;
    args.insert(args.end(), {"--output-root", root});
    args.insert(args.end(), more.begin(), more.end());
    return Oclbench(args, Platforms::PoclOnly, env);
  };
  ProcessResult plain = runInto(dir.File("plain"), {}, {});
  ASSERT_EQ(plain.exitStatus, 0) << plain.out << plain.err;
  std::vector<std::string> dirs = RunDirectories(dir.File("plain"));
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(std::regex_match(dirs[0], std::regex("[0-9]{8}T[0-9]{6}Z-.+"))) << dirs[0];
  json context = ReadJson(dir.File("plain/" + dirs[0] + "/results.json"))["context"]["oclbench"];
  EXPECT_FALSE(context.contains("scheduler"));

  // SLURM gives each array task a job ID of its own, here 125, beside the array's common ID, 123.
  // The directory is named after the common one, so that the tasks of an array land side by side;
  // node and task number then tell them apart as node2-1.
  Environment task = {{"SLURM_JOB_ID", "125"},
                      {"SLURM_ARRAY_JOB_ID", "123"},
                      {"SLURM_ARRAY_TASK_ID", "1"},
                      {"SLURMD_NODENAME", "node2"}};
  ProcessResult slurm = runInto(dir.File("jobs"), task, {"--device", "scheduler"});
  ASSERT_EQ(slurm.exitStatus, 0) << slurm.out << slurm.err;
  // The notice appears in spite of --quiet, since the run does not use the kind of device that was
  // asked for.
  EXPECT_EQ(slurm.err,
            "oclbench: --device scheduler: the scheduler gave this task no GPU; it runs on the "
            "default device\n");
  EXPECT_EQ(RunDirectories(dir.File("jobs")), std::vector<std::string>{"123/node2-1"});
  context = ReadJson(dir.File("jobs/123/node2-1/results.json"))["context"]["oclbench"];
  // Whole objects are compared, so an extra or missing field fails while the order of the keys
  // does not matter. The empty devices object records that the task was given no GPU.
  EXPECT_EQ(context["scheduler"], json::parse(R"({"name": "slurm", "job_id": "125",
      "array_job_id": "123", "array_task_id": "1", "node": "node2", "devices": {}})"));
  EXPECT_EQ(context["devices"][0]["type"], "cpu");

  // An explicit --output wins over both --output-root and the job's directory. The root used
  // before must therefore still hold one run, the earlier one.
  ProcessResult chosen = runInto(dir.File("jobs"), task, {"--output", dir.File("mine")});
  ASSERT_EQ(chosen.exitStatus, 0) << chosen.out << chosen.err;
  EXPECT_TRUE(FileExists(dir.File("mine/results.json")));
  EXPECT_EQ(RunDirectories(dir.File("jobs")).size(), 1u);
}

TEST(OclbenchRun, HangingProgramIsKilledAtTheTimeout) {
  ScratchDir dir;
  // gforNBody compiles its kernels into fresh caches: seconds, far above the limit.
  ProcessResult run = Oclbench({"run", "--filter", "^gforNBody$", "--timeout", "0.5", "--warmup",
                                "0", "--repetitions", "1", "--no-verify", "--output", dir.path()});
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  std::vector<json> entries = Entries(ReadJson(dir.File("results.json")), "gforNBody");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["oclbench"]["status"], "timeout");
  // With --warmup 0 and --no-verify, the first timed repetition is the run that meets the limit,
  // and the reason names it.
  EXPECT_EQ(entries[0]["oclbench"]["reason"], "repetition 1: killed after the time limit of 0.5 s");
}

// The place of each timed run in the run's order, as the case's program at each place.
std::vector<std::string> RunOrder(const json& results) {
  // The entries are grouped by case, so their places arrive out of sequence and the vector grows
  // on demand: place 3 read first makes four slots, of which 0 to 2 stay empty until their entries
  // come. Aggregates are left out as they are not runs. A place that no entry claims would remain
  // an empty string.
  std::vector<std::string> order;
  for (const json& entry : results["benchmarks"]) {
    if (entry["run_type"] != "iteration") continue;
    std::size_t at = entry["oclbench"]["order"].get<std::size_t>();
    if (order.size() <= at) order.resize(at + 1);
    order[at] = entry["oclbench"]["program"];
    // The time itself changes from run to run, so its length is compared with that of a sample:
    // UTC with milliseconds and a closing Z.
    EXPECT_EQ(entry["oclbench"]["start_utc"].get<std::string>().size(),
              std::string("2026-12-25T06:00:00.000Z").size());
  }
  return order;
}

// Runs two cases with four interleaved repetitions twice under the same seed, and compares the
// order of the timed runs rebuilt from each record.
TEST(OclbenchRun, InterleavedRoundsTakeEachCaseOnceAndTheRecordedSeedRepeatsTheirOrder) {
  ScratchDir dir;
  std::vector<std::vector<std::string>> orders;
  for (const std::string& out : {dir.File("first"), dir.File("second")}) {
    std::vector<std::string> args =
        SmallRun("^(oclNBody|oclKNearest2_64)$", out,
                 {"--quiet", "--no-plot", "--interleave", "--seed", "5"});
    *(std::find(args.begin(), args.end(), "--repetitions") + 1) = "4";
    ProcessResult run = Oclbench(args);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    json results = ReadJson(out + "/results.json");
    EXPECT_EQ(results["context"]["oclbench"]["schedule"]["seed"], 5);
    EXPECT_EQ(results["context"]["oclbench"]["schedule"]["interleave"], true);
    orders.push_back(RunOrder(results));
  }
  // Two cases of four repetitions fill the places 0 to 7. Round r is the places 2r and 2r + 1, so
  // round 1 is 2 and 3, and the two must hold different programs.
  ASSERT_EQ(orders[0].size(), 8u);
  for (std::size_t round = 0; round < 4; ++round)
    EXPECT_NE(orders[0][2 * round], orders[0][2 * round + 1]) << "round " << round;
  EXPECT_EQ(orders[1], orders[0]);
}

// Processes that keep count CPUs busy while they live.
class Spinners {
 public:
  explicit Spinners(int count) {
    for (int i = 0; i < count; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        // The volatile counter makes each step a real memory access, so the compiler cannot drop
        // the loop. The child never leaves it and so never runs the rest of the test program; only
        // a signal ends it.
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
      }
      // A failed fork gives -1, which must stay out of the list: kill() with -1 signals every
      // process that this one may signal. The load is then one process smaller.
      if (pid > 0) pids_.push_back(pid);
    }
  }
  // All children are signalled before the first wait, so none goes on spinning while another is
  // being reaped. The waits are needed as well, or the killed children would stay behind as
  // zombies until the test program ends.
  ~Spinners() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  // A copy would hold the same process IDs, and its destructor would signal them after they were
  // reaped, when the system may have given them to other processes.
  Spinners(const Spinners&) = delete;
  Spinners& operator=(const Spinners&) = delete;

 private:
  // Children that have not been reaped, so their IDs cannot pass to other processes before the
  // destructor uses them.
  std::vector<pid_t> pids_;
};

// Other processes on a third of the CPUs and more: beyond the quarter of the
// machine that draws the warnings.
TEST(OclbenchRun, ARunBesideBusyProcessesRecordsTheLoadAndWarns) {
  ScratchDir dir;
  // Integer division plus one is above a third for any count: 8 CPUs get 3 spinners, a share of
  // 0.375, and 2 CPUs get 1, a share of 0.5. The object lives to the end of the test, so the load
  // lasts through the whole run.
  Spinners busy(UsableCpuCount() / 3 + 1);
  // Gives the new processes time to be scheduled before the child takes its first reading of the
  // machine's load.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ProcessResult run = Oclbench(SmallRun("^oclNBody$", dir.path(), {"--quiet", "--no-plot"}));
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  json results = ReadJson(dir.File("results.json"));
  const json& noise = results["context"]["oclbench"]["noise"];
  EXPECT_GT(noise["start"]["busy_share"].get<double>(), 0.25) << noise;
  EXPECT_EQ(noise["start"]["load_average"].size(), 3u);
  EXPECT_TRUE(noise["end"]["busy_share"].is_number()) << noise;
  std::vector<json> entries = Entries(results, "oclNBody");
  ASSERT_EQ(entries.size(), 2u + 6u);
  // Both runs have to exceed the quarter, because the warning expected below counts 2 of 2.
  for (int r = 0; r < 2; ++r)
    EXPECT_GT(entries[r]["oclbench"]["other_cpu_share"].get<double>(), 0.25) << entries[r];
  std::string summary = ReadFile(dir.File("summary.md"));
  EXPECT_NE(summary.find("- warning: the machine was busy at the start: "), std::string::npos)
      << summary;
  std::string key = results["context"]["oclbench"]["devices"][0]["key"];
  EXPECT_NE(summary.find("- warning: oclNBody/n:256/device:" + key +
                         ": other processes used more than 25 % of the machine during 2 of its "
                         "2 timed runs"),
            std::string::npos)
      << summary;
}

// A device that cannot run a case, as the fault-injection library makes
// PoCL's device answer the queries: the case is recorded unsupported with the
// reason, not run; the others run; the run does not fail; the listing names it.
struct SmallerDevice {
  const char* title;
  // Environment variables for the preloaded library, each of which changes one answer of the
  // device.
  Environment answers;
  std::string filter;
  std::string unsupported;  // the program the device cannot run
  std::string reason;
  std::string runs;  // a program it runs
};

class OclbenchOnASmallerDevice : public ::testing::TestWithParam<SmallerDevice> {};

// Checks one refused case in the record, in the summary and in the listing, next to a program that
// the same device does run.
TEST_P(OclbenchOnASmallerDevice, RecordsTheCaseUnsupportedAndRunsTheOthers) {
  const SmallerDevice& c = GetParam();
  ScratchDir dir;
  Environment env = Merge({{"LD_PRELOAD", FaultLibraryPath()}}, c.answers);
  // The later --args replaces SmallRun's "-n 256" for oclNBody. Arguments for oclLaplace are
  // passed in every row, also where the filter leaves it out: they are refused only for a program
  // that the suite does not have.
  ProcessResult run = Oclbench(SmallRun(c.filter, dir.path(),
                                        {"--quiet", "--no-plot", "--args", "oclNBody=-n 1024",
                                         "--args", "oclLaplace=-n 256 -k 4"}),
                               Platforms::PoclOnly, env);
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  json results = ReadJson(dir.File("results.json"));
  std::vector<json> unsupported = Entries(results, c.unsupported);
  ASSERT_EQ(unsupported.size(), 1u);
  EXPECT_EQ(unsupported[0]["oclbench"]["status"], "unsupported");
  EXPECT_EQ(unsupported[0]["oclbench"]["reason"], c.reason);
  // The program was never started, so there is no output to take an error line from; the reason is
  // the runner's own.
  EXPECT_EQ(unsupported[0]["oclbench"]["error_line"], "");
  std::vector<json> ran = Entries(results, c.runs);
  ASSERT_EQ(ran.size(), 2u + 6u);
  EXPECT_EQ(ran[0]["oclbench"]["status"], "ok");
  std::string summary = ReadFile(dir.File("summary.md"));
  EXPECT_NE(summary.find(": unsupported: " + c.reason + " (not run;"), std::string::npos)
      << summary;

  // The listing gets the same changed device but no filter or --args, so the program has to be
  // refused with the suite's own arguments too.
  ProcessResult list = Oclbench({"list"}, Platforms::PoclOnly, env);
  EXPECT_EQ(list.exitStatus, 0) << list.err;
  // The space after the name ends it. Without it oclKNearest2 would also match oclKNearest2_64.
  EXPECT_NE(list.out.find("      cannot run " + c.unsupported + " "), std::string::npos)
      << list.out;
  EXPECT_EQ(list.out.find("cannot run " + c.runs + " "), std::string::npos) << list.out;
}

// Each row changes a single answer, so the reason has a single cause: a work-group of 16 against a
// limit of 8, or a buffer of 8192 bytes against 4096. oclNBody runs in the first row and is
// refused in the other two, so the outcome follows the device and not the program.
INSTANTIATE_TEST_SUITE_P(
    Answers, OclbenchOnASmallerDevice,
    ::testing::Values(
        SmallerDevice{"NoDoublePrecision",
                      {{"FAULTCL_NO_FP64", "1"}},
                      "^(oclLaplace|oclNBody)$",
                      "oclLaplace",
                      "device has no double precision (cl_khr_fp64)",
                      "oclNBody"},
        SmallerDevice{"SmallWorkGroups",
                      {{"FAULTCL_MAX_WORK_GROUP_SIZE", "8"}},
                      "^(oclNBody|oclKNearest2_64)$",
                      "oclNBody",
                      "work-group size 16 above the device's largest, 8",
                      "oclKNearest2_64"},
        SmallerDevice{"SmallBuffers",
                      {{"FAULTCL_MAX_MEM_ALLOC_SIZE", "4096"}},
                      "^(oclNBody|oclKNearest2_64)$",
                      "oclNBody",
                      "a buffer of 8192 bytes above the device's largest allocation, 4096 bytes",
                      "oclKNearest2_64"}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

struct BadInput {
  const char* title;
  // An argument that is exactly OUT stands for a path in the test's scratch directory, which
  // exists only once the test runs.
  std::vector<std::string> args;
  // Without the leading "oclbench: " and the newline, which the test adds.
  std::string message;
};

class OclbenchBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(OclbenchBadInput, ExitsWithStatus2AndOneLineBeforeRunning) {
  ScratchDir dir;
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args)
    if (arg == "OUT") arg = dir.File("out");
  ProcessResult run = Oclbench(args);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, "");
  // The whole of standard error is compared, so a usage text or a second line would fail.
  EXPECT_EQ(run.err, "oclbench: " + GetParam().message + "\n");
  // Options have to be checked before the output directory is made, or a refused run would leave
  // an empty one behind. Rows without OUT never name this path.
  EXPECT_FALSE(FileExists(dir.File("out")));
}

// Negative values are joined with =, as in --warmup=-1, so that the minus sign is not read as the
// start of another option. A sweep factor of 1 would stay at 16 and never reach 64. The row with
// --max-repetitions 3 gives no --repetitions, so the limit is compared with the default of 5. The
// unwritable path lies in /proc, where not even root can create a directory.
INSTANTIATE_TEST_SUITE_P(
    Inputs, OclbenchBadInput,
    ::testing::Values(
        BadInput{"NoSubcommand", {}, "A subcommand is required"},
        BadInput{"UnknownSubcommand", {"frobnicate"}, "unknown subcommand 'frobnicate'"},
        BadInput{"UnknownOption",
                 {"run", "--bogus"},
                 "The following argument was not expected: --bogus"},
        BadInput{"UnknownDevice",
                 {"run", "--device", "fpga", "--output", "OUT"},
                 "--device: no OpenCL device matches 'fpga'"},
        BadInput{"DeviceOutOfRange",
                 {"run", "--device", "7", "--output", "OUT"},
                 "--device: no OpenCL device matches '7'"},
        BadInput{"UnknownProgram",
                 {"run", "--filter", "oclFoo", "--output", "OUT"},
                 "--filter: no program matches 'oclFoo'"},
        BadInput{"ArgsOfUnknownProgram",
                 {"run", "--args", "oclFoo=-n 1", "--output", "OUT"},
                 "--args: no program named 'oclFoo' in the suite"},
        BadInput{"ArgsWithoutProgram",
                 {"run", "--args", "-n 1", "--output", "OUT"},
                 "--args: expected program=arguments, not '-n 1'"},
        BadInput{"BadExpression",
                 {"run", "--filter", "ocl(", "--output", "OUT"},
                 "--filter: 'ocl(' is not a regular expression"},
        BadInput{"ZeroRepetitions",
                 {"run", "--repetitions", "0", "--output", "OUT"},
                 "--repetitions must be at least 1, not 0"},
        BadInput{"NegativeWarmup",
                 {"run", "--warmup=-1", "--output", "OUT"},
                 "--warmup must be 0 or more, not -1"},
        BadInput{"ZeroTimeout",
                 {"run", "--timeout", "0", "--output", "OUT"},
                 "--timeout must be above 0 seconds"},
        BadInput{"RepetitionsNotANumber",
                 {"run", "--repetitions", "many"},
                 "Could not convert: --repetitions = many"},
        BadInput{"ContextWithoutValue",
                 {"run", "--context", "machine", "--output", "OUT"},
                 "--context: expected key=value, not 'machine'"},
        BadInput{"SweepWithoutRange",
                 {"run", "--sweep", "oclNBody:n=1024", "--output", "OUT"},
                 "--sweep 'oclNBody:n=1024': expected PROGRAM:LETTER=FROM..TO:xFACTOR "
                 "or PROGRAM:LETTER=FROM..TO:+STEP"},
        BadInput{"SweepDownwards",
                 {"run", "--sweep", "oclNBody:n=2048..1024:x2", "--output", "OUT"},
                 "--sweep 'oclNBody:n=2048..1024:x2': TO is below FROM"},
        BadInput{"SweepFactorOne",
                 {"run", "--sweep", "oclNBody:n=16..64:x1", "--output", "OUT"},
                 "--sweep 'oclNBody:n=16..64:x1': the factor must be 2 or more"},
        BadInput{"SweepOfProgramWithoutOptions",
                 {"run", "--sweep", "gforNBody:n=16..64:x2", "--output", "OUT"},
                 "--sweep 'gforNBody:n=16..64:x2': gforNBody has no options to "
                 "sweep"},
        BadInput{"SweepOfUnknownOption",
                 {"run", "--sweep", "oclNBody:q=16..64:+16", "--output", "OUT"},
                 "--sweep 'oclNBody:q=16..64:+16': oclNBody has no option -q (its "
                 "arguments: -n 8192)"},
        BadInput{"SweepOfUnknownProgram",
                 {"run", "--sweep", "oclFoo:n=16..64:x2", "--output", "OUT"},
                 "--sweep 'oclFoo:n=16..64:x2': no program named 'oclFoo' in the "
                 "suite"},
        BadInput{"SeedWithoutInterleave",
                 {"run", "--seed", "3", "--output", "OUT"},
                 "--seed needs --interleave"},
        BadInput{"MaxRepetitionsWithoutPrecision",
                 {"run", "--max-repetitions", "9", "--output", "OUT"},
                 "--max-repetitions needs --precision"},
        BadInput{"MaxRepetitionsBelowRepetitions",
                 {"run", "--precision", "2", "--max-repetitions", "3", "--output", "OUT"},
                 "--max-repetitions must be at least --repetitions (5)"},
        BadInput{"NegativePrecision",
                 {"run", "--precision=-2", "--output", "OUT"},
                 "--precision must be above 0 %"},
        BadInput{"PeaksTestUnknown",
                 {"peaks", "--peaks-tests", "latency,speed", "--output", "OUT"},
                 "--peaks-tests: 'speed' is none of bandwidth, sp, dp, latency (in "
                 "'latency,speed')"},
        BadInput{"UnwritableOutput",
                 {"run", "--output", "/proc/oclbench-results"},
                 "--output: cannot write to '/proc/oclbench-results'"},
        BadInput{"JUnitFileInAMissingDirectory",
                 {"run", "--junit", "/nonexistent/junit.xml", "--output", "OUT"},
                 "--junit: cannot write '/nonexistent/junit.xml'"}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

struct ListCase {
  const char* title;
  Platforms platforms;
  std::vector<std::string> lines;  // expected among the listing's lines, in order
};

class OclbenchList : public ::testing::TestWithParam<ListCase> {};

TEST_P(OclbenchList, ShowsEveryPlatform) {
  ProcessResult list = Oclbench({"list"}, GetParam().platforms);
  EXPECT_EQ(list.exitStatus, 0) << list.err;
  std::size_t at = 0;
  for (const std::string& line : GetParam().lines) {
    // The search starts where the previous line was found, which is what enforces the order. After
    // a miss the position is npos, from where nothing can be found, so the lines after a missing
    // one are reported too.
    at = list.out.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << " in\n" << list.out;
  }
}

// "[1] 1:0 " is the flat index followed by platform:device; it stops before the name, which
// depends on the machine. Having no platform is an answer and not an error, so that row expects
// status 0 as well.
INSTANTIATE_TEST_SUITE_P(
    SetUps, OclbenchList,
    ::testing::Values(ListCase{"Both",
                               Platforms::OclgrindAndPocl,
                               {"Platform 0: Oclgrind", "[0] 0:0 Oclgrind Simulator",
                                "Platform 1: Portable Computing Language", "[1] 1:0 "}},
                      ListCase{"None", Platforms::None, {"No OpenCL platform found."}}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

TEST(OclbenchList, JsonHasBothPlatformsAndTheirDevices) {
  ProcessResult list = Oclbench({"list", "--json"}, Platforms::OclgrindAndPocl);
  ASSERT_EQ(list.exitStatus, 0) << list.err;
  // Taken by value, because the parsed document is a temporary and a reference into it would
  // dangle after this statement. parse throws if standard output holds anything beside the JSON.
  json platforms = json::parse(list.out)["platforms"];
  ASSERT_EQ(platforms.size(), 2u);
  EXPECT_EQ(platforms[0]["devices"][0]["simulator"], true);
  // Flat indices run on across platforms: the simulator has 0, so the first device of the second
  // platform has 1.
  EXPECT_EQ(platforms[1]["devices"][0]["index"], 1);
  EXPECT_EQ(platforms[1]["devices"][0]["type"], "cpu");
}

}  // namespace
