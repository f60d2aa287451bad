/*
 * Checks how a batch scheduler's task is recognised from a map of environment variables, and what
 * is then derived from it: a JSON description, an output directory and a choice of devices. The
 * cases sit in tables, and many of them start from one SLURM array task and add, replace or remove
 * variables. In the table tests SchedulerFromEnvironment runs first, and its result goes on to
 * SchedulerJson, TaskOutputDir or SchedulerDevices. Names that cannot serve in a path and ordinals
 * that match no listed GPU have to end in a UsageError.
 */
#include "scheduler.hpp"

#include <gtest/gtest.h>

#include "device_listing.hpp"

namespace {

// An array task of SLURM as its batch script sees it.
const EnvironmentMap kSlurmTask = {{"SLURM_JOB_ID", "125"},       {"SLURM_ARRAY_JOB_ID", "123"},
                                   {"SLURM_ARRAY_TASK_ID", "0"},  {"SLURMD_NODENAME", "node1"},
                                   {"SLURM_PROCID", "0"},         {"SLURM_JOB_GPUS", "0"},
                                   {"CUDA_VISIBLE_DEVICES", "0"}, {"PATH", "/usr/bin"}};

// Takes the environment by value, so kSlurmTask stays as it is and calls can be nested. A change
// replaces a variable already there or adds a new one: {"SLURM_PROCID", "2"} turns the "0" of
// kSlurmTask into "2".
EnvironmentMap With(EnvironmentMap environment, const EnvironmentMap& changes) {
  for (const auto& [name, value] : changes) environment[name] = value;
  return environment;
}

// Removes the variables altogether, which is not the same as setting them to "" through With: a
// task without SLURM_ARRAY_TASK_ID is a plain job, one with it empty is refused a directory. Names
// that are not in the map are ignored.
EnvironmentMap Without(EnvironmentMap environment, const std::vector<std::string>& names) {
  for (const std::string& name : names) environment.erase(name);
  return environment;
}

// An empty context means that no task may be found, and directory is then not looked at. The title
// becomes part of the test's name, so GoogleTest needs it unique within the table and free of
// blanks and punctuation.
struct ContextCase {
  const char* title;
  EnvironmentMap environment;
  const char* context;  // context.oclbench.scheduler; "" for none
  const char* directory;
};

class SchedulerContext : public testing::TestWithParam<ContextCase> {};

// The host name "host7" is a fallback: it appears as the node when SLURMD_NODENAME is absent, and
// as the job id of the Kubernetes task.
TEST_P(SchedulerContext, NamesTheTaskAndItsDirectory) {
  const ContextCase& c = GetParam();
  std::optional<SchedulerTask> task = SchedulerFromEnvironment(c.environment, "host7");
  if (std::string(c.context).empty()) {
    EXPECT_FALSE(task);
    return;
  }
  // An assertion that ends the test here, because the lines below dereference the optional.
  ASSERT_TRUE(task);
  // Both sides are compared as JSON values, so the layout of the expected text does not matter,
  // but a missing or additional key fails. A job outside an array, for example, must have no
  // array_job_id at all, not an empty one.
  EXPECT_EQ(SchedulerJson(*task), nlohmann::json::parse(c.context));
  // The directory is the root, then the array job id or, outside an array, the job id, then the
  // node and a number. The array task gives 123/node1-0; the plain job, with SLURM_PROCID 2, gives
  // 125/node1-2.
  EXPECT_EQ(TaskOutputDir("/scratch/results", *task), c.directory);
}

// The last case sets the variables of both schedulers and expects the plain SLURM result, so the
// completion index 9 must not show up anywhere.
INSTANTIATE_TEST_SUITE_P(
    Scheduler, SchedulerContext,
    testing::Values(
        ContextCase{"OutsideAnyScheduler", {{"PATH", "/usr/bin"}, {"HOSTNAME", "x"}}, "", ""},
        ContextCase{"SlurmArrayTask", kSlurmTask,
                    R"({"name": "slurm", "job_id": "125", "array_job_id": "123",
                        "array_task_id": "0", "node": "node1",
                        "devices": {"SLURM_JOB_GPUS": "0", "CUDA_VISIBLE_DEVICES": "0"}})",
                    "/scratch/results/123/node1-0"},
        ContextCase{"SlurmJobOutsideAnArray",
                    With(Without(kSlurmTask, {"SLURM_ARRAY_JOB_ID", "SLURM_ARRAY_TASK_ID",
                                              "SLURM_JOB_GPUS", "CUDA_VISIBLE_DEVICES"}),
                         {{"SLURM_PROCID", "2"}, {"ROCR_VISIBLE_DEVICES", "1"}}),
                    R"({"name": "slurm", "job_id": "125", "node": "node1",
                        "devices": {"ROCR_VISIBLE_DEVICES": "1"}})",
                    "/scratch/results/125/node1-2"},
        ContextCase{"SlurmWithoutANodeName",
                    Without(kSlurmTask, {"SLURMD_NODENAME", "SLURM_PROCID"}),
                    R"({"name": "slurm", "job_id": "125", "array_job_id": "123",
                        "array_task_id": "0", "node": "host7",
                        "devices": {"SLURM_JOB_GPUS": "0", "CUDA_VISIBLE_DEVICES": "0"}})",
                    "/scratch/results/123/host7-0"},
        ContextCase{"KubernetesIndexedJob",
                    {{"JOB_COMPLETION_INDEX", "3"},
                     {"OCLBENCH_JOB_NAME", "oclbench-nightly-x7k2"},
                     {"NODE_NAME", "gke-pool-1.internal"},
                     {"GPU_DEVICE_ORDINAL", "0,1"}},
                    R"({"name": "kubernetes", "job_id": "host7",
                        "array_job_id": "oclbench-nightly-x7k2", "array_task_id": "3",
                        "node": "gke-pool-1.internal", "devices": {"GPU_DEVICE_ORDINAL": "0,1"}})",
                    "/scratch/results/oclbench-nightly-x7k2/gke-pool-1.internal-3"},
        ContextCase{"SlurmBeforeKubernetes", With(kSlurmTask, {{"JOB_COMPLETION_INDEX", "9"}}),
                    R"({"name": "slurm", "job_id": "125", "array_job_id": "123",
                        "array_task_id": "0", "node": "node1",
                        "devices": {"SLURM_JOB_GPUS": "0", "CUDA_VISIBLE_DEVICES": "0"}})",
                    "/scratch/results/123/node1-0"}),
    [](const testing::TestParamInfo<ContextCase>& param) { return param.param.title; });

// Where the message can quote the value plainly, named includes it in quotes; for the line end,
// the non-ASCII and the overlong name it holds only the kind of name refused.
struct HostileCase {
  const char* title;
  EnvironmentMap environment;
  const char* named;  // what the message names
};

class HostileNames : public testing::TestWithParam<HostileCase> {};

// The task itself is still recognised with such a name. The refusal is expected from
// TaskOutputDir, which is why only that call stands in the try block.
TEST_P(HostileNames, NeverBecomeAPath) {
  std::optional<SchedulerTask> task = SchedulerFromEnvironment(GetParam().environment, "host7");
  ASSERT_TRUE(task);
  try {
    std::string dir = TaskOutputDir("/scratch/results", *task);
    // Reached only if a directory came back without an exception. An exception of another type is
    // not caught here and fails the test through GoogleTest.
    ADD_FAILURE() << "made " << dir;
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().named), std::string::npos) << e.what();
  }
}

// Each case spoils one value that would become part of the path. JobIdOutsideAnArray first removes
// the array ids, because otherwise 123 and not SLURM_JOB_ID would name the directory. The name of
// 129 letters has no odd character, so only its length can be the reason.
INSTANTIATE_TEST_SUITE_P(
    Scheduler, HostileNames,
    testing::Values(
        HostileCase{"NodeClimbingOut", With(kSlurmTask, {{"SLURMD_NODENAME", "../../etc"}}),
                    "the node name '../../etc'"},
        HostileCase{"NodeWithASlash", With(kSlurmTask, {{"SLURMD_NODENAME", "a/b"}}),
                    "the node name 'a/b'"},
        HostileCase{"NodeDotDot", With(kSlurmTask, {{"SLURMD_NODENAME", ".."}}), "'..'"},
        HostileCase{"NodeHidden", With(kSlurmTask, {{"SLURMD_NODENAME", ".node"}}), "'.node'"},
        HostileCase{"NodeLikeAnOption", With(kSlurmTask, {{"SLURMD_NODENAME", "-rf"}}), "'-rf'"},
        HostileCase{"NodeWithABlank", With(kSlurmTask, {{"SLURMD_NODENAME", "node 1"}}),
                    "'node 1'"},
        HostileCase{"NodeWithALineEnd", With(kSlurmTask, {{"SLURMD_NODENAME", "node1\nx"}}),
                    "the node name"},
        HostileCase{"NodeNotAscii",
                    With(kSlurmTask, {{"SLURMD_NODENAME",
                                       "n\xc3\xb6"
                                       "de"}}),
                    "the node name"},
        HostileCase{"NodeTooLong", With(kSlurmTask, {{"SLURMD_NODENAME", std::string(129, 'n')}}),
                    "the node name"},
        HostileCase{"ArrayJobClimbingOut", With(kSlurmTask, {{"SLURM_ARRAY_JOB_ID", "../123"}}),
                    "the array job id '../123'"},
        HostileCase{"TaskNotANumber", With(kSlurmTask, {{"SLURM_ARRAY_TASK_ID", "0;rm"}}),
                    "the task id '0;rm'"},
        HostileCase{"EmptyTaskOfAnArray", With(kSlurmTask, {{"SLURM_ARRAY_TASK_ID", ""}}),
                    "the task id ''"},
        HostileCase{"JobIdOutsideAnArray",
                    With(Without(kSlurmTask, {"SLURM_ARRAY_JOB_ID", "SLURM_ARRAY_TASK_ID"}),
                         {{"SLURM_JOB_ID", "/tmp"}}),
                    "the job id '/tmp'"},
        HostileCase{"KubernetesJobClimbingOut",
                    {{"JOB_COMPLETION_INDEX", "0"}, {"OCLBENCH_JOB_NAME", ".."}},
                    "the array job id '..'"},
        HostileCase{"KubernetesWithoutAJobName",
                    {{"JOB_COMPLETION_INDEX", "0"}},
                    "OCLBENCH_JOB_NAME is not set"}),
    [](const testing::TestParamInfo<HostileCase>& param) { return param.param.title; });

// An empty chosen selects the error branch of the test, so a case cannot state that no device is
// chosen without an error. With chosen filled, an empty message demands an empty note.
struct DeviceCase {
  const char* title;
  EnvironmentMap given;     // the device variables beside kSlurmTask's ids
  std::vector<int> chosen;  // flat indices; empty: a UsageError
  const char* message;      // of the error, or of the note
};

class SchedulerDeviceChoice : public testing::TestWithParam<DeviceCase> {};

// Ordinals count the GPUs alone, while the results are flat indices over all devices. With the
// GPUs at 2 and 3, ordinal 1 means index 3, and ordinal 5 is an error. "6,7" in SLURM_JOB_GPUS
// still gives 2 and 3, as two ordinals meet two listed GPUs.
TEST_P(SchedulerDeviceChoice, MapsTheOrdinalsToTheListedGpus) {
  const DeviceCase& c = GetParam();
  // Both device variables of kSlurmTask go first, so that the case's own are the only ones the
  // choice can depend on.
  EnvironmentMap environment = Without(kSlurmTask, {"SLURM_JOB_GPUS", "CUDA_VISIBLE_DEVICES"});
  std::optional<SchedulerTask> task = SchedulerFromEnvironment(With(environment, c.given), "h");
  std::string note;
  if (c.chosen.empty()) {
    try {
      SchedulerDevices(All(), task, note);
      ADD_FAILURE() << "no error";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    return;
  }
  std::vector<int> indices;
  for (const Device& d : SchedulerDevices(All(), task, note)) indices.push_back(d.index);
  // Compares the order as well as the members.
  EXPECT_EQ(indices, c.chosen);
  // The empty message needs its own branch, since searching for an empty string succeeds in any
  // note.
  if (*c.message)
    EXPECT_NE(note.find(c.message), std::string::npos) << note;
  else
    EXPECT_EQ(note, "");
}

// All(): [0] Oclgrind's simulator, [1] PoCL's CPU, [2] and [3] two GPUs.
INSTANTIATE_TEST_SUITE_P(
    Scheduler, SchedulerDeviceChoice,
    testing::Values(
        DeviceCase{"CpuOnlyNodeRunsTheDefaultDevice", {}, {1}, "gave this task no GPU"},
        DeviceCase{"AnEmptyListGivesNoGpu", {{"CUDA_VISIBLE_DEVICES", ""}}, {1}, "no GPU"},
        DeviceCase{"OneOrdinalOfTwoGpus", {{"CUDA_VISIBLE_DEVICES", "1"}}, {3}, ""},
        DeviceCase{"TheTasksOwnOrdinalBeforeTheJobs",
                   {{"SLURM_JOB_GPUS", "0"}, {"GPU_DEVICE_ORDINAL", "1"}},
                   {3},
                   ""},
        DeviceCase{"AsManyGpusAsOrdinalsAreTheTasksOwn", {{"SLURM_JOB_GPUS", "6,7"}}, {2, 3}, ""},
        DeviceCase{"AnOrdinalWithoutItsGpu",
                   {{"ROCR_VISIBLE_DEVICES", "5"}},
                   {},
                   "ROCR_VISIBLE_DEVICES gives GPU 5, and the node lists 2 GPU device(s)"},
        DeviceCase{"NotAnOrdinal",
                   {{"CUDA_VISIBLE_DEVICES", "GPU-8f0e5c1a"}},
                   {},
                   "CUDA_VISIBLE_DEVICES='GPU-8f0e5c1a' is not a list of GPU ordinals"},
        DeviceCase{"ATrailingComma", {{"CUDA_VISIBLE_DEVICES", "0,"}}, {}, "is not a list"}),
    [](const testing::TestParamInfo<DeviceCase>& param) { return param.param.title; });

// Without a scheduler the call throws, unlike a scheduler's task that was given no GPU, which
// falls back to device 1 with a note.
TEST(SchedulerDeviceChoice, NeedsAScheduler) {
  std::string note;
  EXPECT_THROW(SchedulerDevices(All(), std::nullopt, note), UsageError);
}

}  // namespace
