/*
 * Turns a finished Comparison into its report line; the comparing itself is done by the templates
 * in the header, before these functions are called.
 */
#include "verification.hpp"

#include <iostream>
#include <sstream>

#include "environment_flag.hpp"

namespace {}  // namespace

bool VerificationRequested() { return EnvironmentFlagOn(kVerifyVariable); }

std::string VerifyLine(const Comparison& comparison, const std::string& indexText) {
  std::ostringstream line;
  // Nine significant digits are enough to tell any two different float values apart.
  line.precision(9);
  line << kVerifyTag;
  if (comparison.ok)
    line << kVerifyOkWord << " max_abs_err=" << comparison.maxAbsErr
         << " max_rel_err=" << comparison.maxRelErr;
  else
    line << kVerifyFailedWord << " " << indexText << " expected " << comparison.expected << " got "
         << comparison.got;
  return line.str();
}

void ReportVerification(const Comparison& comparison) {
  ReportVerification(comparison, "index " + std::to_string(comparison.firstIndex));
}

void ReportVerification(const Comparison& comparison, const std::string& indexText) {
  std::cout << VerifyLine(comparison, indexText) << std::endl;
}

// Index 7 with rowLength 3 gives "entry (2, 1)"; rowLength must not be 0, since it divides.
std::string MatrixEntryText(size_t index, size_t rowLength) {
  return "entry (" + std::to_string(index / rowLength) + ", " + std::to_string(index % rowLength) +
         ")";
}
