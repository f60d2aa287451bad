#pragma once
// What a case needs of its device (double precision, the work-group size it
// launches with, the buffers it allocates), and why a device cannot run it.
#include <string>
#include <vector>

#include "cases.hpp"
#include "devices.hpp"

struct DeviceNeeds {
  bool doublePrecision = false;
  unsigned long long workGroupSize = 0;  // 0: the program does not fix one
  std::vector<double> bufferBytes;       // each buffer it allocates; empty where unknown
};

// The needs of a program of the suite with its arguments ("-n 4096 -k 4").
// The array library's programs need nothing known here; buffer sizes are
// unknown without the parameters they follow from.
DeviceNeeds NeedsOf(const std::string& program, const std::string& arguments);

// Why the device cannot meet the needs, every reason joined by "; "; empty
// when it can. A limit the device does not report (0) is not checked.
std::string WhatTheDeviceLacks(const DeviceNeeds& needs, const Device& device);

// Why the row cannot run on the device (on its 32-bit twin where the row is
// placed on one); empty when it can.
std::string UnsupportedReason(const CaseRow& row, const Device& device);

// The programs the needs table names.
std::vector<std::string> ProgramsWithNeeds();

// Fills each device's unsupportedCases with the suite's rows it cannot run
// at their default arguments: the 32-bit rows for a 32-bit listing, the
// others for a 64-bit one.
void MarkUnsupportedCases(DeviceListing& listing, bool bit32);
