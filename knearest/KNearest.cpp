// oclKNearest: the squared distances between 3n test and n training patterns
// of k features, one work-item per test pattern, on a CPU device of the second
// platform; reports the time of one launch and its read-back.
#include "KNearestInputs.hpp"
#include "KNearestRun.hpp"
#include "cli.hpp"
#include "verification.hpp"

int main(int argc, char** argv) {
  unsigned n = 0, k = 0;
  ParseCommandLine(argc, argv, &n, nullptr, &k);
  KNearestArrays arrays = CreateKNearestArrays(n, k);
  RunKNearest(n, k, arrays);
  if (VerificationRequested()) VerifyKNearest(n, k, arrays);
  // The host arrays are left to the process exit.
  return 0;
}
