#pragma once
// Where the tests find the built programs, the generated OpenCL vendor
// directories and the fault-injection library, and the environments that
// choose platforms, turn on Oclgrind's checks or inject a fault.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

using Environment = std::map<std::string, std::string>;

// Vendor directories for OCL_ICD_VENDORS. With both, the loader puts Oclgrind
// (it reports a GPU device) first: platform 0 is Oclgrind, platform 1 PoCL.
enum class Platforms { OclgrindAndPocl, PoclOnly, OclgrindOnly, None };

std::string VendorsDir(Platforms platforms);
// A file of the build's bin/ directory (a program or a run-time file).
std::string BinPath(const std::string& name);
std::string FaultLibraryPath();

Environment PlatformEnv(Platforms platforms);
// Oclgrind's API and data-race checks (its bounds checks are always on).
Environment OclgrindChecksEnv();

// Makes the call-th call (from 1) of an OpenCL function fail with status.
struct Fault {
  std::string function;
  int call = 1;
  int status = -5;
};
Environment FaultEnv(const Fault& fault);
// Lets the read-th clEnqueueReadBuffer succeed, then overwrites values of
// valueBytes bytes each of its host data with 0x7f bytes at the place named
// (first, middle, last or every:K; see faultcl.cpp).
Environment CorruptReadEnv(int read, int valueBytes, const std::string& at);
// The places of CorruptReadEnv that the result checks are tested with, and
// the first index each corrupts in a result of values entries.
struct CorruptionPlace {
  const char* title;
  const char* at;
  size_t (*firstCorrupted)(size_t values);
};
extern const std::vector<CorruptionPlace> kCorruptionPlaces;
// Makes every program build fail for real: the source gets an #error line.
Environment BrokenBuildEnv();
// Makes every clBuildProgram call append its options and a line end to path.
Environment BuildOptionsLogEnv(const std::string& path);

Environment Merge(Environment base, const Environment& more);
