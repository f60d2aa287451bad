// The public device API: listing, choosing and describing the devices.
#include <af/device.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "array_nodes.hpp"
#include "runtime.hpp"

namespace af {

using detail::Runtime;

int getDeviceCount() { return static_cast<int>(Runtime::Get().devices.size()); }
int getDevice() { return Runtime::Get().Active(); }

// An invalid number throws before any work is queued, so the active device and the pending arrays
// stay as they were.
void setDevice(int device) {
  Runtime& r = Runtime::Get();
  if (device < 0 || device >= static_cast<int>(r.devices.size()))
    detail::Fail("Invalid device number " + std::to_string(device) + ": there are " +
                 std::to_string(r.devices.size()) + " devices (0 .. " +
                 std::to_string(r.devices.size() - 1) + ")");
  // Pending values are computed on the device that they were made for.
  detail::QueuePendingWork();
  // Switching comes last because a launch goes to the queue of whichever device is active when it
  // is enqueued.
  r.SetActive(device);
}

void info() {
  Runtime& r = Runtime::Get();
  std::printf("arraylib v%s (OpenCL, 64-bit Linux)\n", ARRAYLIB_VERSION);
  for (size_t d = 0; d < r.devices.size(); ++d) {
    const detail::DeviceInfo& dev = r.devices[d];
    bool active = static_cast<int>(d) == r.Active();
    // The active device's number is printed as [0], another's as -1-. The shift by 20 turns bytes
    // into units of 1048576, so 8589934592 prints as 8192.
    std::printf("%s%zu%s %s: %s, %llu MB\n", active ? "[" : "-", d, active ? "]" : "-",
                dev.platformName.c_str(), dev.deviceName.c_str(),
                static_cast<unsigned long long>(dev.memory >> 20));
  }
  std::fflush(stdout);
}

// The pointer must come from the malloc family; null is allowed and does nothing.
void freeHost(void* ptr) { std::free(ptr); }

}  // namespace af
