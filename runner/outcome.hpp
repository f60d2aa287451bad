#pragma once
// What one child run's output and end say: its time lines, its verification
// line, its last error line.
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

// How a case (or one run of it) ended.
enum class CaseStatus {
  Ok,
  VerifyFailed,  // the verification run printed $Verify FAILED or no $Verify line
  Error,         // a non-zero exit, a signal or no time line
  Timeout,
  Skipped,      // its working directory could not be made
  Unsupported,  // the device cannot run it (needs.hpp): not run, and no failure of the run
};
// As the records spell it: ok, verify_failed, error, timeout, skipped, unsupported.
const char* StatusName(CaseStatus status);
// Whether the status fails the run: anything but ok and unsupported.
bool IsFailure(CaseStatus status);

struct RunOutcome {
  CaseStatus status = CaseStatus::Error;  // Ok, Error or Timeout
  std::string reason;                     // why it is not ok
  std::string errorLine;
  double programSeconds = 0;
  std::optional<double> kernelSeconds;
};

RunOutcome ReadOutcome(const ChildResult& child, const std::vector<std::string>& timePrefixes,
                       double timeoutSeconds);

struct Verification {
  std::string status = "not_run";  // ok, failed, not_run (--no-verify or the case failed)
  std::optional<double> maxAbsErr;
  std::optional<double> maxRelErr;
  std::string message;  // the $Verify FAILED line, or why there is none
};

// The outcome of a run with OCLBENCH_VERIFY=1.
Verification ReadVerification(const std::string& out);

// The program's own error line: the last line of out that starts "Error", else
// the last non-empty line of err that is not PoCL's or Oclgrind's own, else the
// last non-empty line of out.
std::string LastErrorLine(const std::string& out, const std::string& err);
