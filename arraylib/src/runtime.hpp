#pragma once
// The OpenCL side of the library: devices, the active context and queue,
// the buffer pool and the checked-call helper.
#include <CL/cl.h>

#include <string>
#include <vector>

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
};

struct Runtime {
  std::vector<DeviceInfo> devices;
  int active = 0;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  int contextDevice = -1;

  static Runtime& Get();
  const DeviceInfo& Device() const { return devices[active]; }
  // Creates the active device's context and queue on first use.
  void Ready();
};

// Throws af::exception naming the call and status unless status is CL_SUCCESS.
void Check(cl_int status, const char* call);
[[noreturn]] void Fail(const std::string& message);

BufferPtr AllocateBuffer(std::size_t bytes);
cl_command_queue Queue();
cl_context Context();

}  // namespace af::detail
