#pragma once
// oclbench run as a child process, and its JSON files read back.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program_run.hpp"
#include "test_env.hpp"

inline ProcessResult Oclbench(const std::vector<std::string>& args,
                              Platforms platforms = Platforms::PoclOnly,
                              const Environment& more = {}) {
  return RunProcess({BinPath("oclbench"), args, Merge(PlatformEnv(platforms), more), ""});
}

// A quick run into dir of the programs filter matches, oclNBody at -n 256: two
// repetitions after one warm-up, without the result check unless verify; more
// options after.
inline std::vector<std::string> SmallRun(const std::string& filter, const std::string& dir,
                                         const std::vector<std::string>& more = {},
                                         bool verify = false) {
  std::vector<std::string> args = {
      "run",      "--filter", filter,     "--args", "oclNBody=-n 256", "--repetitions", "2",
      "--warmup", "1",        "--output", dir};
  if (!verify) args.push_back("--no-verify");
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

inline nlohmann::json ReadJson(const std::string& path) {
  return nlohmann::json::parse(ReadFile(path));
}
