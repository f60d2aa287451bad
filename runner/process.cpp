/*
 * Runs one child at a time and returns its output, end and resource use. RunChild makes two pipes
 * and forks; the child side redirects itself and executes the program, while the parent drains
 * both pipes under the deadline and then reaps the child. The child leads its own process group,
 * which lets the time limit and the interrupt handler kill its descendants with it. The handler
 * finds that group through a global, so RunChild must not run on two threads at once.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The group to kill on an interrupt, 0 when no child runs. The type is one a signal handler may
// read.
volatile sig_atomic_t runningGroup = 0;

void KillGroupAndDie(int signalNumber) {
  // The guard matters: kill with 0 would hit this process's own group.
  if (runningGroup > 0) kill(-runningGroup, SIGKILL);
  // With the default action restored, raising the signal again ends this process by it, so its
  // parent sees the true cause.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// The pointers borrow from texts, which must outlive them unchanged. The closing null is the end
// mark execve needs.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: its own group (so that a time-out kills everything it
// started), the pipes as stdout and stderr, then the program.
[[noreturn]] void ExecChild(const ChildSpec& spec, int outFd, int errFd) {
  setpgid(0, 0);
  // The copies made by dup2 lack close-on-exec, so they survive execve while the original pipe
  // ends close.
  dup2(outFd, STDOUT_FILENO);
  dup2(errFd, STDERR_FILENO);
  // A program that reads standard input gets end of file at once instead of waiting for the
  // terminal.
  int devNull = open("/dev/null", O_RDONLY);
  if (devNull >= 0) dup2(devNull, STDIN_FILENO);
  // The directory changes before execve, so a relative program path is resolved from workDir.
  if (!spec.workDir.empty() && chdir(spec.workDir.c_str()) != 0) _exit(127);
  std::vector<std::string> argv = {spec.program};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  execve(spec.program.c_str(), Pointers(argv).data(), Pointers(spec.env).data());
  // Reached when execve fails. _exit skips the parent's exit handlers and buffered output, which
  // fork copied. Status 127 without output is how RunChild recognises this case.
  _exit(127);
}

// Reads both pipes until they close; kills the group once the deadline passes.
void Drain(pid_t pid, int outFd, int errFd, Clock::time_point deadline, ChildResult& result) {
  // Both pipes are polled together: draining one first could leave the child blocked on the other
  // once it filled. A pipe ends when its last writer closes it, so descendants that inherited it
  // count too.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    // After the kill there is no deadline left, so poll waits until the pipes close.
    int waitMs = -1;
    if (!result.timedOut) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      waitMs = static_cast<int>(std::max<long long>(0, left.count()));
    }
    int ready = poll(fds, 2, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    // The clock is checked as well because a child that keeps writing would never let poll return
    // 0.
    if (ready == 0 || (!result.timedOut && Clock::now() >= deadline)) {
      if (!result.timedOut) {
        result.timedOut = true;
        kill(-pid, SIGKILL);
      }
      // When data is ready it is still read, so output from before the kill is kept.
      if (ready == 0) continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the closed pipe is not reported again.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

ChildResult RunChild(const ChildSpec& spec) {
  ChildResult result;
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the pipe ends out of the program; a stray write end there would delay end
  // of file.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) ExecChild(spec, outPipe[1], errPipe[1]);
  // The parent must give up its write ends, or Drain would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  setpgid(pid, pid);  // also here, so that a kill never misses the group
  runningGroup = pid;
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(spec.timeoutSeconds));
  // Draining comes before waiting: a child blocked on a full pipe could not exit.
  Drain(pid, outPipe[0], errPipe[0], deadline, result);
  int status = 0;
  rusage usage{};
  // wait4 returns this child's own usage, including descendants it waited for, not a total over
  // earlier children.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  runningGroup = 0;
  result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  // Linux reports the peak in KiB: 2048 becomes 2097152 bytes.
  result.peakRssBytes = static_cast<long long>(usage.ru_maxrss) * 1024;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // A program that itself exits with 127 and prints nothing is counted as not started too.
  result.started = !(result.exitStatus == 127 && result.out.empty() && result.err.empty());
  return result;
}

void ForwardInterruptsToChildren() {
  // execve resets caught signals to their default, so the program does not inherit the handler.
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, KillGroupAndDie);
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
  return env;
}

std::string FindExecutable(const std::string& name, const std::string& pathList) {
  // A name with a slash is returned unchecked; a bad path shows up when the child is run.
  if (name.find('/') != std::string::npos) return name;
  if (name.empty()) return "";
  std::size_t start = 0;
  // For "/bin:/usr/bin", 13 characters long, entries start at 0 and 5; the last sets start to 14
  // and ends the loop.
  while (start <= pathList.size()) {
    std::size_t end = pathList.find(':', start);
    if (end == std::string::npos) end = pathList.size();
    std::string dir = pathList.substr(start, end - start);
    std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string MakeTempDirectory(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's in place, so
  // pattern then holds the real path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : "";
}

std::string LastLine(const std::string& text,
                     const std::function<bool(const std::string&)>& wanted) {
  std::istringstream lines(text);
  std::string line, last;
  while (std::getline(lines, line))
    if (line.find_first_not_of(" \t\r") != std::string::npos && (!wanted || wanted(line)))
      last = line;
  return last;
}
