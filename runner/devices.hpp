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
  bool doubleSupport = false;
  unsigned addressBits = 0;
  std::string key;           // see DeviceKeys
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

// The device name with each run of characters other than letters, digits,
// '.' and '-' replaced by one '-'; "-<flat index>" appended where two devices
// would share a key.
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

// Text for `oclbench list`.
std::string DescribeListing(const DeviceListing& listing);
// The JSON array of the listing's platforms, each with its devices.
nlohmann::json PlatformsJson(const DeviceListing& listing);
