// The JUnit XML of a run's cases, parsed back, and the job summary's appends.
#include "ci_outputs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pugixml.hpp>

#include "case_results.hpp"
#include "scratch_dir.hpp"

namespace {

// The status the records spell so.
CaseStatus StatusNamed(const std::string& name) {
  // Searches by StatusName itself, so the spellings in the tests cannot drift from those in the
  // records. A new status has to be added to this list before a test can name it.
  for (CaseStatus status : {CaseStatus::Ok, CaseStatus::VerifyFailed, CaseStatus::Error,
                            CaseStatus::Timeout, CaseStatus::Skipped, CaseStatus::Unsupported})
    if (name == StatusName(status)) return status;
  // FAIL() cannot be used in a function that returns a value, so the failure is recorded and a
  // placeholder status is returned.
  ADD_FAILURE() << "no status " << name;
  return CaseStatus::Error;
}

CaseResult WithStatus(const std::string& status, const std::string& reason,
                      const std::string& errorLine) {
  // The length of the status serves as the argument, giving each case in the test below its own
  // name: "ok" becomes -n 2, "timeout" -n 7. The two samples have wall times of 1 and 2 seconds.
  CaseResult c = OkCase("oclNBody", "-n " + std::to_string(status.size()), {0.1, 0.2});
  c.status = StatusNamed(status);
  c.reason = reason;
  c.errorLine = errorLine;
  return c;
}

TEST(JUnitXml, OneTestCasePerCaseWithItsOutcome) {
  struct Row {
    std::string status, reason, errorLine;
    const char* element;  // none for a passed case
    std::string message, text;
  };
  // Failed verification, errors and timeouts become failure elements, an unsupported case becomes
  // a skipped one, and a passed case has no child. The message joins status and reason, and the
  // error line goes into the element's text. XML 1.0 does not allow the escape character \x1b, so
  // it must arrive as "?".
  const std::vector<Row> rows = {
      {"ok", "", "", nullptr, "", ""},
      {"verify_failed", "$Verify FAILED 3 expected 1 got 2", "", "failure",
       "verify_failed: $Verify FAILED 3 expected 1 got 2", ""},
      {"error", "repetition 1: exit status 255", "Error: Failure clFinish: -5\x1b[0m", "failure",
       "error: repetition 1: exit status 255", "Error: Failure clFinish: -5?[0m"},
      {"timeout", "repetition 2: timed out after 1 s", "", "failure",
       "timeout: repetition 2: timed out after 1 s", ""},
      {"unsupported", "needs double precision", "", "skipped",
       "unsupported: needs double precision", ""},
  };
  std::vector<CaseResult> cases;
  for (const Row& row : rows) cases.push_back(WithStatus(row.status, row.reason, row.errorLine));
  pugi::xml_document doc;
  // Parsing has to succeed before anything else is worth checking; a stray control character or an
  // unescaped one would spoil the document.
  ASSERT_TRUE(
      doc.load_string(JUnitXml(cases, "oclbench run", "2026-12-25T05:00:00Z", "ci-1").c_str()));
  pugi::xml_node suite = doc.child("testsuites").child("testsuite");
  EXPECT_STREQ(suite.attribute("tests").value(), "5");
  // Three failures: verify_failed, error and timeout. The unsupported case is counted under
  // skipped only.
  EXPECT_STREQ(suite.attribute("failures").value(), "3");
  EXPECT_STREQ(suite.attribute("skipped").value(), "1");
  EXPECT_STREQ(suite.attribute("hostname").value(), "ci-1");
  std::size_t index = 0;
  for (pugi::xml_node test : suite.children("testcase")) {
    // Stops before rows is read out of range if the XML holds more test cases than were put in.
    ASSERT_LT(index, rows.size());
    const Row& row = rows[index];
    SCOPED_TRACE(row.status);
    EXPECT_EQ(test.attribute("name").value(), cases[index].name);
    EXPECT_STREQ(test.attribute("classname").value(), "oclbench.oclNBody");
    EXPECT_STREQ(test.attribute("time").value(), "3.000");  // wall seconds 1 + 2
    pugi::xml_node outcome = test.first_child();
    if (!row.element) {
      EXPECT_TRUE(outcome.empty());
    } else {
      // pugixml returns empty strings for a missing node, so an absent element fails these
      // comparisons instead of crashing.
      EXPECT_STREQ(outcome.name(), row.element);
      EXPECT_EQ(outcome.attribute("message").value(), row.message);
      EXPECT_EQ(outcome.text().get(), row.text);
    }
    ++index;
  }
  // Catches missing test cases, which the loop alone would pass over.
  EXPECT_EQ(index, rows.size());
}

TEST(StepSummary, AppendsWhereTheVariableNamesAFile) {
  ScratchDir dir;
  std::string path = dir.File("summary.md");
  // A GitHub Actions job sets this variable itself, so it is cleared first. Without it there is
  // nothing to append to, which counts as success.
  unsetenv("GITHUB_STEP_SUMMARY");
  EXPECT_TRUE(AppendStepSummary("| a |\n"));
  EXPECT_FALSE(FileExists(path));
  setenv("GITHUB_STEP_SUMMARY", path.c_str(), 1);
  EXPECT_TRUE(AppendStepSummary("## first\n"));
  EXPECT_TRUE(AppendStepSummary("## second"));
  // The second text had no newline at its end, so one was added; the first already had one and got
  // no second. Both are there, so the file is appended to and not overwritten.
  EXPECT_EQ(ReadFile(path), "## first\n## second\n");
  // The directory does not exist, so the file cannot be opened and the call must report false.
  setenv("GITHUB_STEP_SUMMARY", dir.File("missing/summary.md").c_str(), 1);
  EXPECT_FALSE(AppendStepSummary("## lost\n"));
  // The environment belongs to the whole process, so later tests must not inherit a path in this
  // scratch directory.
  unsetenv("GITHUB_STEP_SUMMARY");
}

}  // namespace
