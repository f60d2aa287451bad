#pragma once
// One child process: its own process group and working directory, a time
// limit, its output captured, its wall time and resource use measured.
#include <functional>
#include <string>
#include <vector>

struct ChildSpec {
  std::string program;            // path of the executable
  std::vector<std::string> args;  // arguments after the program name
  std::vector<std::string> env;   // the whole environment, "NAME=value" each
  std::string workDir;
  double timeoutSeconds = 600;
};

struct ChildResult {
  bool started = false;   // false: the executable could not be run at all
  bool timedOut = false;  // killed, with its process group, at the time limit
  int exitStatus = -1;    // 0..255 after a normal exit, -1 otherwise
  int signal = 0;         // the signal that ended it, 0 if none
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user plus system
  long long peakRssBytes = 0;
  std::string out;
  std::string err;
};

ChildResult RunChild(const ChildSpec& spec);

// On SIGINT, SIGTERM or SIGHUP, kills the running child's process group (it
// does not get the terminal's signals) before this process ends by the signal.
void ForwardInterruptsToChildren();

// The environment of this process, "NAME=value" each.
std::vector<std::string> CurrentEnvironment();

// name itself when it holds a '/', else the first executable file of that name
// in pathList's directories (':'-separated, as PATH; empty entries are
// skipped, not the working directory); empty when there is none.
std::string FindExecutable(const std::string& name, const std::string& pathList);

// A new directory $TMPDIR/prefix-XXXXXX (/tmp without TMPDIR), made by
// mkdtemp; empty when it cannot be made.
std::string MakeTempDirectory(const std::string& prefix);

// The last line of a child's output that holds more than blanks and that
// wanted accepts (every such line, without wanted).
std::string LastLine(const std::string& text,
                     const std::function<bool(const std::string&)>& wanted = nullptr);
