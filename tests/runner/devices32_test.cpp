/*
 * Checks how a 64-bit device finds its counterpart among the 32-bit OpenCL platforms, and how a
 * benchmark row is then placed there. JSON lines go through ParseDevices32 into a DeviceListing,
 * Twin32 searches such a listing for the device equal to a given 64-bit one, and PlaceOnDevice
 * takes the same kind of listing to settle a row's binary, launcher and note. VendorSetFor turns
 * platform names into words such as "both", which a Listing32 carries to the wrapper's --vendors
 * option. Devices built by hand share platform name, vendor id and compute units with the parsed
 * PoCL line, so the last test can match one against the other.
 */
#include "devices32.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

namespace {

// oclbench-devices32's lines on the i386 two-platform set-up, plus a platform
// without devices in between.
const char* const kBothLines =
    R"lines({"platform":0,"platform_name":"Oclgrind","platform_version":"OpenCL 1.2 (Oclgrind 21.10)","device":0,"device_name":"Oclgrind Simulator","type":["GPU","CPU","ACCELERATOR","DEFAULT"],"driver_version":"Oclgrind 21.10","opencl_c_version":"OpenCL C 1.2","compute_units":1,"clock_mhz":1,"global_memory_bytes":134217728,"max_allocation_bytes":134217728,"max_work_group_size":1024,"vendor_id":0,"double_fp_config":63,"extensions":"cl_khr_fp64 cl_khr_int64_base_atomics","address_bits":32}
{"platform":1,"platform_name":"Empty","platform_version":"OpenCL 3.0","devices":0}
{"platform":2,"platform_name":"Portable Computing Language","platform_version":"OpenCL 3.0 PoCL 3.1","device":0,"device_name":"pthread-i686-AMD EPYC","type":["CPU"],"driver_version":"3.1+debian","opencl_c_version":"OpenCL C 1.2 PoCL","compute_units":15,"clock_mhz":2445,"global_memory_bytes":4294967295,"max_allocation_bytes":2147483647,"max_work_group_size":4096,"vendor_id":32902,"double_fp_config":0,"extensions":"cl_khr_byte_addressable_store","address_bits":32}
)lines";

// Must equal the platform_name of the third line above, since a device of another platform is no
// twin.
constexpr const char* kPocl = "Portable Computing Language";
// The same number as the vendor_id 32902 in the PoCL line above.
constexpr unsigned kPoclVendor = 0x8086;  // what PoCL's CPU device reports, on AMD's CPUs too

// Builds a device with just the fields set that these tests compare. The defaults, vendor 0x8086
// and 15 compute units, are those of the PoCL line in kBothLines; changing either would leave the
// placement test at the end without a twin.
Device Device64(const std::string& platformName, const std::string& name, const std::string& type,
                unsigned vendorId = kPoclVendor, unsigned computeUnits = 15) {
  Device d;
  d.platformName = platformName;
  d.name = name;
  d.typeName = type;
  d.typeBits = TypeBits(type);
  d.vendorId = vendorId;
  d.computeUnits = computeUnits;
  // The plain name stands in as key here; Listing32Of assigns proper keys to its copies.
  d.key = name;
  return d;
}

// Makes platforms without devices, numbered by position: the list's size before each insertion is
// the new index. That is enough for VendorSetFor, which is tested on names alone.
DeviceListing PlatformsNamed(const std::vector<std::string>& names) {
  DeviceListing listing;
  for (const std::string& name : names)
    listing.platforms.push_back({static_cast<int>(listing.platforms.size()), name, "", {}});
  return listing;
}

// The platform without devices must keep its place: PoCL stays platform 2, while its device is
// number 1 in the flat list because the empty platform adds none.
TEST(ParseDevices32, KeepsPlatformIndicesTypesAndAddressBits) {
  DeviceListing listing = ParseDevices32(kBothLines);
  ASSERT_EQ(listing.platforms.size(), 3u);
  EXPECT_TRUE(listing.platforms[1].devices.empty());
  std::vector<Device> all = listing.AllDevices();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].typeName, "cpu");  // the simulator answers to every type
  EXPECT_TRUE(all[0].HasType("gpu"));
  EXPECT_TRUE(all[0].IsSimulator());
  EXPECT_EQ(all[1].platformIndex, 2);
  // The flat index counts devices over all platforms, so the simulator is 0 and this one 1; the
  // index within platform and type starts again at 0.
  EXPECT_EQ(all[1].index, 1);
  EXPECT_EQ(all[1].indexInPlatformType, 0);
  // The space in the device name has become a hyphen.
  EXPECT_EQ(all[1].key, "pthread-i686-AMD-EPYC");
  EXPECT_EQ(all[1].addressBits, 32u);
  // This is 2^32 - 1, which a signed 32-bit field could not hold.
  EXPECT_EQ(all[1].globalMemoryBytes, 4294967295u);
  EXPECT_EQ(all[1].maxAllocationBytes, 2147483647u);
  EXPECT_EQ(all[1].maxWorkGroupSize, 4096u);
  EXPECT_EQ(all[1].vendorId, 0x8086u);
  // The PoCL line has double_fp_config 0 and no cl_khr_fp64, the simulator's has 63 and the
  // extension; the two lines agree within themselves, so the test does not tell which field
  // decides.
  EXPECT_FALSE(all[1].doubleSupport);
  EXPECT_TRUE(all[0].doubleSupport);
}

TEST(ParseDevices32, CountsDevicesPerTypeWithinAPlatform) {
  // A printf pattern: %d takes the device number and %s its type. The other fields stay equal, so
  // the devices differ in nothing else.
  std::string line =
      R"({"platform":0,"platform_name":"V","platform_version":"","device":%d,"device_name":"G","type":["%s"],"driver_version":"","opencl_c_version":"","compute_units":1,"clock_mhz":1,"global_memory_bytes":1,"max_allocation_bytes":1,"max_work_group_size":1,"vendor_id":1,"double_fp_config":0,"extensions":"","address_bits":32})";
  std::string lines;
  // Only the first element spells out std::pair; the list's element type is deduced from it and
  // the bare braces convert to it.
  for (auto [index, type] : {std::pair{0, "GPU"}, {1, "CPU"}, {2, "GPU"}}) {
    char text[512];
    // A line longer than the buffer would be cut off here and no longer parse as JSON, so a longer
    // pattern needs a larger buffer.
    std::snprintf(text, sizeof text, line.c_str(), index, type);
    lines += std::string(text) + "\n";
  }
  std::vector<Device> all = ParseDevices32(lines).AllDevices();
  ASSERT_EQ(all.size(), 3u);
  // The order is GPU, CPU, GPU: the third device has index 2 in its platform but 1 among the GPUs,
  // and the CPU has index 0 among the CPUs.
  EXPECT_EQ(all[2].indexInPlatform, 2);
  EXPECT_EQ(all[2].indexInPlatformType, 1);
  EXPECT_EQ(all[1].indexInPlatformType, 0);
  EXPECT_NE(all[0].key, all[2].key);  // one name, two keys
}

TEST(ParseDevices32, RejectsALineThatIsNotItsJson) {
  // Three ways to fail: text that is no JSON, an object that lacks the other fields, and valid
  // JSON that is not an object. Each must surface as std::runtime_error.
  for (const char* bad : {"not json\n", "{\"platform\":0}\n", "[1,2]\n"})
    EXPECT_THROW(ParseDevices32(bad), std::runtime_error) << bad;
}

// A 32-bit listing of one platform per device given.
DeviceListing Listing32Of(const std::vector<Device>& devices) {
  DeviceListing listing;
  for (const Device& d : devices) {
    Device listed = d;
    // With one device per platform the flat index and the platform index are the same number,
    // taken before the platform is added.
    listed.platformIndex = listed.index = static_cast<int>(listing.platforms.size());
    listing.platforms.push_back({listed.platformIndex, d.platformName, "", {listed}});
  }
  // Keys come last because namesakes are numbered, which needs the complete list.
  AssignDeviceKeys(listing.platforms);
  return listing;
}

// One query to Twin32: the 64-bit device, the 32-bit devices to search and the name of the one
// that must be found.
struct TwinCase {
  const char* title;
  Device device;
  std::vector<Device> listed32;
  const char* twinName;  // empty: none
};

class Twin32Test : public testing::TestWithParam<TwinCase> {};

TEST_P(Twin32Test, IsTheSameDeviceWhateverItsNameSaysOfTheBuild) {
  std::optional<Device> twin = Twin32(GetParam().device, Listing32Of(GetParam().listed32));
  // Compares contents by way of std::string; comparing the pointer with a literal would compare
  // addresses.
  if (std::string(GetParam().twinName).empty()) {
    // The message is evaluated only when the expectation fails, that is when twin holds a device,
    // so the dereference never meets an empty optional.
    EXPECT_FALSE(twin) << twin->name;
  } else {
    // Ends the test when there is no twin, before the next line dereferences it.
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->name, GetParam().twinName);
  }
}

// These names hold parentheses, an at sign, hyphens, digits and commas, so a comparison that
// splits names or treats them as patterns is put to the test.
const char* const kIntelCpu = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
const char* const kRyzen = "AMD Ryzen 9 5950X 16-Core Processor";
const char* const kRtx = "NVIDIA GeForce RTX 3080, compute capability 8.6";
// Vendor id and compute units are left at the defaults, so a case can differ from this device in a
// single property.
const Device kPoclI686 = Device64(kPocl, "pthread-i686-AMD EPYC", "cpu");
const Device kSimulator = Device64("Oclgrind", "Oclgrind Simulator", "cpu", 0, 1);

// The cases up to the two-candidate pairs must find a twin although the architecture word may
// differ: haswell and skylake-avx512 both lead to i686 because "AMD EPYC" remains. The
// two-candidate cases search the same list in the same order with either Radeon name, so position
// cannot decide. The "Other" cases each change one property, such as 8 compute units instead of 15
// or Ryzen 5900X for 5950X, and expect no twin.
INSTANTIATE_TEST_SUITE_P(
    Devices, Twin32Test,
    testing::Values(
        TwinCase{"PoclArchitectureWord",
                 Device64(kPocl, "pthread-haswell-AMD EPYC", "cpu"),
                 {kSimulator, kPoclI686},
                 "pthread-i686-AMD EPYC"},
        TwinCase{"PoclHyphenatedArchitectureWord",
                 Device64(kPocl, "pthread-skylake-avx512-AMD EPYC", "cpu"),
                 {kSimulator, kPoclI686},
                 "pthread-i686-AMD EPYC"},
        TwinCase{"NoArchitectureWord", kSimulator, {kSimulator, kPoclI686}, "Oclgrind Simulator"},
        TwinCase{"Parentheses",
                 Device64("Intel(R) OpenCL", kIntelCpu, "cpu", 0x8086, 12),
                 {Device64("Intel(R) OpenCL", kIntelCpu, "cpu", 0x8086, 12)},
                 kIntelCpu},
        TwinCase{"ModelNumberAndHyphen",
                 Device64("AMD Accelerated Parallel Processing", kRyzen, "cpu", 0x1002, 32),
                 {Device64("AMD Accelerated Parallel Processing", kRyzen, "cpu", 0x1002, 32)},
                 kRyzen},
        TwinCase{"Commas",
                 Device64("NVIDIA CUDA", kRtx, "gpu", 0x10de, 68),
                 {Device64("NVIDIA CUDA", kRtx, "gpu", 0x10de, 68)},
                 kRtx},
        TwinCase{"TwoCandidatesTheClosestName",
                 Device64("AMD Accelerated Parallel Processing", "AMD Radeon PRO W6800", "gpu",
                          0x1002, 60),
                 {Device64("AMD Accelerated Parallel Processing", "AMD Radeon RX 6800", "gpu",
                           0x1002, 60),
                  Device64("AMD Accelerated Parallel Processing", "AMD Radeon PRO W6800", "gpu",
                           0x1002, 60)},
                 "AMD Radeon PRO W6800"},
        TwinCase{"TwoCandidatesTheOtherClosestName",
                 Device64("AMD Accelerated Parallel Processing", "AMD Radeon RX 6800", "gpu",
                          0x1002, 60),
                 {Device64("AMD Accelerated Parallel Processing", "AMD Radeon RX 6800", "gpu",
                           0x1002, 60),
                  Device64("AMD Accelerated Parallel Processing", "AMD Radeon PRO W6800", "gpu",
                           0x1002, 60)},
                 "AMD Radeon RX 6800"},
        TwinCase{
            "OtherCpuModel", Device64(kPocl, "pthread-haswell-Intel Xeon", "cpu"), {kPoclI686}, ""},
        TwinCase{"OtherModelOfTheMaker",
                 Device64("AMD Accelerated Parallel Processing", kRyzen, "cpu", 0x1002, 32),
                 {Device64("AMD Accelerated Parallel Processing",
                           "AMD Ryzen 9 5900X 12-Core Processor", "cpu", 0x1002, 32)},
                 ""},
        TwinCase{
            "OtherPlatform", Device64("Other", "pthread-haswell-AMD EPYC", "cpu"), {kPoclI686}, ""},
        TwinCase{"OtherType", Device64(kPocl, "pthread-haswell-AMD EPYC", "gpu"), {kPoclI686}, ""},
        TwinCase{"OtherVendorId",
                 Device64(kPocl, "pthread-haswell-AMD EPYC", "cpu", 0x1002),
                 {kPoclI686},
                 ""},
        TwinCase{"OtherComputeUnits",
                 Device64(kPocl, "pthread-haswell-AMD EPYC", "cpu", kPoclVendor, 8),
                 {kPoclI686},
                 ""}),
    [](const testing::TestParamInfo<TwinCase>& param) { return param.param.title; });

// The braces make a listing without platforms; the answer is an empty optional, not an error.
TEST(Twin32, NoneInAnEmptyListing) {
  EXPECT_FALSE(Twin32(Device64(kPocl, "pthread-haswell-AMD EPYC", "cpu"), {}));
}

// The 64-bit platform names and the word that VendorSetFor must derive from them.
struct VendorCase {
  std::vector<std::string> platforms;
  const char* expected;
};

class VendorSetTest : public testing::TestWithParam<VendorCase> {};

TEST_P(VendorSetTest, HasTheImplementationsOfThe64BitPlatforms) {
  EXPECT_EQ(VendorSetFor(PlatformsNamed(GetParam().platforms)), GetParam().expected);
}

// Names other than the two implementations are ignored: "Other" beside PoCL still gives "pocl".
// With neither present, or no platform, the result is an empty string.
INSTANTIATE_TEST_SUITE_P(
    Platforms, VendorSetTest,
    testing::Values(VendorCase{{"Oclgrind", "Portable Computing Language"}, "both"},
                    VendorCase{{"Portable Computing Language"}, "pocl"},
                    VendorCase{{"Oclgrind"}, "oclgrind"},
                    VendorCase{{"Other", "Portable Computing Language"}, "pocl"},
                    VendorCase{{"Other"}, ""}, VendorCase{{}, ""}));

// A 32-bit row on a device: through the wrapper on the twin, or its 64-bit
// build with a note; a 64-bit row stays as it is.
TEST(PlaceOnDevice, RunsTheTwinThroughTheWrapperElseThe64BitBuild) {
  // The last two values mark the row as 32-bit and name the build to fall back on; row64 below
  // leaves them out.
  CaseRow row32{"prog", "prog32", "", DeviceHandoff::PlatformAndType, {}, {}, {}, true, "prog64"};
  Device pocl = Device64(kPocl, "pthread-haswell-AMD EPYC", "cpu");
  Listing32 bit32{"/x/run-i386", "both", ParseDevices32(kBothLines)};

  // The haswell device matches the i686 one in kBothLines by model, platform, type, vendor id and
  // 15 compute units.
  CaseRow placed = PlaceOnDevice(row32, pocl, bit32);
  EXPECT_EQ(placed.binary, "prog32");
  EXPECT_EQ(placed.launcher, (std::vector<std::string>{"/x/run-i386", "--vendors", "both"}));
  ASSERT_TRUE(placed.device32);
  // The 64-bit device is passed in, yet the variables must describe the twin that the row now
  // carries: platform 2 and device 0 within its type, not its flat index 1. A variable that is not
  // set reads as an empty string through operator[] and fails the comparison.
  std::map<std::string, std::string> handed = DeviceVariables(placed, pocl);
  EXPECT_EQ(handed["OCLBENCH_PLATFORM"], "2");
  EXPECT_EQ(handed["OCLBENCH_DEVICE_TYPE"], "cpu");
  EXPECT_EQ(handed["OCLBENCH_DEVICE"], "0");
  // The note names the twin as 32, platform and device, joined by colons.
  EXPECT_NE(placed.note.find("32:2:0"), std::string::npos) << placed.note;

  // The wrapper path is given but the listing is empty, so there is no twin: the launcher stays
  // empty and the note says why the other build ran.
  CaseRow fallback = PlaceOnDevice(row32, pocl, {"/x/run-i386", "pocl", {}});
  EXPECT_EQ(fallback.binary, "prog64");
  EXPECT_TRUE(fallback.launcher.empty());
  EXPECT_FALSE(fallback.device32);
  EXPECT_NE(fallback.note.find("no i386 OpenCL tree"), std::string::npos) << fallback.note;

  CaseRow row64{"other", "other", "", DeviceHandoff::PlatformAndType, {}, {}};
  // A twin exists in bit32, but a row that is not 32-bit must not be moved to it.
  CaseRow kept = PlaceOnDevice(row64, pocl, bit32);
  EXPECT_EQ(kept.binary, "other");
  EXPECT_TRUE(kept.launcher.empty());
  EXPECT_TRUE(kept.note.empty());
}

}  // namespace
