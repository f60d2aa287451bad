/*
 * Starts a program with its input empty and both its output streams sent to one file, then waits
 * until it ends or its time runs out. RunChild sets up the descriptors and arguments, and a failed
 * start comes back as a message in the outcome. Once the child exists, WaitWithLimit fills the
 * same ChildOutcome with how it ended.
 */
#include "ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

// The pointers borrow the strings' own storage, so strings must outlive them unchanged; the
// closing null ends the list for posix_spawnp.
std::vector<char*> PointersTo(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for pid, killing it once the limit has passed.
void WaitWithLimit(pid_t pid, int timeoutSeconds, ChildOutcome& outcome) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (true) {
    // With a limit, WNOHANG makes this return 0 at once while the child still runs, so the loop
    // can check the clock; without one it blocks.
    pid_t done = waitpid(pid, &status, timeoutSeconds > 0 ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return;
    if (timeoutSeconds > 0 && std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child and refreshes status, so signal is set below as well as timedOut.
      waitpid(pid, &status, 0);
      outcome.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
}

}  // namespace

ChildOutcome RunChild(const std::vector<std::string>& argv, const std::string& outputPath,
                      int timeoutSeconds) {
  ChildOutcome outcome;
  if (argv.empty()) {
    outcome.error = "no program given";
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open of standard output: the copy then shares that file and its offset, and
  // neither stream overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args = PointersTo(argv);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    outcome.error = argv[0] + ": " + std::strerror(error);
    return outcome;
  }
  outcome.started = true;
  WaitWithLimit(pid, timeoutSeconds, outcome);
  return outcome;
}
