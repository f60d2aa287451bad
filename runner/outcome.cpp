/*
 * Judges a finished child by its end and its captured text. ReadOutcome weighs how the process
 * ended before what it printed, so a time line does not rescue a run that crashed, and it attaches
 * an error line to each run that is not ok. ReadVerification looks at the output alone, so a
 * caller must consult ReadOutcome for how the process ended.
 */
#include "outcome.hpp"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cases.hpp"
#include "devices.hpp"
#include "harness_protocol.hpp"

namespace {

// What PoCL and Oclgrind write of their own on standard error (warnings,
// debug lines), which says nothing of why the program failed.
bool IsRuntimeNoise(const std::string& line) {
  std::string lower = Lower(line);
  // "pocl" counts anywhere in the line, "oclgrind" just at its start; both in either case.
  return lower.find("pocl") != std::string::npos || lower.rfind("oclgrind", 0) == 0;
}

std::optional<double> Field(const std::string& line, const std::string& name) {
  // The leading space keeps a name from matching the tail of a longer one. The 2 added below skips
  // that space and the '='.
  auto at = line.find(" " + name + "=");
  if (at == std::string::npos) return std::nullopt;
  const char* start = line.c_str() + at + name.size() + 2;
  char* end = nullptr;
  double value = std::strtod(start, &end);
  // strtod leaves end at start when it read no number, which tells a missing value from a real 0.
  if (end == start) return std::nullopt;
  return value;
}

std::string Seconds(double seconds) {
  // A stream prints 600 as "600", where std::to_string would give "600.000000".
  std::ostringstream text;
  text << seconds;
  return text.str();
}

}  // namespace

const char* StatusName(CaseStatus status) {
  // Without a default label a compiler can warn when a new status has no name here.
  switch (status) {
    case CaseStatus::Ok: return "ok";
    case CaseStatus::VerifyFailed: return "verify_failed";
    case CaseStatus::Error: return "error";
    case CaseStatus::Timeout: return "timeout";
    case CaseStatus::Skipped: return "skipped";
    case CaseStatus::Unsupported: return "unsupported";
  }
  return "error";
}

bool IsFailure(CaseStatus status) {
  return status != CaseStatus::Ok && status != CaseStatus::Unsupported;
}

std::string LastErrorLine(const std::string& out, const std::string& err) {
  // The match is case-sensitive and at the start of the line, so "error:" or an indented "Error"
  // does not count.
  std::string error =
      LastLine(out, [](const std::string& line) { return line.rfind("Error", 0) == 0; });
  if (error.empty())
    error = LastLine(err, [](const std::string& line) { return !IsRuntimeNoise(line); });
  return error.empty() ? LastLine(out) : error;
}

RunOutcome ReadOutcome(const ChildResult& child, const std::vector<std::string>& timePrefixes,
                       double timeoutSeconds) {
  RunOutcome outcome;
  outcome.status = CaseStatus::Error;
  // Tested first, because a child killed at the limit also carries a signal and would be reported
  // as ended by signal 9.
  if (child.timedOut) {
    outcome.status = CaseStatus::Timeout;
    outcome.reason = "killed after the time limit of " + Seconds(timeoutSeconds) + " s";
    outcome.errorLine = LastErrorLine(child.out, child.err);
    return outcome;
  }
  std::optional<double> seconds = FindSeconds(child.out, timePrefixes);
  // From the most basic cause to the least: a child that never ran has no meaningful exit status,
  // and a missing time line matters just after a normal exit with 0.
  if (!child.started)
    outcome.reason = "could not be started";
  else if (child.signal != 0)
    outcome.reason =
        "ended by signal " + std::to_string(child.signal) + " (" + strsignal(child.signal) + ")";
  else if (child.exitStatus != 0)
    outcome.reason = "exit status " + std::to_string(child.exitStatus);
  else if (!seconds)
    outcome.reason = "no time line";
  // An empty reason is what marks success from here on; a new failure case must set one.
  if (!outcome.reason.empty()) {
    outcome.errorLine = LastErrorLine(child.out, child.err);
    return outcome;
  }
  outcome.status = CaseStatus::Ok;
  outcome.programSeconds = *seconds;
  // The kernel time is optional: its absence leaves the run ok.
  outcome.kernelSeconds = FindSeconds(child.out, {kKernelTimeTag});
  return outcome;
}

Verification ReadVerification(const std::string& out) {
  Verification v;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // The first verification line decides; later ones are not read.
    if (line.rfind(kVerifyTag + std::string(kVerifyOkWord), 0) == 0) {
      v.status = "ok";
      // A missing or unreadable error figure stays empty and does not undo the ok.
      v.maxAbsErr = Field(line, "max_abs_err");
      v.maxRelErr = Field(line, "max_rel_err");
      return v;
    }
    if (line.rfind(kVerifyTag + std::string(kVerifyFailedWord), 0) == 0) {
      v.status = "failed";
      v.message = line;
      return v;
    }
  }
  // Silence counts as failure, so a program that stops before its check cannot pass as verified.
  v.status = "failed";
  v.message = "no $Verify line";
  return v;
}
