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

inline nlohmann::json ReadJson(const std::string& path) {
  return nlohmann::json::parse(ReadFile(path));
}
