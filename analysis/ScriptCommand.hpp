#pragma once
// Runs one of the suite's Python scripts (compare, plot), which CMake copies
// into bin/ beside the executable.
#include <string>
#include <vector>

// The interpreter that has Debian's matplotlib, numpy and scipy.
inline constexpr const char* kPython = "/usr/bin/python3";

// Runs script (a file name in the executable's directory) with args and
// returns its exit status; 2 with a message on standard error when it cannot
// run. No shell is involved.
int RunScriptCommand(const std::string& script, const std::vector<std::string>& args);

// The same with the script looked up in directory.
int RunScriptIn(const std::string& directory, const std::string& script,
                const std::vector<std::string>& args);

// The directory of the running executable (from /proc/self/exe).
std::string ExecutableDirectory();
