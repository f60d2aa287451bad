/*
 * Checks how OpenCL devices get their keys and how a --device list picks among them, on the four
 * made-up devices that All() builds afresh at each call. The key tests compare the keys of a whole
 * listing and of single names. The selection tests pass a list to SelectDevices and compare the
 * flat indices it returns, or the text of the UsageError it throws. The expected indices 0 to 3
 * therefore rest on the order of the made-up listing.
 */
#include "devices.hpp"

#include <gtest/gtest.h>

#include "device_listing.hpp"

namespace {

TEST(DeviceKeys, NumberNamesakesWhateverElseIsListed) {
  std::vector<std::string> keys;
  for (const Device& d : All()) keys.push_back(d.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Oclgrind-Simulator", "pthread-haswell-AMD-EPYC-7B13",
                                            "Big-GPU-1", "Big-GPU-2"}));
  // Without the simulator's platform in front the keys stay as they were.
  std::vector<Platform> platforms = Platforms();
  // The two-GPU platform moves from place 2 to place 1. The suffix counts devices of one name, so
  // it stays 1 and 2 whatever the platform's place.
  platforms.erase(platforms.begin());
  AssignDeviceKeys(platforms);
  EXPECT_EQ(platforms[1].devices[0].key, "Big-GPU-1");
  EXPECT_EQ(platforms[1].devices[1].key, "Big-GPU-2");
}

struct KeyCase {
  const char* name;
  const char* key;
};

class DeviceKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DeviceKey, KeepsLettersDigitsDotsAndUnderscoresWithSingleHyphensInside) {
  EXPECT_EQ(KeyOfName(GetParam().name), GetParam().key);
}

// A run of other characters gives one hyphen: the ") " in "Core(TM) i7" becomes the single hyphen
// of "Core-TM-i7". Dots, underscores and hyphens at the ends go, and a name with nothing left
// becomes "device".
INSTANTIATE_TEST_SUITE_P(
    Names, DeviceKey,
    ::testing::Values(
        KeyCase{"pthread-skylake-avx512-AMD EPYC", "pthread-skylake-avx512-AMD-EPYC"},
        KeyCase{"pthread-i686-AMD EPYC", "pthread-i686-AMD-EPYC"},
        KeyCase{"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "Intel-R-Core-TM-i7-8700-CPU-3.20GHz"},
        KeyCase{"AMD Ryzen 9 5950X 16-Core Processor", "AMD-Ryzen-9-5950X-16-Core-Processor"},
        KeyCase{"NVIDIA GeForce RTX 3080, compute capability 8.6",
                "NVIDIA-GeForce-RTX-3080-compute-capability-8.6"},
        KeyCase{"Radeon RX 480 Graphics (Ellesmere)", "Radeon-RX-480-Graphics-Ellesmere"},
        KeyCase{"  (gfx1030) -- ", "gfx1030"}, KeyCase{"_cpu_dev_.", "cpu_dev"},
        KeyCase{"-.x._", "x"},
        // Bytes of other scripts are not letters on any machine, whatever its locale.
        KeyCase{"Ger\xc3\xa4t 2", "Ger-t-2"}, KeyCase{"()", "device"}, KeyCase{"", "device"}));

struct SelectionCase {
  const char* title;
  std::string list;
  std::vector<int> indices;
};

class DeviceSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(DeviceSelection, ChoosesTheNamedDevices) {
  std::vector<int> indices;
  for (const Device& d : SelectDevices(All(), GetParam().list)) indices.push_back(d.index);
  EXPECT_EQ(indices, GetParam().indices);
}

// The result follows the list, not the listing: "3,0" gives 3 before 0. "2:1" is the second device
// of platform 2, flat index 3.
INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceSelection,
    ::testing::Values(SelectionCase{"DefaultIsTheFirstCpuOtherThanTheSimulator", "", {1}},
                      SelectionCase{"FlatIndices", "3,0", {3, 0}},
                      SelectionCase{"PlatformAndDevice", "2:1", {3}},
                      SelectionCase{"TypeLeavesTheSimulatorOut", "cpu", {1}},
                      SelectionCase{"TypeOnlyTheSimulatorHas", "accelerator", {0}},
                      SelectionCase{"NameSubstringAnyCase", "big gpu", {2, 3}},
                      SelectionCase{"All", "all", {0, 1, 2, 3}},
                      SelectionCase{"RepeatsOnce", "1,cpu,1:0", {1}}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

struct BadSelection {
  const char* title;
  std::string list;
  std::string message;
};

class BadDeviceSelection : public ::testing::TestWithParam<BadSelection> {};

TEST_P(BadDeviceSelection, NamesTheItem) {
  try {
    SelectDevices(All(), GetParam().list);
    FAIL() << "no error";
  } catch (const UsageError& e) {
    EXPECT_EQ(e.what(), GetParam().message);
  }
}

// One item without a match fails the whole list: "0,fpga" throws although 0 matches.
INSTANTIATE_TEST_SUITE_P(
    Lists, BadDeviceSelection,
    ::testing::Values(
        BadSelection{"FlatIndexOutOfRange", "4", "--device: no OpenCL device matches '4'"},
        BadSelection{"DeviceOutOfPlatform", "1:1", "--device: no OpenCL device matches '1:1'"},
        BadSelection{"UnknownName", "0,fpga", "--device: no OpenCL device matches 'fpga'"},
        BadSelection{"EmptyItems", ",", "--device: empty device list"}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

// The simulator has the CPU type bit too, yet the default passes it over and throws.
TEST(DeviceSelection, WithoutAnOrdinaryCpuAsksForAChoice) {
  std::vector<Device> simulatorOnly = {All()[0]};
  EXPECT_THROW(SelectDevices(simulatorOnly, ""), UsageError);
}

}  // namespace
