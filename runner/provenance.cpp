/*
 * Gathers what is needed to interpret or repeat a run: build, system, CPU, OpenCL loader, devices
 * and invocation. RunContext assembles it as JSON, with this program's own fields nested under
 * "oclbench" and the outer keys laid out as in Google Benchmark's context. Most facts that cannot
 * be found become "unknown", an empty string or 0, so a sparse system still yields a record.
 */
#include "provenance.hpp"

// ocl-icd's loader query is reached through the 1.1 way of finding extension calls.
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS

#include <CL/cl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "git_info.hpp"

#ifndef OCLBENCH_VERSION
// These values are meant to come from the build's definitions; the fallbacks keep the code
// compiling without them.
#define OCLBENCH_VERSION "unknown"
#endif
#ifndef OCLBENCH_COMPILER
#define OCLBENCH_COMPILER "unknown"
#endif
#ifndef OCLBENCH_COMPILER_FLAGS
#define OCLBENCH_COMPILER_FLAGS ""
#endif
#ifndef OCLBENCH_BUILD_TYPE
#define OCLBENCH_BUILD_TYPE "unknown"
#endif

namespace {

// The value after "key" and a ':' or '=' on the first line of path that starts with key.
std::string FileField(const std::string& path, const std::string& key) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    // The key matches as a prefix, so it must be long enough to tell fields apart: "model" would
    // also match "model name".
    if (line.compare(0, key.size(), key) != 0) continue;
    // The search starts after the key, so PRETTY_NAME="Some OS" gives Some OS, and the tab before
    // the colon in /proc/cpuinfo is skipped.
    auto separator = line.find_first_of(":=", key.size());
    if (separator == std::string::npos) continue;
    std::string value = line.substr(separator + 1);
    // Removes leading blanks and the opening quote; a value of nothing else becomes empty.
    value.erase(0, value.find_first_not_of(" \t\""));
    while (!value.empty() && (value.back() == '"' || value.back() == ' ')) value.pop_back();
    return value;
  }
  return "";
}

std::string KernelText() {
  utsname name{};
  if (uname(&name) != 0) return "";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

// ocl-icd answers its own query for its name and version.
std::string IcdLoader() {
  using LoaderInfo = cl_int (*)(cl_uint, size_t, void*, size_t*);
  // The function is looked up by name at run time because it belongs to ocl-icd; under another
  // loader the lookup gives null and the result is "unknown".
  void* address = clGetExtensionFunctionAddress("clGetICDLoaderInfoOCLICD");
  if (!address) return "unknown";
  auto query = reinterpret_cast<LoaderInfo>(address);
  auto text = [&](cl_uint what) {
    char value[256] = {};
    // The size passed is one short of the zeroed buffer, so the text stays terminated whatever the
    // query writes.
    if (query(what, sizeof value - 1, value, nullptr) != CL_SUCCESS) return std::string();
    return std::string(value);
  };
  constexpr cl_uint kVersion = 2, kName = 3;  // CL_ICDL_VERSION, CL_ICDL_NAME
  return text(kName) + " " + text(kVersion);
}

bool CpuScalingEnabled() {
  std::ifstream file("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
  std::string line;
  // Judged by cpu0 alone: a governor other than "performance" counts as scaling, and a system
  // without the file reports false.
  return std::getline(file, line) && line != "performance";
}

}  // namespace

std::string HostName() {
  char name[256] = {};
  // gethostname may leave a truncated name unterminated; the last zero byte, kept out of its
  // reach, ends it.
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

std::string UtcTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills a local structure, where gmtime would share a static one between callers.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

nlohmann::json RunContext(const RunInvocation& invocation, const std::vector<Device>& devices) {
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // Widened before the multiplication, so the product does not overflow where long has 32 bits.
  long long memory = static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  // atof gives 0 for empty text, so a /proc/cpuinfo without "cpu MHz" reports 0.
  double mhz = std::atof(FileField("/proc/cpuinfo", "cpu MHz").c_str());
  const char* vendors = std::getenv("OCL_ICD_VENDORS");
  // Created as an array so that no devices gives [] and not null.
  nlohmann::json deviceList = nlohmann::json::array();
  for (const Device& d : devices) deviceList.push_back(DeviceJson(d));
  nlohmann::json own = {{"format", kResultsFormat},
                        {"version", OCLBENCH_VERSION},
                        {"git_commit", OCLBENCH_GIT_COMMIT},
                        {"git_dirty", OCLBENCH_GIT_DIRTY != 0},
                        {"compiler", OCLBENCH_COMPILER},
                        {"compiler_flags", OCLBENCH_COMPILER_FLAGS},
                        {"build_type", OCLBENCH_BUILD_TYPE},
                        {"os", FileField("/etc/os-release", "PRETTY_NAME")},
                        {"kernel", KernelText()},
                        {"cpu_model", FileField("/proc/cpuinfo", "model name")},
                        {"cpu_count", cpus},
                        {"memory_bytes", memory},
                        {"icd_loader", IcdLoader()},
                        {"ocl_icd_vendors", vendors ? vendors : ""},
                        {"command_line", invocation.commandLine},
                        {"start_time_utc", invocation.startTimeUtc},
                        {"user_context", invocation.userContext},
                        {"devices", deviceList}};
  // Anything but exactly "Debug" is recorded as "release" in the outer field, "unknown" included;
  // the real build type is kept in own.
  std::string buildType = OCLBENCH_BUILD_TYPE;
  // The cast to long below drops the fraction: 2394.454 MHz is written as 2394.
  return {{"date", invocation.startTimeUtc},
          {"host_name", HostName()},
          {"executable", invocation.executable},
          {"num_cpus", cpus},
          {"mhz_per_cpu", static_cast<long>(mhz)},
          {"cpu_scaling_enabled", CpuScalingEnabled()},
          {"caches", nlohmann::json::array()},
          {"library_build_type", buildType == "Debug" ? "debug" : "release"},
          {"json_schema_version", kGoogleBenchmarkJsonSchema},
          {"oclbench", own}};
}
