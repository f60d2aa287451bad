#pragma once
// What CI systems read of a run: JUnit XML with one test case per case, and
// the job summary that GitHub Actions shows ($GITHUB_STEP_SUMMARY).
#include <string>
#include <vector>

#include "run.hpp"

// One testsuite named suite; a case is a failure unless ok, unsupported or
// skipped (those two are skipped), with its status and reason as the message
// and its error line as the text.
std::string JUnitXml(const std::vector<CaseResult>& cases, const std::string& suite,
                     const std::string& timestamp, const std::string& hostName);

// Appends markdown to the file $GITHUB_STEP_SUMMARY names; nothing where it is
// unset or empty. False when the file cannot be written.
bool AppendStepSummary(const std::string& markdown);
