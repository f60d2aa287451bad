/*
 * Brings up one OpenCL device, builds a kernel from a source file and measures intervals on a
 * 32-bit microsecond clock. The device and context live in globals of the shared runtime, so
 * StartUpGPU has to run before compileKernelFromFile.
 */
#include "FileKernelRuntime.hpp"

#include <cstdio>
#include <cstdlib>

#include "device_choice.hpp"
#include "errors.hpp"

namespace {
constexpr cl_uint kPlatformIndex = 0;
constexpr cl_device_type kDeviceType = CL_DEVICE_TYPE_GPU;
}  // namespace

void StartUpGPU() {
  DeviceChoice choice = ApplyDeviceOverrides(kPlatformIndex, kDeviceType);
  printf("StartUpGPU\n");
  QueryPlatformCount();
  printf("numPLAT: %u\n", num_platforms);
  FetchPlatforms();
  SelectPlatform(choice.platformIndex);
  QueryDeviceCount(choice.deviceType);
  // Limiting before the print and the fetch makes both use the reduced count.
  LimitToOneDevice(choice.deviceIndex);
  printf("numDEV: %u\n", num_devices);
  FetchDevices(choice.deviceType);
  CreateContextAndQueue();
}

void compileKernelFromFile(std::string kernelName, const char* fileName, cl_kernel* kernel,
                           std::string defines) {
  char* text = ReadSources(fileName);
  if (text != nullptr) {
    fputs(text, stdout);
    putchar('\n');
  }
  // A null text (the file could not be read) fails here with CL_INVALID_VALUE.
  cl_program program = CreateProgramFromText(text);
  BuildProgramOrExit(program, defines);
  cl_int status = 0;
  *kernel = clCreateKernel(program, kernelName.c_str(), &status);
  oclCheckErr(status, "clCreateKernel");
  // The kernel keeps its own reference to the program, so it stays usable after this release.
  status |= clReleaseProgram(program);
  oclCheckErr(status, "clReleaseProgram");
  free(text);
}

int32_t MicrosecondsOf(const timeval& time) {
  // Unsigned arithmetic wraps where the signed 32-bit value would overflow.
  uint32_t micros =
      static_cast<uint32_t>(time.tv_sec) * 1000000u + static_cast<uint32_t>(time.tv_usec);
  // For example, 5000 s is 5000000000 microseconds, which wraps to 705032704.
  return static_cast<int32_t>(micros);
}

uint32_t MicrosecondsBetween(int32_t start, int32_t end) {
  // Unsigned subtraction cancels the wrap: from 2147483647 to -2147483648 gives 1. Intervals of
  // 2^32 microseconds or more lose their whole wraps.
  return static_cast<uint32_t>(end) - static_cast<uint32_t>(start);
}

int32_t get_system_time_in_microseconds() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return MicrosecondsOf(now);
}
