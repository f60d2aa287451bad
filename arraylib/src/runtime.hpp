#pragma once
// The OpenCL side of the library: devices, their contexts and queues,
// the buffer pools and the checked-call helper.
#include <CL/cl.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "errors.hpp"
#include "node.hpp"

namespace af::detail {

struct DeviceInfo {
  cl_platform_id platform;
  cl_device_id device;
  std::string platformName;
  std::string deviceName;
  std::string versions;  // CL_DEVICE_VERSION and CL_DRIVER_VERSION: compiled kernels depend on them
  cl_device_type type;
  cl_ulong memory;
  cl_ulong maxAlloc;
  // Work-items of a group that step through a chain of steps, and the
  // elements each takes: on a CPU one vector of floats (the device's
  // preferred width), so that a step runs as one vector operation per
  // work-item; elsewhere one.
  std::size_t stepGroup, stepLanes;
  std::size_t maxGroup;  // CL_DEVICE_MAX_WORK_GROUP_SIZE
};

// One device's context, queue and pool of freed buffers: made on the
// device's first use and kept for the life of the process, so that arrays
// made on it stay valid across device switches.
struct DeviceState {
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  std::multimap<std::size_t, cl_mem> pool;  // freed buffers by size
};

struct Runtime {
  std::vector<DeviceInfo> devices;  // fixed once listed
  int defaultDevice = 0;

  static Runtime& Get();
  // The calling thread's device (each thread chooses its own, the default at first).
  int Active() const;
  void SetActive(int device);
  const DeviceInfo& Device() const { return devices[Active()]; }
  // The device's context and queue, created on first use (under EngineMutex).
  DeviceState& Ready(int device);

 private:
  std::vector<DeviceState> states_;
};

// Guards the runtime, the buffer pools, the kernel caches and the traversal
// marks of the planner: arrays may be used from several threads at once.
std::recursive_mutex& EngineMutex();
using EngineLock = std::lock_guard<std::recursive_mutex>;

// A buffer of the active device.
BufferPtr AllocateBuffer(std::size_t bytes);
// The active device's context. Its queue belongs to its submission thread
// (submission.hpp); work still waiting to be batched is not on it yet (see
// RunWaitingWork).
cl_context Context();
// Throws af::exception unless the buffer belongs to the active device.
void CheckOnActiveDevice(const DeviceBuffer& buffer);

}  // namespace af::detail
