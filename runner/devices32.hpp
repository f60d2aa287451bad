#pragma once
// The 32-bit OpenCL platforms: the i386 implementations that bin/run-i386
// runs a 32-bit program on, listed by bin/oclbench-devices32 through it, and
// the 32-bit twin of a 64-bit device that a 32-bit program runs on instead.
#include <optional>
#include <string>
#include <vector>

#include "cases.hpp"
#include "devices.hpp"

struct Listing32 {
  std::string wrapper;    // the command that runs a 32-bit program
  std::string vendorSet;  // its --vendors value: pocl, oclgrind or both
  DeviceListing listing;  // empty without the i386 tree
};

// $OCLBENCH_RUN_I386 when set, else run-i386 in binDir.
std::string WrapperPath(const std::string& binDir);

// The i386 vendor set with the same implementations as the 64-bit platforms:
// both, pocl or oclgrind; empty when neither is among them.
std::string VendorSetFor(const DeviceListing& listing64);

// The 32-bit platforms of the vendor set matching listing64; an empty
// listing when there is no such set, no wrapper or no i386 tree.
Listing32 List32BitDevices(const std::string& binDir, const DeviceListing& listing64);

// oclbench-devices32's lines as a listing (keys of their own, address bits
// as reported). Throws std::runtime_error on a line that is not its JSON.
DeviceListing ParseDevices32(const std::string& lines);

// The 32-bit device that is the same device as this 64-bit one: of the same
// OpenCL implementation (platform name), type, vendor id and compute units,
// and of the same CPU model where a CPU device's name carries one (the words
// from a CPU maker's name on: "AMD EPYC" in "pthread-haswell-AMD EPYC" and
// "pthread-i686-AMD EPYC"); of several, the one with the closest name (the
// fewest characters changed, the first listed on a tie).
std::optional<Device> Twin32(const Device& device, const DeviceListing& listing32);

// The row as it runs on device: a 32-bit program through the wrapper on the
// device's twin, or its 64-bit build with a note where there is none. Other
// rows come back as they are.
CaseRow PlaceOnDevice(CaseRow row, const Device& device, const Listing32& bit32);

// The 32-bit section of `oclbench list` (nothing for an empty listing), and
// the listing with a "platforms32" array added when there is one.
std::string Describe32BitListing(const Listing32& bit32);
std::string ListingJsonWith32Bit(const DeviceListing& listing64, const Listing32& bit32);
