/*
 * Renders finished case results as a JUnit XML document and appends Markdown to the job summary.
 * The totals are counted before the tree is built, because they are attributes of the elements
 * that enclose the cases. Skipped() decides both how a case is counted and which element it gets,
 * so the totals agree with the test cases. Text from programs and the host passes through XmlText
 * on its way into the tree.
 */
#include "ci_outputs.hpp"

#include "format.hpp"
#include "records.hpp"

#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

namespace {

// XML 1.0 has no control characters but tab and the line ends; a program's
// error line may hold some (terminal colours).
std::string XmlText(std::string text) {
  // The cast matters where char is signed: bytes of a UTF-8 sequence would be negative there and
  // be replaced as control characters. A colour code ESC[31m becomes ?[31m.
  for (char& ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') ch = '?';
  return text;
}

bool Skipped(const CaseResult& c) {
  return c.status == CaseStatus::Unsupported || c.status == CaseStatus::Skipped;
}

// The sum over all samples, so a case that ran three times for 2 s reports 6 s; 0 for a case
// without samples.
double WallSeconds(const CaseResult& c) {
  double total = 0;
  for (const Sample& s : c.samples) total += s.wallSeconds;
  return total;
}

void AddCase(pugi::xml_node suite, const CaseResult& c) {
  pugi::xml_node test = suite.append_child("testcase");
  test.append_attribute("name") = XmlText(c.name).c_str();
  test.append_attribute("classname") = XmlText("oclbench." + c.row.program).c_str();
  test.append_attribute("time") = Number(WallSeconds(c), "%.3f").c_str();
  // A testcase without a child element counts as passed in JUnit.
  if (c.status == CaseStatus::Ok) return;
  std::string message = XmlText(StatusName(c.status) + (c.reason.empty() ? "" : ": " + c.reason));
  pugi::xml_node outcome = test.append_child(Skipped(c) ? "skipped" : "failure");
  outcome.append_attribute("message") = message.c_str();
  if (Skipped(c)) return;
  outcome.append_attribute("type") = StatusName(c.status);
  if (!c.errorLine.empty()) outcome.text() = XmlText(c.errorLine).c_str();
}

}  // namespace

std::string JUnitXml(const std::vector<CaseResult>& cases, const std::string& suite,
                     const std::string& timestamp, const std::string& hostName) {
  int failures = 0, skipped = 0;
  double seconds = 0;
  for (const CaseResult& c : cases) {
    if (Skipped(c))
      ++skipped;
    else if (c.status != CaseStatus::Ok)
      ++failures;
    seconds += WallSeconds(c);
  }
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node all = doc.append_child("testsuites");
  pugi::xml_node node = all.append_child("testsuite");
  // There is a single testsuite, so both levels carry the same totals. An xml_node is a handle
  // into the document, so writing through the copies in this list changes the document itself.
  for (pugi::xml_node n : {all, node}) {
    n.append_attribute("name") = XmlText(suite).c_str();
    n.append_attribute("tests") = static_cast<int>(cases.size());
    n.append_attribute("failures") = failures;
    // Each case that is neither ok nor skipped is already counted as a failure, so none is left to
    // report here.
    n.append_attribute("errors") = 0;
    n.append_attribute("skipped") = skipped;
    n.append_attribute("time") = Number(seconds, "%.3f").c_str();
  }
  node.append_attribute("timestamp") = timestamp.c_str();
  node.append_attribute("hostname") = XmlText(hostName).c_str();
  for (const CaseResult& c : cases) AddCase(node, c);
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

bool AppendStepSummary(const std::string& markdown) {
  const char* path = std::getenv("GITHUB_STEP_SUMMARY");
  if (!path || !*path) return true;
  // Appending keeps what was written to the summary before.
  std::ofstream file(path, std::ios::app);
  file << markdown;
  if (!markdown.empty() && markdown.back() != '\n') file << "\n";
  // Flushing brings a failed write to light before the stream's state is returned; otherwise it
  // could surface only when the file closes.
  file.flush();
  return static_cast<bool>(file);
}
