/*
 * Supplies the expected opening lines of a report, expands the "@" shorthand into them and
 * recognises time lines by their form.
 */
#include "start_lines.hpp"

#include <regex>

#include "cl_test_device.hpp"

const std::string& PoclDeviceName() {
  // The device is opened on the first call only, and later calls return the same string.
  static const std::string name = TestDevice().DeviceName();
  return name;
}

std::vector<std::string> StartLines(const std::string& device) {
  return {"$numDEV 1", "$Devicename " + device};
}

std::vector<std::string> ExpandStartLines(const std::vector<std::string>& out,
                                          const std::string& device) {
  std::vector<std::string> lines;
  for (const std::string& line : out) {
    if (line != "@") {
      lines.push_back(line);
      continue;
    }
    for (const std::string& start : StartLines(device)) lines.push_back(start);
  }
  return lines;
}

bool IsTimeLine(const std::string& line) {
  // The whole line must match: "$Time 1.5e-05" passes, "$Time 1e+10" does not.
  return std::regex_match(line, std::regex(R"(\$Time [0-9.]+(e-[0-9]+)?)"));
}
