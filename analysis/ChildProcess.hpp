#pragma once
// Runs a program as a child process, without a shell, with a time limit.
#include <string>
#include <vector>

struct ChildOutcome {
  bool started = false;   // false: the program could not be executed
  bool timedOut = false;  // killed after the time limit
  int exitStatus = -1;    // 0..255 after a normal exit, -1 otherwise
  int signal = 0;         // the signal that ended it, 0 if none
  std::string error;      // why it did not start
};

// argv[0] is looked up on PATH unless it holds a '/'. Standard output and
// error go to outputPath (created or truncated); timeoutSeconds <= 0: no limit.
ChildOutcome RunChild(const std::vector<std::string>& argv, const std::string& outputPath,
                      int timeoutSeconds);
