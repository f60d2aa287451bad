#pragma once
// Runs a program as a child process and collects what it wrote.
#include <map>
#include <string>
#include <vector>

struct ProcessResult {
  int exitStatus = -1;  // 0..255 after a normal exit, -1 otherwise
  int signal = 0;       // the signal that ended the process, 0 if none
  std::string out;      // standard output
  std::string err;      // standard error
};

struct ProcessSpec {
  std::string program;
  std::vector<std::string> args;
  // Set in the child on top of the test's own environment, less the variables
  // that choose OpenCL platforms or inject faults (see process.cpp).
  std::map<std::string, std::string> env;
  std::string workDir;  // empty: the test's own working directory
};

// Runs spec to its end. A child that dies of a signal is also reported on the
// test's standard error with the signal's name ("... ended by signal SIGSEGV
// (Segmentation fault)"), so that a test failing on its status says why.
ProcessResult RunProcess(const ProcessSpec& spec);
// "exit status <n>", or "signal SIG<NAME> (<description>)".
std::string DescribeEnding(const ProcessResult& result);
// Runs spec with the child's address space limited to bytes, so that a large
// host allocation fails. AddressSanitizer reserves more address space than any
// such limit leaves, so under it its own cap on one allocation stands in.
ProcessResult RunWithAddressSpaceLimit(ProcessSpec spec, unsigned long long bytes);
