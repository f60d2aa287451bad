#pragma once
// A made-up listing of OpenCL devices for the device-choice tests.
#include <CL/cl.h>

#include <string>
#include <vector>

#include "devices.hpp"

// The two-platform set-up as the loader lists it: Oclgrind's simulator first
// (it answers to every type), then PoCL's CPU device; plus a second platform
// with two GPUs of one name.
inline std::vector<Platform> Platforms() {
  auto device = [](int platform, const std::string& platformName, const std::string& name,
                   cl_device_type type) {
    Device d;
    d.platformIndex = platform;
    d.platformName = platformName;
    d.name = name;
    d.typeBits = type;
    return d;
  };
  std::vector<Platform> platforms(3);
  platforms[0].devices = {
      device(0, "Oclgrind", "Oclgrind Simulator",
             CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR)};
  platforms[1].devices = {device(1, "Portable Computing Language", "pthread-haswell-AMD EPYC 7B13",
                                 CL_DEVICE_TYPE_CPU)};
  platforms[2].devices = {device(2, "Vendor", "Big GPU", CL_DEVICE_TYPE_GPU),
                          device(2, "Vendor", "Big GPU", CL_DEVICE_TYPE_GPU)};
  int flat = 0;
  for (Platform& p : platforms)
    for (std::size_t i = 0; i < p.devices.size(); ++i) {
      p.devices[i].index = flat++;
      p.devices[i].indexInPlatform = static_cast<int>(i);
    }
  AssignDeviceKeys(platforms);
  return platforms;
}

inline std::vector<Device> All() {
  DeviceListing listing{Platforms()};
  return listing.AllDevices();
}
