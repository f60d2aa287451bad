#pragma once
// The optional check of a program's result against a host computation of the
// same thing, asked for with OCLBENCH_VERIFY=1, and its "$Verify " line.
// Free of OpenCL, so that every program links it.
#include <cmath>
#include <cstddef>
#include <string>

#include "harness_protocol.hpp"

// True when OCLBENCH_VERIFY is exactly "1"; any other value or none leaves it off.
bool VerificationRequested();

// The outcome of a comparison. Errors are measured against the magnitude of
// the reference (its largest absolute value), so that values near zero in a
// sum of cancelling terms do not count as large relative errors; against an
// all-zero reference the absolute error counts.
struct Comparison {
  double maxAbsErr = 0;
  double maxRelErr = 0;
  bool ok = true;
  // The first entry whose error passes the tolerance, or that is not a number.
  size_t firstIndex = 0;
  double expected = 0;
  double got = 0;
};

// Compares count entries: entry i of got against entry i of expected, each
// read through the callables; a failure when the error exceeds
// relTolerance times the reference's magnitude. A sum whose terms are larger
// than its value passes their size as magnitudeFloor.
template <typename Expected, typename Got>
Comparison CompareEntries(size_t count, Expected expectedAt, Got gotAt, double relTolerance,
                          double magnitudeFloor = 0) {
  double magnitude = magnitudeFloor;
  for (size_t i = 0; i < count; ++i) magnitude = std::fmax(magnitude, std::fabs(expectedAt(i)));
  Comparison result;
  for (size_t i = 0; i < count; ++i) {
    double expected = expectedAt(i), got = gotAt(i);
    double error = std::fabs(got - expected);
    double relative = magnitude > 0 ? error / magnitude : error;
    if (!std::isnan(error)) {
      result.maxAbsErr = std::fmax(result.maxAbsErr, error);
      result.maxRelErr = std::fmax(result.maxRelErr, relative);
    }
    if (result.ok && !(relative <= relTolerance)) {
      result.ok = false;
      result.firstIndex = i;
      result.expected = expected;
      result.got = got;
    }
  }
  return result;
}

// The same over two arrays of count entries.
template <typename Expected, typename Got>
Comparison CompareArrays(const Expected* expected, const Got* got, size_t count,
                         double relTolerance) {
  return CompareEntries(
      count, [expected](size_t i) { return static_cast<double>(expected[i]); },
      [got](size_t i) { return static_cast<double>(got[i]); }, relTolerance);
}

// "$Verify ok max_abs_err=<e> max_rel_err=<e>" or
// "$Verify FAILED index <i> expected <e> got <g>"; what names the index in the
// failure text (for example "index" or "entry (row, column)").
std::string VerifyLine(const Comparison& comparison, const std::string& indexText);

// Writes VerifyLine with the index of the first failure as its number.
void ReportVerification(const Comparison& comparison);
// The same with the caller's text for the index of the first failure.
void ReportVerification(const Comparison& comparison, const std::string& indexText);

// "entry (<row>, <column>)" of entry index in a matrix of rows of rowLength.
std::string MatrixEntryText(size_t index, size_t rowLength);
