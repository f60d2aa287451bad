#include "devices32.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

namespace {

// oclbench-devices32's lines on the i386 two-platform set-up, plus a platform
// without devices in between.
const char* const kBothLines =
    R"lines({"platform":0,"platform_name":"Oclgrind","platform_version":"OpenCL 1.2 (Oclgrind 21.10)","device":0,"device_name":"Oclgrind Simulator","type":["GPU","CPU","ACCELERATOR","DEFAULT"],"driver_version":"Oclgrind 21.10","opencl_c_version":"OpenCL C 1.2","compute_units":1,"clock_mhz":1,"global_memory_bytes":134217728,"double":true,"address_bits":32}
{"platform":1,"platform_name":"Empty","platform_version":"OpenCL 3.0","devices":0}
{"platform":2,"platform_name":"Portable Computing Language","platform_version":"OpenCL 3.0 PoCL 3.1","device":0,"device_name":"pthread-i686-AMD EPYC","type":["CPU"],"driver_version":"3.1+debian","opencl_c_version":"OpenCL C 1.2 PoCL","compute_units":15,"clock_mhz":2445,"global_memory_bytes":4294967295,"double":false,"address_bits":32}
)lines";

Device Device64(const std::string& platformName, const std::string& name, const std::string& type) {
  Device d;
  d.platformName = platformName;
  d.name = name;
  d.typeName = type;
  d.typeBits = TypeBits(type);
  d.key = name;
  return d;
}

DeviceListing PlatformsNamed(const std::vector<std::string>& names) {
  DeviceListing listing;
  for (const std::string& name : names)
    listing.platforms.push_back({static_cast<int>(listing.platforms.size()), name, "", {}});
  return listing;
}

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
  EXPECT_EQ(all[1].index, 1);
  EXPECT_EQ(all[1].indexInPlatformType, 0);
  EXPECT_EQ(all[1].key, "pthread-i686-AMD-EPYC");
  EXPECT_EQ(all[1].addressBits, 32u);
  EXPECT_EQ(all[1].globalMemoryBytes, 4294967295u);
  EXPECT_FALSE(all[1].doubleSupport);
}

TEST(ParseDevices32, CountsDevicesPerTypeWithinAPlatform) {
  std::string line =
      R"({"platform":0,"platform_name":"V","platform_version":"","device":%d,"device_name":"G","type":["%s"],"driver_version":"","opencl_c_version":"","compute_units":1,"clock_mhz":1,"global_memory_bytes":1,"double":false,"address_bits":32})";
  std::string lines;
  for (auto [index, type] : {std::pair{0, "GPU"}, {1, "CPU"}, {2, "GPU"}}) {
    char text[512];
    std::snprintf(text, sizeof text, line.c_str(), index, type);
    lines += std::string(text) + "\n";
  }
  std::vector<Device> all = ParseDevices32(lines).AllDevices();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].indexInPlatform, 2);
  EXPECT_EQ(all[2].indexInPlatformType, 1);
  EXPECT_EQ(all[1].indexInPlatformType, 0);
  EXPECT_NE(all[0].key, all[2].key);  // one name, two keys
}

TEST(ParseDevices32, RejectsALineThatIsNotItsJson) {
  for (const char* bad : {"not json\n", "{\"platform\":0}\n", "[1,2]\n"})
    EXPECT_THROW(ParseDevices32(bad), std::runtime_error) << bad;
}

struct NameCase {
  const char* name;
  const char* expected;
};

class NameWithoutArchitectureTest : public testing::TestWithParam<NameCase> {};

TEST_P(NameWithoutArchitectureTest, DropsTheSecondWord) {
  EXPECT_EQ(NameWithoutArchitecture(GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names, NameWithoutArchitectureTest,
                         testing::Values(NameCase{"pthread-haswell-AMD EPYC", "pthread-AMD EPYC"},
                                         NameCase{"pthread-i686-AMD EPYC", "pthread-AMD EPYC"},
                                         NameCase{"Oclgrind Simulator", "Oclgrind Simulator"},
                                         NameCase{"cpu-x86", "cpu-x86"}, NameCase{"", ""}));

struct TwinCase {
  const char* title;
  Device device;
  const char* twinKey;  // empty: none
};

class Twin32Test : public testing::TestWithParam<TwinCase> {};

TEST_P(Twin32Test, MatchesPlatformTypeAndNameApartFromTheArchitecture) {
  std::optional<Device> twin = Twin32(GetParam().device, ParseDevices32(kBothLines));
  if (std::string(GetParam().twinKey).empty()) {
    EXPECT_FALSE(twin) << twin->key;
  } else {
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->key, GetParam().twinKey);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, Twin32Test,
    testing::Values(
        TwinCase{"PoclCpu",
                 Device64("Portable Computing Language", "pthread-haswell-AMD EPYC", "cpu"),
                 "pthread-i686-AMD-EPYC"},
        TwinCase{"OclgrindSimulator", Device64("Oclgrind", "Oclgrind Simulator", "cpu"),
                 "Oclgrind-Simulator"},
        TwinCase{"OtherCpuModel",
                 Device64("Portable Computing Language", "pthread-haswell-Intel Xeon", "cpu"), ""},
        TwinCase{"SameNameOtherPlatform", Device64("Other", "pthread-haswell-AMD EPYC", "cpu"), ""},
        TwinCase{"SameNameOtherType",
                 Device64("Portable Computing Language", "pthread-haswell-AMD EPYC", "gpu"), ""}),
    [](const testing::TestParamInfo<TwinCase>& param) { return param.param.title; });

TEST(Twin32, NoneInAnEmptyListing) {
  EXPECT_FALSE(
      Twin32(Device64("Portable Computing Language", "pthread-haswell-AMD EPYC", "cpu"), {}));
}

struct VendorCase {
  std::vector<std::string> platforms;
  const char* expected;
};

class VendorSetTest : public testing::TestWithParam<VendorCase> {};

TEST_P(VendorSetTest, HasTheImplementationsOfThe64BitPlatforms) {
  EXPECT_EQ(VendorSetFor(PlatformsNamed(GetParam().platforms)), GetParam().expected);
}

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
  CaseRow row32{"prog", "prog32", "", DeviceHandoff::PlatformAndType, {}, {}, {}, true, "prog64"};
  Device pocl = Device64("Portable Computing Language", "pthread-haswell-AMD EPYC", "cpu");
  Listing32 bit32{"/x/run-i386", "both", ParseDevices32(kBothLines)};

  CaseRow placed = PlaceOnDevice(row32, pocl, bit32);
  EXPECT_EQ(placed.binary, "prog32");
  EXPECT_EQ(placed.launcher, (std::vector<std::string>{"/x/run-i386", "--vendors", "both"}));
  ASSERT_TRUE(placed.device32);
  std::map<std::string, std::string> handed = DeviceVariables(placed, pocl);
  EXPECT_EQ(handed["OCLBENCH_PLATFORM"], "2");
  EXPECT_EQ(handed["OCLBENCH_DEVICE_TYPE"], "cpu");
  EXPECT_EQ(handed["OCLBENCH_DEVICE"], "0");
  EXPECT_NE(placed.note.find("32:2:0"), std::string::npos) << placed.note;

  CaseRow fallback = PlaceOnDevice(row32, pocl, {"/x/run-i386", "pocl", {}});
  EXPECT_EQ(fallback.binary, "prog64");
  EXPECT_TRUE(fallback.launcher.empty());
  EXPECT_FALSE(fallback.device32);
  EXPECT_NE(fallback.note.find("no i386 OpenCL tree"), std::string::npos) << fallback.note;

  CaseRow row64{"other", "other", "", DeviceHandoff::PlatformAndType, {}, {}};
  CaseRow kept = PlaceOnDevice(row64, pocl, bit32);
  EXPECT_EQ(kept.binary, "other");
  EXPECT_TRUE(kept.launcher.empty());
  EXPECT_TRUE(kept.note.empty());
}

}  // namespace
