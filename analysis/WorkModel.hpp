#pragma once
// What one timed run of a program does (floating-point operations, the bytes
// it must move at least) and what follows from its time and the device's peaks.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Peaks.hpp"

struct Work {
  double flops = 0;
  double bytes = 0;
  bool doublePrecision = false;  // its arithmetic is in double precision
};

// program: the suite's name of the case; parameters: option letter -> value.
// Nothing for an unknown program, a missing or non-positive parameter.
std::optional<Work> WorkFor(const std::string& program,
                            const std::map<std::string, long>& parameters);

struct Derived {
  double gflops = 0;
  double gbps = 0;
  double intensity = 0;  // flops per byte
  // Absent without the peaks the ceiling needs.
  std::optional<double> ceilingGflops;
  std::optional<double> percentOfCeiling;
  std::string bound;  // "memory", "compute", or empty without peaks
};

// seconds: the record's median time. The ceiling is
// min(compute, intensity x bandwidth), with double-precision compute for a
// double-precision program.
Derived Derive(const Work& work, double seconds, const std::optional<Peaks>& peaks);

// The "work" and "derived" objects of a record.
nlohmann::json WorkToJson(const Work& work);
nlohmann::json DerivedToJson(const Derived& derived);

// The "work" and "derived" fields of a record in one object, to merge into
// its "oclbench" object; empty for a program without a model.
nlohmann::json RecordAnalysis(const std::string& program,
                              const std::map<std::string, long>& parameters, double medianSeconds,
                              const std::optional<Peaks>& peaks);
