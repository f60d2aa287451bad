#pragma once
// Runs one of the built programs in a fresh working directory.
#include <memory>
#include <string>
#include <vector>

#include "process.hpp"
#include "scratch_dir.hpp"
#include "test_env.hpp"

struct ProgramRun {
  std::vector<std::string> args;
  Environment env = PlatformEnv(Platforms::OclgrindAndPocl);
  // Files copied from bin/ into the working directory before the run.
  std::vector<std::string> runtimeFiles = {};
};

struct ProgramOutcome {
  ProcessResult result;
  std::unique_ptr<ScratchDir> dir;  // the working directory, kept for its files
  std::string File(const std::string& name) const { return ReadFile(dir->File(name)); }
};

ProgramOutcome RunProgram(const std::string& program, const ProgramRun& run);

// The output's lines, each without its line end.
std::vector<std::string> Lines(const std::string& text);
