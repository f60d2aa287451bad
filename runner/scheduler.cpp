/*
 * Turns the scheduler's environment variables into a task description, and that into JSON, an
 * output directory and a device list. SchedulerFromEnvironment takes the values unchecked;
 * TaskOutputDir and SchedulerDevices check the ones they use and throw UsageError on a bad one.
 * SLURM and Kubernetes fill the same fields, so later steps differ just in which rule the job's
 * name must meet. The functions share no mutable state: the task is passed along by reference.
 */
#include "scheduler.hpp"

#include <algorithm>
#include <cctype>

#include "process.hpp"

namespace {

// The variables through which SLURM (and GPU device plugins) hand a task its
// GPUs, in the order --device scheduler reads them: the task's own ordinals
// first, the job's node-wide ones last.
const char* const kDeviceVariables[] = {"GPU_DEVICE_ORDINAL", "ROCR_VISIBLE_DEVICES",
                                        "CUDA_VISIBLE_DEVICES", "SLURM_JOB_GPUS"};

// An unset variable reads as empty, so callers for whom unset and empty differ ask
// environment.count first.
std::string Value(const EnvironmentMap& environment, const std::string& name) {
  auto found = environment.find(name);
  return found == environment.end() ? "" : found->second;
}

// Keeps a variable that is set but empty, so the JSON shows it although SchedulerDevices passes
// over it.
std::map<std::string, std::string> DeviceVariables(const EnvironmentMap& environment) {
  std::map<std::string, std::string> devices;
  for (const char* name : kDeviceVariables)
    if (environment.count(name)) devices[name] = Value(environment, name);
  return devices;
}

// The text stays a string, so 20 digits are fine here; a caller that converts it must set a
// tighter limit, as Ordinals does. The unsigned char matters: isdigit is undefined for negative
// char values.
bool IsNumber(const std::string& text) {
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Letters, digits, '.', '_' and '-', not starting with '.' or '-' (so never
// "." or ".."), at most 128 of them.
bool IsSafeName(const std::string& text) {
  if (text.empty() || text.size() > 128 || text[0] == '.' || text[0] == '-') return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-';
  });
}

// The part of a path named by a variable, checked.
const std::string& Checked(const std::string& value, bool (*rule)(const std::string&),
                           const std::string& what) {
  if (!rule(value))
    throw UsageError(what + " '" + value +
                     "' cannot name a directory; give --output to choose one");
  // Hands back the caller's own string, not a copy, so value must outlive the result;
  // TaskOutputDir passes fields of its task.
  return value;
}

std::vector<int> Ordinals(const std::string& name, const std::string& list) {
  std::vector<int> ordinals;
  // The bound is <=, so that an empty item after a trailing comma is seen and refused. "0,2" gives
  // items at 0 and 2, then start is 4, past the size of 3, and the loop ends; "0," reaches start
  // 2, equal to the size, and throws on the empty item.
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t comma = std::min(list.find(',', start), list.size());
    std::string item = list.substr(start, comma - start);
    if (!IsNumber(item) || item.size() > 6)
      throw UsageError("--device scheduler: " + name + "='" + list +
                       "' is not a list of GPU ordinals");
    // At most six digits get here, so stoi cannot overflow.
    ordinals.push_back(std::stoi(item));
    start = comma + 1;
  }
  return ordinals;
}

// Keeps the listing's order, since an ordinal is a position in this result. Simulators are left
// out because they would shift the positions.
std::vector<Device> Gpus(const std::vector<Device>& devices) {
  std::vector<Device> gpus;
  for (const Device& d : devices)
    if (d.HasType("gpu") && !d.IsSimulator()) gpus.push_back(d);
  return gpus;
}

}  // namespace

EnvironmentMap ProcessEnvironment() {
  EnvironmentMap environment;
  for (const std::string& text : CurrentEnvironment()) {
    auto equals = text.find('=');
    // Splits at the first '=', so a value may hold more of them: "A=b=c" gives A the value "b=c".
    // For a repeated name the later entry wins.
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return environment;
}

std::optional<SchedulerTask> SchedulerFromEnvironment(const EnvironmentMap& environment,
                                                      const std::string& hostName) {
  auto value = [&](const char* name) { return Value(environment, name); };
  SchedulerTask task;
  // SLURM is tested first and wins when the variables of both are set.
  if (environment.count("SLURM_JOB_ID")) {
    task.name = "slurm";
    task.jobId = value("SLURM_JOB_ID");
    task.arrayJobId = value("SLURM_ARRAY_JOB_ID");
    task.arrayTaskId = value("SLURM_ARRAY_TASK_ID");
    task.node = value("SLURMD_NODENAME");
    // Guarded by count so that an unset SLURM_PROCID leaves the rank at "0"; an empty one would
    // fail IsNumber in TaskOutputDir.
    if (environment.count("SLURM_PROCID")) task.rank = value("SLURM_PROCID");
  } else if (environment.count("JOB_COMPLETION_INDEX")) {
    task.name = "kubernetes";
    task.jobId = hostName;
    task.arrayJobId = value("OCLBENCH_JOB_NAME");
    task.arrayTaskId = value("JOB_COMPLETION_INDEX");
    task.node = value("NODE_NAME");
  } else {
    return std::nullopt;
  }
  if (task.node.empty()) task.node = hostName;
  task.devices = DeviceVariables(environment);
  return task;
}

nlohmann::json SchedulerJson(const SchedulerTask& task) {
  nlohmann::json json = {{"name", task.name}, {"job_id", task.jobId}};
  if (!task.arrayJobId.empty()) json["array_job_id"] = task.arrayJobId;
  if (!task.arrayTaskId.empty()) json["array_task_id"] = task.arrayTaskId;
  json["node"] = task.node;
  json["devices"] = task.devices;
  return json;
}

std::string TaskOutputDir(const std::string& root, const SchedulerTask& task) {
  bool kubernetes = task.name == "kubernetes";
  // Without this the pod's name would become the job's directory, and the tasks of one job would
  // not meet under a common one.
  if (kubernetes && task.arrayJobId.empty())
    throw UsageError("OCLBENCH_JOB_NAME is not set: the task's job has no name; give --output");
  bool array = !task.arrayJobId.empty();
  const std::string& job = array ? task.arrayJobId : task.jobId;
  const std::string& jobPart =
      Checked(job, kubernetes ? IsSafeName : IsNumber, array ? "the array job id" : "the job id");
  const std::string& taskPart =
      Checked(array ? task.arrayTaskId : task.rank, IsNumber, "the task id");
  const std::string& nodePart = Checked(task.node, IsSafeName, "the node name");
  // Job 41, array task 3 on node n7 gives root/41/n7-3; outside an array, job 42 with rank 0 gives
  // root/42/n7-0.
  return root + "/" + jobPart + "/" + nodePart + "-" + taskPart;
}

std::vector<Device> SchedulerDevices(const std::vector<Device>& devices,
                                     const std::optional<SchedulerTask>& task, std::string& note) {
  if (!task) throw UsageError("--device scheduler: not a task of SLURM or Kubernetes");
  for (const char* name : kDeviceVariables) {
    // An empty list gives no GPU, as an unset variable.
    auto found = task->devices.find(name);
    // The first variable with a value decides alone; later ones are not merged in or compared with
    // it.
    if (found == task->devices.end() || found->second.empty()) continue;
    std::vector<int> ordinals = Ordinals(name, found->second);
    std::vector<Device> gpus = Gpus(devices);
    // Equal counts mean the listing is already narrowed to the task, where the ordinals may still
    // be the node's: "2,3" with two listed GPUs returns both, while indexing with 2 would throw.
    if (gpus.size() == ordinals.size()) return gpus;
    std::vector<Device> chosen;
    for (int ordinal : ordinals) {
      if (ordinal >= static_cast<int>(gpus.size()))
        throw UsageError("--device scheduler: " + std::string(name) + " gives GPU " +
                         std::to_string(ordinal) + ", and the node lists " +
                         std::to_string(gpus.size()) + " GPU device(s)");
      // A repeated ordinal adds its device once: "1,1,0" over two GPUs gives the second, then the
      // first.
      if (std::none_of(chosen.begin(), chosen.end(),
                       [&](const Device& c) { return c.index == gpus[ordinal].index; }))
        chosen.push_back(gpus[ordinal]);
    }
    return chosen;
  }
  note = "--device scheduler: the scheduler gave this task no GPU; it runs on the default device";
  return SelectDevices(devices, "");
}
