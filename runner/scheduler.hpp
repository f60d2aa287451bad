#pragma once
// A run as one task of a batch scheduler's job (a SLURM job array, a
// Kubernetes Indexed Job): what the scheduler's variables say of the task,
// the directory of its results under the job's, and the devices it was given.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "devices.hpp"

using EnvironmentMap = std::map<std::string, std::string>;

// The process's environment.
EnvironmentMap ProcessEnvironment();

struct SchedulerTask {
  std::string name;  // "slurm" or "kubernetes"
  std::string jobId;
  std::string arrayJobId;   // empty outside an array
  std::string arrayTaskId;  // empty outside an array
  std::string node;
  // The task's rank among the job step's tasks (SLURM_PROCID; "0" without).
  std::string rank = "0";
  // The scheduler's device variables that are set, by name.
  std::map<std::string, std::string> devices;
};

// The scheduler's task under SLURM (SLURM_JOB_ID set) or Kubernetes
// (JOB_COMPLETION_INDEX set); none outside both. Under Kubernetes the array
// job is OCLBENCH_JOB_NAME, the task's job its pod (hostName) and the node
// NODE_NAME; a node without a name of its own is hostName. The values are
// taken as they are: a path made of them checks them first (TaskOutputDir).
std::optional<SchedulerTask> SchedulerFromEnvironment(const EnvironmentMap& environment,
                                                      const std::string& hostName);

// context.oclbench.scheduler: every value a string, devices only those set.
nlohmann::json SchedulerJson(const SchedulerTask& task);

// The task's own directory under the job's: <root>/<array job id>/<node>-<task id>,
// a job outside an array <root>/<job id>/<node>-<rank>. Throws UsageError
// when an id or the node's name cannot name a directory (ids: decimal digits,
// but a Kubernetes job's name; names: letters, digits, '.', '_' and '-', not
// starting with '.' or '-').
std::string TaskOutputDir(const std::string& root, const SchedulerTask& task);

// `--device scheduler`: the GPUs the scheduler's ordinals name (the first
// set of GPU_DEVICE_ORDINAL, ROCR_VISIBLE_DEVICES, CUDA_VISIBLE_DEVICES,
// SLURM_JOB_GPUS), counted over the listing's GPUs in the loader's order; all
// of them when the listing holds exactly as many GPUs as there are ordinals
// (a driver or the node's cgroup already showed the task its GPUs alone).
// Without any of the variables (a CPU-only node) the default device, and note
// says so. Throws UsageError outside a scheduler, on an ordinal that is not a
// number and on one the listing has no GPU for.
std::vector<Device> SchedulerDevices(const std::vector<Device>& devices,
                                     const std::optional<SchedulerTask>& task, std::string& note);
