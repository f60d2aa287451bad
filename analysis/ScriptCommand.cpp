/*
 * Runs a Python script as a child process and passes its exit status on to the caller.
 * RunScriptCommand looks in the executable's own directory, while RunScriptIn takes the directory
 * as given, checks the script, forks and waits. Refusals go through Refuse, which prints the
 * reason and yields 2.
 */
#include "ScriptCommand.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace {

int Refuse(const std::string& message) {
  std::cerr << "oclbench: " << message << std::endl;
  return 2;
}

}  // namespace

std::string ExecutableDirectory() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

int RunScriptIn(const std::string& directory, const std::string& script,
                const std::vector<std::string>& args) {
  if (script.empty() || script.find('/') != std::string::npos)
    return Refuse("not a script name: " + script);
  const std::string path = directory + "/" + script;
  // Reading is enough, since the interpreter opens the script; it needs no execute permission.
  if (access(path.c_str(), R_OK) != 0) return Refuse("missing script " + path);
  std::vector<std::string> argv = {kPython, path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // These point into argv's strings, so argv must not change from here until execv.
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  // The script writes to the same terminal: what is buffered goes first.
  std::cout.flush();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return Refuse("cannot start " + path);
  if (pid == 0) {
    execv(kPython, pointers.data());
    // Reached only if execv failed. _exit skips the parent's exit handlers and stream buffers,
    // which the child has copies of.
    _exit(127);
  }
  int status = 0;
  // A signal handler can interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return Refuse("lost the script " + path);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    return Refuse(std::string("cannot run ") + kPython);
  // An exit status of 3 is returned as 3; a script ended by a signal gives 2.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

int RunScriptCommand(const std::string& script, const std::vector<std::string>& args) {
  return RunScriptIn(ExecutableDirectory(), script, args);
}
