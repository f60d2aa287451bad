/*
 * Lists the OpenCL platforms and devices, picks devices from a user's list and renders them as
 * text or JSON. ListDevices drives the collection: each device is described by queries, then
 * numbered and given its platform's fields, and the keys come last because they depend on the
 * names of all devices. Selection works on the flat list of devices and identifies a device by its
 * index in the whole listing. Failed property queries become empty texts or zeros, so one odd
 * driver does not end the listing.
 */
#include "devices.hpp"

#include <CL/cl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

// A text property of a platform or a device; empty when the query fails.
template <typename Object, typename Info>
std::string InfoText(cl_int (*query)(Object, Info, size_t, void*, size_t*), Object object,
                     Info what) {
  size_t size = 0;
  // The first call asks only for the length, the second fetches the text into a buffer of that
  // size.
  if (query(object, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return "";
  std::string text(size, '\0');
  query(object, what, size, text.data(), nullptr);
  // OpenCL's length includes the closing zero byte. Building the result from c_str() drops it;
  // kept, it would sit inside the string and break comparisons and output.
  return text.c_str();
}

std::string PlatformText(cl_platform_id platform, cl_platform_info what) {
  return InfoText(clGetPlatformInfo, platform, what);
}

std::string DeviceText(cl_device_id device, cl_device_info what) {
  return InfoText(clGetDeviceInfo, device, what);
}

template <typename T>
T DeviceValue(cl_device_id device, cl_device_info what) {
  T value{};
  // A property that the device does not know reads as zero, which HasDoublePrecision, for one,
  // takes as no support.
  if (clGetDeviceInfo(device, what, sizeof value, &value, nullptr) != CL_SUCCESS) return T{};
  return value;
}

Device Describe(cl_device_id id) {
  Device d;
  d.name = DeviceText(id, CL_DEVICE_NAME);
  d.version = DeviceText(id, CL_DEVICE_VERSION);
  d.driverVersion = DeviceText(id, CL_DRIVER_VERSION);
  d.openclCVersion = DeviceText(id, CL_DEVICE_OPENCL_C_VERSION);
  d.typeBits = DeviceValue<cl_device_type>(id, CL_DEVICE_TYPE);
  d.typeName = TypeName(d.typeBits);
  d.computeUnits = DeviceValue<cl_uint>(id, CL_DEVICE_MAX_COMPUTE_UNITS);
  d.clockMhz = DeviceValue<cl_uint>(id, CL_DEVICE_MAX_CLOCK_FREQUENCY);
  d.globalMemoryBytes = DeviceValue<cl_ulong>(id, CL_DEVICE_GLOBAL_MEM_SIZE);
  d.maxAllocationBytes = DeviceValue<cl_ulong>(id, CL_DEVICE_MAX_MEM_ALLOC_SIZE);
  d.maxWorkGroupSize = DeviceValue<size_t>(id, CL_DEVICE_MAX_WORK_GROUP_SIZE);
  d.vendorId = DeviceValue<cl_uint>(id, CL_DEVICE_VENDOR_ID);
  d.doubleSupport =
      HasDoublePrecision(DeviceValue<cl_device_fp_config>(id, CL_DEVICE_DOUBLE_FP_CONFIG),
                         DeviceText(id, CL_DEVICE_EXTENSIONS));
  d.addressBits = DeviceValue<cl_uint>(id, CL_DEVICE_ADDRESS_BITS);
  return d;
}

std::vector<Device> PlatformDevices(cl_platform_id platform) {
  cl_uint count = 0;
  // A platform without devices answers with an error status, so it ends up with an empty list
  // here.
  if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS) return {};
  std::vector<cl_device_id> ids(count);
  clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, ids.data(), nullptr);
  std::vector<Device> devices;
  std::map<std::string, int> perType;
  for (cl_device_id id : ids) {
    Device d = Describe(id);
    // Two numberings: a platform with a CPU and two GPUs gives indexInPlatform 0, 1, 2 and
    // indexInPlatformType 0, 0, 1. The second counts by typeName, so a device with several type
    // bits is counted under one name only.
    d.indexInPlatform = static_cast<int>(devices.size());
    d.indexInPlatformType = perType[d.typeName]++;
    devices.push_back(d);
  }
  return devices;
}

bool IsNumber(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream stream(list);
  std::string item;
  // Empty items are dropped, so "0,,1" names two devices.
  while (std::getline(stream, item, ','))
    if (!item.empty()) items.push_back(item);
  return items;
}

// The devices one item of a --device list names.
std::vector<Device> Matching(const std::vector<Device>& devices, const std::string& item,
                             bool simulatorByType) {
  // The forms are tried in a fixed order: all, flat index, platform:device, type, part of the
  // name. An item that fits an earlier form is not searched for in the names, so "770" is an index
  // even if a device name contains it.
  std::vector<Device> found;
  auto colon = item.find(':');
  for (const Device& d : devices) {
    bool match = false;
    if (item == "all") {
      match = true;
    } else if (IsNumber(item)) {
      // Compared as text, so a long row of digits cannot overflow; "01" does not match device 1.
      match = std::to_string(d.index) == item;
    } else if (colon != std::string::npos && IsNumber(item.substr(0, colon)) &&
               IsNumber(item.substr(colon + 1))) {
      match = std::to_string(d.platformIndex) == item.substr(0, colon) &&
              std::to_string(d.indexInPlatform) == item.substr(colon + 1);
    } else if (TypeBits(item) != 0) {
      // A simulator may report each type, so the caller asks for real devices and simulators in
      // separate passes.
      match = d.HasType(item) && d.IsSimulator() == simulatorByType;
    } else {
      // Any part of the name will do, in either case, so one item can choose several devices.
      match = Lower(d.name).find(Lower(item)) != std::string::npos;
    }
    if (match) found.push_back(d);
  }
  return found;
}

std::string Gib(std::uint64_t bytes) {
  std::ostringstream text;
  // Three significant digits, not decimals: 1610612736 bytes give "1.5 GiB".
  text.precision(3);
  text << static_cast<double>(bytes) / (1024.0 * 1024 * 1024) << " GiB";
  return text.str();
}

std::string VendorIdText(unsigned vendorId) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", vendorId);
  return text;
}

}  // namespace

std::string LimitLines(const Device& d) {
  std::string lines = "      largest work-group " + std::to_string(d.maxWorkGroupSize) +
                      ", largest buffer " + Gib(d.maxAllocationBytes) + ", vendor id " +
                      VendorIdText(d.vendorId) + "\n";
  for (const std::string& c : d.unsupportedCases) lines += "      cannot run " + c + "\n";
  return lines;
}

// The type is a set of bits, and the first hit in this order gives the name: a device with both
// the CPU and the GPU bit is called cpu, though HasType still finds it as gpu.
std::string TypeName(std::uint64_t type) {
  if (type & CL_DEVICE_TYPE_CPU) return "cpu";
  if (type & CL_DEVICE_TYPE_GPU) return "gpu";
  if (type & CL_DEVICE_TYPE_ACCELERATOR) return "accelerator";
  return "other";
}

// Zero marks a word that is no type; Matching relies on it to fall back to the name search, and
// HasType is false for such a word.
std::uint64_t TypeBits(const std::string& type) {
  if (type == "cpu") return CL_DEVICE_TYPE_CPU;
  if (type == "gpu") return CL_DEVICE_TYPE_GPU;
  if (type == "accelerator") return CL_DEVICE_TYPE_ACCELERATOR;
  return 0;
}

std::string Lower(std::string text) {
  // tolower takes only values of unsigned char or EOF, so a negative char must be cast first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Needs platformName, which ListDevices fills in after Describe; until then the answer is false.
bool Device::IsSimulator() const { return platformName.find("Oclgrind") != std::string::npos; }

bool Device::HasType(const std::string& type) const { return (typeBits & TypeBits(type)) != 0; }

std::vector<Device> DeviceListing::AllDevices() const {
  std::vector<Device> all;
  for (const Platform& p : platforms) all.insert(all.end(), p.devices.begin(), p.devices.end());
  return all;
}

// Both signs are needed: the extension listed as a whole word and a configuration that is not
// zero. A longer extension name that merely contains cl_khr_fp64 does not count.
bool HasDoublePrecision(std::uint64_t doubleFpConfig, const std::string& extensions) {
  std::istringstream words(extensions);
  std::string word;
  while (words >> word)
    if (word == "cl_khr_fp64") return doubleFpConfig != 0;
  return false;
}

std::string KeyOfName(const std::string& name) {
  // ASCII by value, not by the locale, so that every machine gives the same key.
  auto kept = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
  };
  // A run of other characters becomes one '-': "Fast(R) GPU @ 2.0" gives "Fast-R-GPU-2.0".
  std::string key;
  for (char c : name) {
    if (kept(c))
      key += c;
    else if (!key.empty() && key.back() != '-')
      key += '-';
  }
  // The loop above never starts a key with '-', but it keeps '.' and '_' wherever they stand, so
  // both ends are trimmed of all three.
  auto separator = [](char c) { return c == '-' || c == '.' || c == '_'; };
  while (!key.empty() && separator(key.back())) key.pop_back();
  std::size_t start = 0;
  while (start < key.size() && separator(key[start])) ++start;
  key.erase(0, start);
  // A name with no usable character still gets a key.
  return key.empty() ? "device" : key;
}

void AssignDeviceKeys(std::vector<Platform>& platforms) {
  // The first pass sets the plain keys and counts them; only then is it known which need a number.
  // Two devices with key X become X-1 and X-2 in listing order, while a single one stays X. Adding
  // or removing a namesake can therefore change the keys of the others.
  std::map<std::string, int> namesakes, seen;
  for (Platform& p : platforms)
    for (Device& d : p.devices) ++namesakes[d.key = KeyOfName(d.name)];
  for (Platform& p : platforms)
    for (Device& d : p.devices)
      if (namesakes[d.key] > 1) d.key += "-" + std::to_string(++seen[d.key]);
}

DeviceListing ListDevices() {
  DeviceListing listing;
  cl_uint count = 0;
  // The loader reports no platform with an error status (ocl-icd: -1001).
  if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return listing;
  std::vector<cl_platform_id> ids(count);
  clGetPlatformIDs(count, ids.data(), nullptr);
  // Runs on across platforms: one device on the first and two on the second get 0, 1 and 2.
  int flat = 0;
  for (cl_uint p = 0; p < count; ++p) {
    Platform platform;
    platform.index = static_cast<int>(p);
    platform.name = PlatformText(ids[p], CL_PLATFORM_NAME);
    platform.version = PlatformText(ids[p], CL_PLATFORM_VERSION);
    platform.devices = PlatformDevices(ids[p]);
    // These fields must be set before push_back, which copies the platform with its devices into
    // the listing.
    for (Device& d : platform.devices) {
      d.index = flat++;
      d.platformIndex = platform.index;
      d.platformName = platform.name;
      d.platformVersion = platform.version;
    }
    listing.platforms.push_back(platform);
  }
  AssignDeviceKeys(listing.platforms);
  return listing;
}

std::vector<Device> SelectDevices(const std::vector<Device>& devices, const std::string& list) {
  // Without a list, the first CPU device that is not the simulator is taken.
  if (list.empty()) {
    for (const Device& d : devices)
      if (d.HasType("cpu") && !d.IsSimulator()) return {d};
    throw UsageError("no CPU device other than Oclgrind's; choose one with --device");
  }
  // Devices keep the order of the items, and one named twice is kept once at its first place: with
  // three devices, "1,all" gives 1, 0, 2.
  std::vector<Device> chosen;
  for (const std::string& item : SplitList(list)) {
    // A type names the simulator only where no other device has that type.
    std::vector<Device> found = Matching(devices, item, false);
    if (found.empty()) found = Matching(devices, item, true);
    // Each item must match something, so a mistyped one stops the run even if the others are fine.
    if (found.empty()) throw UsageError("--device: no OpenCL device matches '" + item + "'");
    for (const Device& d : found)
      if (std::none_of(chosen.begin(), chosen.end(),
                       [&](const Device& c) { return c.index == d.index; }))
        chosen.push_back(d);
  }
  // Reached when the list holds nothing but commas, since an item without a match has thrown
  // already.
  if (chosen.empty()) throw UsageError("--device: empty device list");
  return chosen;
}

std::string DescribeListing(const DeviceListing& listing) {
  if (listing.platforms.empty()) return "No OpenCL platform found.\n";
  std::ostringstream text;
  for (const Platform& p : listing.platforms) {
    text << "Platform " << p.index << ": " << p.name << " (" << p.version << ")\n";
    if (p.devices.empty()) text << "  no devices\n";
    for (const Device& d : p.devices) {
      // The number in brackets and the platform:device pair are both forms that SelectDevices
      // accepts.
      text << "  [" << d.index << "] " << p.index << ":" << d.indexInPlatform << " " << d.name
           << "\n      type " << d.typeName << (d.IsSimulator() ? " (simulator, every type)" : "")
           << ", " << d.version << ", driver " << d.driverVersion << ", " << d.openclCVersion
           << "\n      " << d.computeUnits << " compute units, " << d.clockMhz << " MHz, "
           << Gib(d.globalMemoryBytes) << " global memory, double "
           << (d.doubleSupport ? "yes" : "no") << ", key " << d.key << "\n"
           << LimitLines(d);
    }
  }
  return text.str();
}

nlohmann::json DeviceJson(const Device& d) {
  return {{"key", d.key},
          {"index", d.index},
          {"platform_index", d.platformIndex},
          {"platform_name", d.platformName},
          {"platform_version", d.platformVersion},
          {"device_name", d.name},
          {"device_version", d.version},
          {"driver_version", d.driverVersion},
          {"opencl_c_version", d.openclCVersion},
          {"type", d.typeName},
          {"simulator", d.IsSimulator()},
          {"compute_units", d.computeUnits},
          {"clock_mhz", d.clockMhz},
          {"global_memory_bytes", d.globalMemoryBytes},
          {"max_allocation_bytes", d.maxAllocationBytes},
          {"max_work_group_size", d.maxWorkGroupSize},
          {"vendor_id", d.vendorId},
          {"double_support", d.doubleSupport},
          {"address_bits", d.addressBits}};
}

nlohmann::json PlatformsJson(const DeviceListing& listing) {
  // Explicit arrays, so a machine without platforms or a platform without devices gives [] and not
  // null.
  nlohmann::json platforms = nlohmann::json::array();
  for (const Platform& p : listing.platforms) {
    nlohmann::json devices = nlohmann::json::array();
    for (const Device& d : p.devices) {
      devices.push_back(DeviceJson(d));
      // Added to the entry just pushed; DeviceJson leaves this field out, so it appears only in
      // the platform listing.
      devices.back()["unsupported_cases"] = d.unsupportedCases;
    }
    platforms.push_back(
        {{"index", p.index}, {"name", p.name}, {"version", p.version}, {"devices", devices}});
  }
  return platforms;
}
