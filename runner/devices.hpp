#pragma once
// The OpenCL devices of every platform in the loader's order, and the
// choice of devices that `--device LIST` makes among them.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

struct Device {
  int index = 0;  // flat, over every device of every platform
  int platformIndex = 0;
  int indexInPlatform = 0;      // among the platform's devices
  int indexInPlatformType = 0;  // among the platform's devices of typeName's type
  std::string platformName;
  std::string platformVersion;
  std::string name;
  std::string version;
  std::string driverVersion;
  std::string openclCVersion;
  std::string typeName;  // cpu, gpu or accelerator: the first the device reports
  std::uint64_t typeBits = 0;
  unsigned computeUnits = 0;
  unsigned clockMhz = 0;
  std::uint64_t globalMemoryBytes = 0;
  std::uint64_t maxAllocationBytes = 0;  // the largest buffer it can allocate
  std::uint64_t maxWorkGroupSize = 0;
  unsigned vendorId = 0;
  bool doubleSupport = false;  // see HasDoublePrecision
  unsigned addressBits = 0;
  std::string key;  // see AssignDeviceKeys
  // The suite's cases it cannot run, each "<case>: <why>" (see needs.hpp).
  std::vector<std::string> unsupportedCases{};
  bool IsSimulator() const;  // Oclgrind's device, which answers to every type
  bool HasType(const std::string& type) const;
};

struct Platform {
  int index = 0;
  std::string name;
  std::string version;
  std::vector<Device> devices;
};

struct DeviceListing {
  std::vector<Platform> platforms;
  std::vector<Device> AllDevices() const;
};

DeviceListing ListDevices();

// The text with its letters in lower case, for matching without regard to case.
std::string Lower(std::string text);

// cpu, gpu or accelerator: the first of them set in an OpenCL type bit field.
std::string TypeName(std::uint64_t typeBits);
// The OpenCL bit of "cpu", "gpu" or "accelerator"; 0 for anything else.
std::uint64_t TypeBits(const std::string& type);

// Double precision: the fp64 configuration is not 0 and the extensions name
// cl_khr_fp64, which a kernel's double needs.
bool HasDoublePrecision(std::uint64_t doubleFpConfig, const std::string& extensions);

// The device name with each run of characters other than ASCII letters,
// digits, '.' and '_' replaced by one '-', and no '-', '.' or '_' at either
// end ("device" when nothing is left). Devices of one name get "-1", "-2", ...
// in the loader's order, so a key depends on the device and its namesakes
// alone, not on the other platforms present.
std::string KeyOfName(const std::string& name);
void AssignDeviceKeys(std::vector<Platform>& platforms);

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// LIST: comma-separated flat indices, P:D pairs (D-th device of platform P),
// cpu/gpu/accelerator, all, or a name substring. Empty: the first CPU device
// that is not the simulator's. Throws UsageError naming what matched nothing.
std::vector<Device> SelectDevices(const std::vector<Device>& devices, const std::string& list);

// The device as results.json describes it.
nlohmann::json DeviceJson(const Device& device);

// The lines of `oclbench list` with the device's limits and the cases it
// cannot run.
std::string LimitLines(const Device& device);

// Text for `oclbench list`.
std::string DescribeListing(const DeviceListing& listing);
// The JSON array of the listing's platforms, each with its devices.
nlohmann::json PlatformsJson(const DeviceListing& listing);
