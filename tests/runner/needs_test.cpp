/*
 * Checks the comparison of what a benchmark case needs with what a device offers. NeedsOf derives
 * the needs from the program name and its arguments, and WhatTheDeviceLacks turns them and a
 * Device into a reason, empty when the case can run. UnsupportedReason asks the same for a placed
 * row, and MarkUnsupportedCases writes such reasons into each device of a listing. Limited makes
 * the devices, so a test can set each limit by itself.
 */
#include "needs.hpp"

#include <gtest/gtest.h>

namespace {

// A 64-bit type, because products such as 22000 * kMiB do not fit in 32 bits.
constexpr std::uint64_t kMiB = 1024 * 1024;

// A device with double precision, work-groups up to maxWorkGroup and the
// given largest buffer and global memory (0: not reported).
Device Limited(std::uint64_t maxWorkGroup, std::uint64_t maxAllocation, std::uint64_t global,
               bool doubles = true) {
  Device d;
  d.doubleSupport = doubles;
  d.maxWorkGroupSize = maxWorkGroup;
  d.maxAllocationBytes = maxAllocation;
  d.globalMemoryBytes = global;
  return d;
}

// Large enough for the cases that use it, so a reason can come only from a limit that a test
// lowers.
const Device kLarge = Limited(4096, 8192 * kMiB, 22000 * kMiB);

struct LackCase {
  const char* title;
  std::string program;
  std::string arguments;
  Device device;
  std::string reason;  // empty: the device can run it
};

class DeviceLacks : public testing::TestWithParam<LackCase> {};

TEST_P(DeviceLacks, NameWhatTheCaseNeedsAndTheDeviceHasNot) {
  const LackCase& c = GetParam();
  // Compares the whole text, so the wording, the units and the order of the reasons are fixed
  // here.
  EXPECT_EQ(WhatTheDeviceLacks(NeedsOf(c.program, c.arguments), c.device), c.reason);
}

// Reasons are joined by semicolons: double precision, work-group size, largest buffer, then global
// memory. For -n 4096 the matrix has 12288 x 4096 elements of 4 bytes, which is 192 MiB. A limit
// of 0 is not checked, and without -n the buffer sizes are unknown, so even limits of 1 byte give
// no reason. Amounts below a MiB are told in bytes, as with 8192 against 4096.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceLacks,
    testing::Values(
        LackCase{"EveryCaseOnALargeDevice", "oclKNearest", "-n 4096 -k 16", kLarge, ""},
        LackCase{"DoublePrecision", "oclLaplace", "-n 4096 -k 4",
                 Limited(4096, 8192 * kMiB, 22000 * kMiB, false),
                 "device has no double precision (cl_khr_fp64)"},
        LackCase{"SinglePrecisionNeedsNoDoubles", "oclNBody", "-n 8192",
                 Limited(4096, 8192 * kMiB, 22000 * kMiB, false), ""},
        LackCase{"WorkGroupSize", "oclNBody", "-n 8192", Limited(8, 0, 0),
                 "work-group size 16 above the device's largest, 8"},
        LackCase{"WorkGroupSizeOfTheFileKernel", "oclKNearest2", "", Limited(4, 0, 0),
                 "work-group size 8 above the device's largest, 4"},
        LackCase{"EveryLackJoined", "oclLaplace", "-n 4096 -k 4", Limited(128, 0, 0, false),
                 "device has no double precision (cl_khr_fp64); work-group size 256 above the "
                 "device's largest, 128"},
        // The 3n x n distance matrix, 192 MiB, against Oclgrind's 128 MiB.
        LackCase{"LargestBufferAndGlobalMemory", "oclKNearest", "-n 4096 -k 16",
                 Limited(1024, 128 * kMiB, 128 * kMiB),
                 "a buffer of 192 MiB above the device's largest allocation, 128 MiB; buffers of "
                 "193 MiB in all above the device's global memory, 128 MiB"},
        LackCase{"GlobalMemoryAlone", "oclLaplace", "-n 1048576 -k 16",
                 Limited(1024, 256 * kMiB, 300 * kMiB),
                 "buffers of 400 MiB in all above the device's global memory, 300 MiB"},
        LackCase{"SmallBuffersInBytes", "oclNBody", "-n 1024", Limited(1024, 4096, 0),
                 "a buffer of 8192 bytes above the device's largest allocation, 4096 bytes"},
        LackCase{"LimitsNotReported", "oclLaplace", "-n 4096 -k 4", Limited(0, 0, 0), ""},
        LackCase{"BuffersUnknownWithoutTheirParameter", "oclNBody", "", Limited(1024, 1, 1), ""},
        LackCase{"ArrayLibraryPrograms", "gforMatMul", "", Limited(1, 1, 1, false), ""}),
    [](const testing::TestParamInfo<LackCase>& param) { return param.param.title; });

// A 32-bit program is checked on the twin it runs on, not on the 64-bit device.
TEST(UnsupportedReason, OfARowPlacedOnATwinIsThatOfTheTwin) {
  CaseRow row{"oclKNearest2", "oclKNearest2", "", DeviceHandoff::PlatformAndType, {}, {}};
  // Without a twin the row is checked on the device passed in, which has room for work-groups of
  // 8.
  EXPECT_EQ(UnsupportedReason(row, kLarge), "");
  // Once the row carries a twin, its limit of 4 decides, though the device passed in is still
  // kLarge.
  row.device32 = Limited(4, 0, 0);
  EXPECT_EQ(UnsupportedReason(row, kLarge), "work-group size 8 above the device's largest, 4");
}

TEST(MarkUnsupportedCases, NamesTheSuitesCasesAtTheirDefaultArguments) {
  DeviceListing listing;
  listing.platforms.push_back({0, "P", "", {Limited(4096, 8192 * kMiB, 22000 * kMiB, false)}});
  // Copied before the first call, which writes into the listing; otherwise the 32-bit check would
  // start with reasons already filled in.
  DeviceListing bit32 = listing;
  // The device is large but has no doubles, so only the case that needs them may be named, with
  // its arguments in front of the reason.
  MarkUnsupportedCases(listing, false);
  EXPECT_EQ(listing.platforms[0].devices[0].unsupportedCases,
            (std::vector<std::string>{
                "oclLaplace -n 4096 -k 4: device has no double precision (cl_khr_fp64)"}));
  // The 32-bit listing: its one program needs no doubles.
  MarkUnsupportedCases(bit32, true);
  EXPECT_TRUE(bit32.platforms[0].devices[0].unsupportedCases.empty());
}

}  // namespace
