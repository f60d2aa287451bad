/*
 * Runs a built program in a scratch directory that the returned outcome owns, so the files it
 * wrote stay readable until the outcome is destroyed.
 */
#include "program_run.hpp"

#include <filesystem>
#include <sstream>

ProgramOutcome RunProgram(const std::string& program, const ProgramRun& run) {
  ProgramOutcome outcome;
  outcome.dir = std::make_unique<ScratchDir>();
  for (const std::string& file : run.runtimeFiles)
    std::filesystem::copy_file(BinPath(file), outcome.dir->File(file));
  ProcessSpec spec{BinPath(program), run.args, run.env, outcome.dir->path()};
  outcome.result = RunProcess(spec);
  return outcome;
}

// "a\n\nb\n" gives "a", "" and "b": the last line end adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}
