#pragma once
// The lines that every generated-kernel program starts its report with, as
// the end-to-end tests expect them.
#include <string>
#include <vector>

// The name of the device that PoCL lists first (the tests' own platform).
const std::string& PoclDeviceName();
// "$numDEV 1" and "$Devicename <device>".
std::vector<std::string> StartLines(const std::string& device);
// The lines of out, each "@" replaced by the start lines of device.
std::vector<std::string> ExpandStartLines(const std::vector<std::string>& out,
                                          const std::string& device);
// A "$Time " line with a number of seconds.
bool IsTimeLine(const std::string& line);
