/*
 * Runs a program with fork and execve, collects both output streams through pipes and reports how
 * it ended. Arguments and environment are prepared before the fork; afterwards the parent reads to
 * the end of both pipes and only then waits for the child. The variant with a memory limit
 * rewrites the spec and takes the same path.
 */
#include "process.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <stdexcept>

extern char** environ;

namespace {

// Variables the child never inherits, so that each test states them itself
// (a batch scheduler's among them: the tests may run as a task of one).
bool IsControlledVariable(const std::string& entry) {
  // Entries are whole NAME=value strings: a prefix ending in "=" matches one variable, the others
  // a family.
  static const char* kPrefixes[] = {
      "OCL_ICD_",   "OCLBENCH_", "OCLGRIND_", "FAULTCL_", "LD_PRELOAD=",
      "AF_OPENCL_", "POCL_",     "SLURM_",    "SLURMD_",  "JOB_COMPLETION_INDEX="};
  // The test process's own kernel caches are kept (see test_main.cpp).
  static const char* kCaches[] = {"POCL_CACHE_DIR=", "OCLBENCH_I386_POCL_CACHE_DIR="};
  // Must come before the prefixes, as both cache names also begin with one of them.
  for (const char* cache : kCaches)
    if (entry.rfind(cache, 0) == 0) return false;
  for (const char* prefix : kPrefixes)
    if (entry.rfind(prefix, 0) == 0) return true;
  return false;
}

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // A variable the caller sets takes the caller's value, not the inherited one.
    if (extra.count(text.substr(0, text.find('=')))) continue;
    if (!IsControlledVariable(text)) entries.push_back(text);
  }
  // Added without the filter, so a test can set a controlled variable itself.
  for (const auto& [name, value] : extra)
    entries.push_back(std::string(name).append("=").append(value));
  return entries;
}

// The pointers lead into the given strings, which must outlive them and stay unchanged. execve
// needs the null at the end.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Watches both pipes at once: reading one to its end first could leave the child blocked on the
// other, full one.
void DrainPipes(int outFd, int errFd, ProcessResult& result) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        // End of file or a read error. poll ignores the negative descriptor from now on.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProcessResult RunProcess(const ProcessSpec& spec) {
  std::vector<std::string> argStrings = {spec.program};
  argStrings.insert(argStrings.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> envStrings = ChildEnvironment(spec.env);
  std::vector<char*> argv = PointersTo(argStrings);
  std::vector<char*> envp = PointersTo(envStrings);

  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    // _exit leaves the buffers and exit handlers copied from the test process alone.
    if (!spec.workDir.empty() && chdir(spec.workDir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held these write ends, DrainPipes would never see the end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  ProcessResult result;
  DrainPipes(outPipe[0], errPipe[0], result);
  int status = 0;
  waitpid(pid, &status, 0);
  // After a signal exitStatus keeps its -1.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    std::cerr << spec.program << " ended by " << DescribeEnding(result) << std::endl;
  }
  return result;
}

std::string DescribeEnding(const ProcessResult& result) {
  if (result.signal == 0) return "exit status " + std::to_string(result.exitStatus);
  // Gives "SEGV" without the SIG, or null for a signal it has no name for.
  const char* abbreviation = sigabbrev_np(result.signal);
  std::string name =
      abbreviation ? std::string("SIG") + abbreviation : "number " + std::to_string(result.signal);
  return "signal " + name + " (" + strsignal(result.signal) + ")";
}

ProcessResult RunWithAddressSpaceLimit(ProcessSpec spec, unsigned long long bytes) {
#if defined(__SANITIZE_ADDRESS__)
  // The option counts in MiB, hence the shift by 20: 1073741824 bytes become 1024.
  spec.env["ASAN_OPTIONS"] =
      "allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(bytes >> 20);
#else
  // The old program has to move into the arguments before prlimit replaces it: "prog x" becomes
  // "prlimit --as=N prog x".
  spec.args.insert(spec.args.begin(), {"--as=" + std::to_string(bytes), spec.program});
  spec.program = "/usr/bin/prlimit";
#endif
  return RunProcess(spec);
}
