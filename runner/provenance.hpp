#pragma once
// The context of a run: what was built, on what machine, with which OpenCL
// devices, how it was started.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devices.hpp"

struct RunInvocation {
  std::string executable;  // its path
  std::vector<std::string> commandLine;
  std::string startTimeUtc;  // ISO 8601, "Z"
  std::map<std::string, std::string> userContext;
};

std::string HostName();
// ISO 8601 in UTC, "2026-12-22T05:01:02Z".
std::string UtcTimestamp();

// The layout version of Google Benchmark's JSON output that results.json
// follows, as Google Benchmark's reporter writes it (json_schema_version).
constexpr int kGoogleBenchmarkJsonSchema = 1;
// The version of this suite's own fields (context.oclbench.format).
constexpr int kResultsFormat = 1;

// The "context" object of results.json.
nlohmann::json RunContext(const RunInvocation& invocation, const std::vector<Device>& devices);
