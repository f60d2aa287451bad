#pragma once
// Finished cases made up for the record and ceiling tests: repetition r took
// seconds[r] by the program's timer and 1 + r seconds of wall time, r-th in
// the run's order, started at 06:00:0r.
#include <string>
#include <vector>

#include "cases.hpp"
#include "run.hpp"

inline CaseResult OkCase(const std::string& program, const std::string& arguments,
                         std::vector<double> seconds, const std::string& deviceKey = "dev") {
  CaseResult c;
  c.row = {program, program, arguments, DeviceHandoff::PlatformAndType, {}, {}};
  c.device.key = deviceKey;
  c.name = CaseName(c.row, deviceKey);
  c.status = CaseStatus::Ok;
  for (std::size_t r = 0; r < seconds.size(); ++r) {
    int at = static_cast<int>(r);
    c.samples.push_back({at, seconds[r], 1.0 + at, 0.5, std::nullopt, 1024, at,
                         "2026-12-25T06:00:0" + std::to_string(at) + ".000Z"});
  }
  return c;
}

inline CaseResult FailedCase(const std::string& program) {
  CaseResult c = OkCase(program, "", {});
  c.status = CaseStatus::Error;
  c.reason = "repetition 1: exit status 255";
  c.errorLine = "Error: Failure clBuildProgram: -11";
  return c;
}
