/*
 * Finds the 32-bit OpenCL devices by running a helper program under a wrapper, and decides where a
 * 32-bit case runs. List32BitDevices derives the vendor set from the 64-bit listing, runs the
 * helper and hands its output, one JSON object per line, to ParseDevices32. PlaceOnDevice then
 * searches that listing through Twin32 and rewrites a case's row, either to start through the
 * wrapper or to fall back to the 64-bit binary. The text and JSON listings read the same
 * Listing32, and an empty platform list in it makes them leave out the 32-bit section.
 */
#include "devices32.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "process.hpp"

namespace {

// Compared for equality with the platform's reported name, so a platform with any suffix or other
// spelling counts as absent.
constexpr const char* kPoclPlatform = "Portable Computing Language";
constexpr const char* kOclgrindPlatform = "Oclgrind";
constexpr double kListingTimeoutSeconds = 120;

bool HasPlatform(const DeviceListing& listing, const std::string& name) {
  for (const Platform& p : listing.platforms)
    if (p.name == name) return true;
  return false;
}

// Names are lowered first because TypeBits knows the lower-case forms; a name it does not know
// adds 0. CPU and GPU together give 2 | 4 = 6.
std::uint64_t TypeBitsOf(const nlohmann::json& names) {
  std::uint64_t bits = 0;
  for (const auto& name : names) bits |= TypeBits(Lower(name.get<std::string>()));
  return bits;
}

// A missing key or a value of the wrong type throws a JSON exception, which ParseDevices32 reports
// together with the line. The index within the type and the key are filled in there too, since
// both depend on other devices.
Device DeviceOf(const nlohmann::json& line, int flatIndex) {
  Device d;
  d.index = flatIndex;
  d.platformIndex = line.at("platform").get<int>();
  d.indexInPlatform = line.at("device").get<int>();
  d.platformName = line.at("platform_name").get<std::string>();
  d.platformVersion = line.at("platform_version").get<std::string>();
  d.name = line.at("device_name").get<std::string>();
  d.driverVersion = line.at("driver_version").get<std::string>();
  d.openclCVersion = line.at("opencl_c_version").get<std::string>();
  d.typeBits = TypeBitsOf(line.at("type"));
  // Needs typeBits set first. A device that reports both CPU and GPU is named cpu.
  d.typeName = TypeName(d.typeBits);
  d.computeUnits = line.at("compute_units").get<unsigned>();
  d.clockMhz = line.at("clock_mhz").get<unsigned>();
  d.globalMemoryBytes = line.at("global_memory_bytes").get<std::uint64_t>();
  d.maxAllocationBytes = line.at("max_allocation_bytes").get<std::uint64_t>();
  d.maxWorkGroupSize = line.at("max_work_group_size").get<std::uint64_t>();
  d.vendorId = line.at("vendor_id").get<unsigned>();
  d.doubleSupport = HasDoublePrecision(line.at("double_fp_config").get<std::uint64_t>(),
                                       line.at("extensions").get<std::string>());
  d.addressBits = line.at("address_bits").get<unsigned>();
  return d;
}

// Looks at the last platform alone, so the lines of one platform must be adjacent: indices 0, 1, 0
// would make three platforms. The reference it returns is good until the next push_back on the
// vector.
Platform& PlatformOf(DeviceListing& listing, const nlohmann::json& line) {
  int index = line.at("platform").get<int>();
  if (listing.platforms.empty() || listing.platforms.back().index != index)
    listing.platforms.push_back({index,
                                 line.at("platform_name").get<std::string>(),
                                 line.at("platform_version").get<std::string>(),
                                 {}});
  return listing.platforms.back();
}

// The makers whose name begins the CPU model in a CPU device's name.
const char* const kCpuMakers[] = {"AMD",      "Intel",   "ARM",     "Apple",    "Ampere",
                                  "Qualcomm", "IBM",     "Hygon",   "VIA",      "Zhaoxin",
                                  "Cavium",   "Marvell", "Fujitsu", "Loongson", "HiSilicon"};

// Plain range tests keep the answer independent of the locale, and a negative char from a UTF-8
// name just counts as a separator.
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The CPU model a CPU device's name carries: from the first word that is a
// CPU maker's name to the end ("pthread-skylake-avx512-AMD EPYC": "AMD EPYC");
// empty for another device or a name without one.
std::string CpuModel(const Device& d) {
  if (d.typeName != "cpu") return "";
  const std::string& name = d.name;
  // The header has no increment: each pass moves past one separator or one whole word.
  for (std::size_t at = 0; at < name.size();) {
    if (!IsAsciiAlnum(name[at])) {
      ++at;
      continue;
    }
    // Whole words are compared, with case, so "ARMv8" is not taken for "ARM". In
    // "pthread-skylake-avx512-AMD EPYC" the words pthread, skylake and avx512 fail and AMD matches
    // at offset 23.
    std::size_t end = at;
    while (end < name.size() && IsAsciiAlnum(name[end])) ++end;
    std::string word = name.substr(at, end - at);
    for (const char* maker : kCpuMakers)
      if (word == maker) return name.substr(at);
    at = end;
  }
  return "";
}

// What a device is, apart from its name and its build's architecture: the
// OpenCL implementation, type, vendor, compute units and CPU model.
bool SameKind(const Device& a, const Device& b) {
  // Two CPU names without a maker both give an empty model and so compare equal; the other four
  // fields then decide. A name with a model does not match one without.
  return a.platformName == b.platformName && a.typeName == b.typeName && a.vendorId == b.vendorId &&
         a.computeUnits == b.computeUnits && CpuModel(a) == CpuModel(b);
}

// Levenshtein's distance: the fewest characters inserted, deleted or replaced.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the distance table is enough: after pass i, row[j] is the distance between the
  // first i characters of a and the first j of b.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because the next column needs it as its diagonal.
      std::size_t above = row[j];
      // The three choices are deleting from a, inserting from b, and replacing, which costs
      // nothing when the characters agree. For "ab" and "b" the last column goes 1, 1, 1, so the
      // distance is 1.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Device 0 of platform 1 becomes "32:1:0". The listing and the row notes share this form, so a
// note can be looked up in the listing.
std::string Flat32(const Device& d) {
  return "32:" + std::to_string(d.platformIndex) + ":" + std::to_string(d.indexInPlatform);
}

}  // namespace

std::string WrapperPath(const std::string& binDir) {
  const char* chosen = std::getenv("OCLBENCH_RUN_I386");
  // A variable that is set but empty counts as unset.
  if (chosen && *chosen) return chosen;
  return (std::filesystem::path(binDir) / "run-i386").string();
}

// Platform names decide, so a platform without devices still counts.
std::string VendorSetFor(const DeviceListing& listing64) {
  bool pocl = HasPlatform(listing64, kPoclPlatform);
  bool oclgrind = HasPlatform(listing64, kOclgrindPlatform);
  if (pocl && oclgrind) return "both";
  if (pocl) return "pocl";
  if (oclgrind) return "oclgrind";
  return "";
}

DeviceListing ParseDevices32(const std::string& lines) {
  DeviceListing listing;
  std::istringstream stream(lines);
  std::string text;
  // Counts across platforms, and advances on device lines alone.
  int flat = 0;
  while (std::getline(stream, text)) {
    if (text.empty()) continue;
    nlohmann::json line;
    try {
      line = nlohmann::json::parse(text);
      Platform& platform = PlatformOf(listing, line);
      // PlatformOf has already added the platform, so it stays in the listing with an empty device
      // vector.
      if (line.contains("devices")) continue;  // a platform without devices
      Device d = DeviceOf(line, flat++);
      // Counted before the device is added, so it does not count itself: types cpu, gpu, cpu get
      // 0, 0, 1.
      d.indexInPlatformType = static_cast<int>(
          std::count_if(platform.devices.begin(), platform.devices.end(),
                        [&d](const Device& other) { return other.typeName == d.typeName; }));
      platform.devices.push_back(d);
    } catch (const nlohmann::json::exception& e) {
      throw std::runtime_error("oclbench-devices32 printed '" + text + "': " + e.what());
    }
  }
  // Has to wait for the last line, since numbering devices of one name needs all of them.
  AssignDeviceKeys(listing.platforms);
  return listing;
}

// When the helper cannot run or exits with a failure, the wrapper and vendor set still come back,
// with an empty listing. Output that cannot be parsed throws instead.
Listing32 List32BitDevices(const std::string& binDir, const DeviceListing& listing64) {
  Listing32 bit32{WrapperPath(binDir), VendorSetFor(listing64), {}};
  if (bit32.vendorSet.empty()) return bit32;
  ChildSpec spec;
  spec.program = bit32.wrapper;
  // The wrapper takes its own option first and then the program to run, the same order
  // PlaceOnDevice sets up for the cases.
  spec.args = {"--vendors", bit32.vendorSet,
               (std::filesystem::path(binDir) / "oclbench-devices32").string()};
  spec.env = CurrentEnvironment();
  spec.timeoutSeconds = kListingTimeoutSeconds;
  ChildResult child = RunChild(spec);
  // No wrapper or no tree (the wrapper's 125): no 32-bit platforms.
  if (!child.started || child.exitStatus != 0) return bit32;
  bit32.listing = ParseDevices32(child.out);
  return bit32;
}

std::optional<Device> Twin32(const Device& device, const DeviceListing& listing32) {
  std::optional<Device> twin;
  std::size_t closest = 0;
  // The temporary vector lives as long as the loop; twin holds a copy, so the result does not
  // depend on it.
  for (const Device& d : listing32.AllDevices()) {
    if (!SameKind(device, d)) continue;
    std::size_t distance = EditDistance(device.name, d.name);
    // The first match is taken whatever its distance, so the initial 0 in closest is not compared.
    // Strict less-than keeps the earlier device on a tie: distances 7, 3, 3 choose the second.
    if (!twin || distance < closest) {
      twin = d;
      closest = distance;
    }
  }
  return twin;
}

CaseRow PlaceOnDevice(CaseRow row, const Device& device, const Listing32& bit32) {
  // An empty binary64 marks a row that needs no placement.
  if (row.binary64.empty()) return row;
  std::optional<Device> twin = Twin32(device, bit32.listing);
  if (twin) {
    // row.binary is left alone here, so the 32-bit program is what the wrapper starts.
    row.launcher = {bit32.wrapper, "--vendors", bit32.vendorSet};
    row.device32 = twin;
    row.note = "32-bit, on " + Flat32(*twin) + " " + twin->key + " (i386 " + bit32.vendorSet + ")";
  } else {
    // Tells a missing 32-bit setup from one that has platforms but no matching device.
    std::string why = bit32.listing.platforms.empty() ? "no i386 OpenCL tree" : "not listed";
    row.note = "no 32-bit twin of " + device.key + " (" + why + "): ran the 64-bit " + row.binary64;
    // Comes with no launcher or device32 set here, unlike the twin's branch.
    row.binary = row.binary64;
  }
  return row;
}

std::string Describe32BitListing(const Listing32& bit32) {
  if (bit32.listing.platforms.empty()) return "";
  std::ostringstream text;
  text << "32-bit (" << bit32.wrapper << " --vendors " << bit32.vendorSet
       << "; the 32-bit programs run on these):\n";
  for (const Platform& p : bit32.listing.platforms) {
    text << "Platform 32:" << p.index << ": " << p.name << " (" << p.version << ")\n";
    if (p.devices.empty()) text << "  no devices\n";
    for (const Device& d : p.devices)
      text << "  [" << Flat32(d) << "] " << d.name << "\n      type " << d.typeName
           << (d.IsSimulator() ? " (simulator, every type)" : "") << ", driver " << d.driverVersion
           << ", " << d.openclCVersion << ", address bits " << d.addressBits << ", key " << d.key
           << "\n"
           << LimitLines(d);
  }
  return text.str();
}

std::string ListingJsonWith32Bit(const DeviceListing& listing64, const Listing32& bit32) {
  nlohmann::json all = {{"platforms", PlatformsJson(listing64)}};
  // The key is left out, not null or empty, when there are no 32-bit platforms, so readers must
  // test for it.
  if (!bit32.listing.platforms.empty())
    all["platforms32"] = {{"vendors", bit32.vendorSet},
                          {"platforms", PlatformsJson(bit32.listing)}};
  return all.dump(2) + "\n";
}
