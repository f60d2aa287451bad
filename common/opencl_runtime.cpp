/*
 * Brings up one OpenCL device and builds kernels for it, with the results kept in globals that the
 * steps hand to each other. The order in StartUpGPU is required: platform count, platform list,
 * selection, device count, limit, device list, then context and queue, since later steps read what
 * earlier ones stored. A kernel build needs the context and device_ids[0], so it comes after the
 * start-up. A status passed to oclCheckErr ends the process when it is not 0, while ReadSources
 * prints a file problem and returns null.
 */
#include "opencl_runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "device_choice.hpp"
#include "errors.hpp"
#include "host_memory.hpp"
#include "report.hpp"

cl_uint num_platforms = 0;
cl_platform_id* platform_ids = nullptr;
cl_platform_id platform_id = nullptr;
cl_uint num_devices = 0;
cl_device_id* device_ids = nullptr;
cl_context context = nullptr;
cl_command_queue command_queue = nullptr;
std::string KernelDefines;
long isFirstTime = 1;

namespace {

// The trailing space keeps the option apart from the defines appended to it.
constexpr const char* kFastMathOption = "-cl-fast-relaxed-math ";
// Set by LimitToOneDevice and read by FetchDevices, so the limit has to come first.
cl_uint chosen_device_index = 0;

void ReportDeviceName(cl_device_id device) {
  size_t length = 0;
  clGetDeviceInfo(device, CL_DEVICE_NAME, 0, nullptr, &length);
  // One zeroed byte beyond the reported length keeps the text terminated, and a failed length
  // query leaves an empty name.
  std::vector<char> name(length + 1, '\0');
  clGetDeviceInfo(device, CL_DEVICE_NAME, length, name.data(), nullptr);
  ReportLine(kDeviceNameTag, name.data());
}

void WriteKernelFile(const char* fileName, const std::string& source) {
  // An unwritable file is not an error: the build goes on from memory.
  if (FILE* file = fopen(fileName, "wb")) {
    fwrite(source.data(), 1, source.size(), file);
    fclose(file);
  }
}

void PrintBuildLog(cl_program program) {
  size_t length = 0;
  clGetProgramBuildInfo(program, device_ids[0], CL_PROGRAM_BUILD_LOG, 0, nullptr, &length);
  std::vector<char> log(length + 1, '\0');
  clGetProgramBuildInfo(program, device_ids[0], CL_PROGRAM_BUILD_LOG, length, log.data(), nullptr);
  std::cout << "--- Build Log ---" << std::endl;
  std::cout << log.data() << std::endl;
}

}  // namespace

void QueryPlatformCount() {
  oclCheckErr(clGetPlatformIDs(0, nullptr, &num_platforms), "clGetPlatformIDs1");
}

void FetchPlatforms() {
  platform_ids = AllocateHostArray<cl_platform_id>(num_platforms, "the platform list");
  oclCheckErr(clGetPlatformIDs(num_platforms, platform_ids, nullptr), "clGetPlatformIDs2");
}

void SelectPlatform(cl_uint platformIndex) {
  if (platformIndex >= num_platforms) {
    printf("Platform index %u was asked for, but only %u platform(s) exist\n", platformIndex,
           num_platforms);
    // The status is a nonzero constant, so this call does not return and the index below is in
    // range.
    oclCheckErr(CL_INVALID_PLATFORM, "clGetPlatformIDs2");
  }
  platform_id = platform_ids[platformIndex];
}

void QueryDeviceCount(cl_device_type deviceType) {
  oclCheckErr(clGetDeviceIDs(platform_id, deviceType, 0, nullptr, &num_devices), "clGetDeviceIDs1");
}

void LimitToOneDevice(cl_uint deviceIndex) {
  if (num_devices != 0 && deviceIndex >= num_devices) {
    printf("Device index %u was asked for, but only %u device(s) of the type exist\n", deviceIndex,
           num_devices);
    oclCheckErr(CL_DEVICE_NOT_FOUND, "clGetDeviceIDs2");
  }
  chosen_device_index = deviceIndex;
  num_devices = num_devices == 0 ? 0 : 1;
}

void FetchDevices(cl_device_type deviceType) {
  // The devices up to the chosen one; the chosen one moves to the front.
  cl_uint fetched = num_devices == 0 ? 0 : chosen_device_index + 1;
  device_ids = AllocateHostArray<cl_device_id>(fetched, "the device list");
  oclCheckErr(clGetDeviceIDs(platform_id, deviceType, fetched, device_ids, nullptr),
              "clGetDeviceIDs2");
  // With index 2 of 4 devices, three handles are fetched and the third is copied to the front;
  // num_devices is already 1, so the context gets just that one.
  if (fetched != 0) device_ids[0] = device_ids[chosen_device_index];
}

void CreateContextAndQueue() {
  cl_int status = 0;
  context = clCreateContext(nullptr, num_devices, device_ids, nullptr, nullptr, &status);
  oclCheckErr(status, "clCreateContext");
  // Profiling has to be requested here for the events of this queue to carry timestamps; without
  // the out-of-order property, commands execute in the order they are enqueued.
  command_queue = clCreateCommandQueue(context, device_ids[0], CL_QUEUE_PROFILING_ENABLE, &status);
  oclCheckErr(status, "clCreateCommandQueue");
}

void StartUpGPU(cl_uint platformIndex, cl_device_type deviceType) {
  DeviceChoice choice = ApplyDeviceOverrides(platformIndex, deviceType);
  QueryPlatformCount();
  FetchPlatforms();
  SelectPlatform(choice.platformIndex);
  QueryDeviceCount(choice.deviceType);
  // Reported before LimitToOneDevice lowers the count, so four matching devices give 4 here
  // although one is used.
  ReportLine(kNumDevTag, num_devices);
  LimitToOneDevice(choice.deviceIndex);
  FetchDevices(choice.deviceType);
  for (cl_uint device = 0; device < num_devices; ++device) ReportDeviceName(device_ids[device]);
  CreateContextAndQueue();
}

char* ReadSources(const char* fileName) {
  FILE* file = fopen(fileName, "rb");
  if (file == nullptr) {
    printf("ERROR: Failed to open file '%s'\n", fileName);
    return nullptr;
  }
  if (fseek(file, 0, SEEK_END) != 0) {
    printf("ERROR: Failed to seek file '%s'\n", fileName);
    fclose(file);
    return nullptr;
  }
  long size = ftell(file);
  // A failed position query (negative) is refused like an empty file.
  if (size <= 0) {
    printf("ERROR: Failed to check position on file '%s'\n", fileName);
    fclose(file);
    return nullptr;
  }
  rewind(file);
  // The extra byte holds the terminator, which CreateProgramFromText relies on because it passes
  // no length.
  char* text = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
  if (text == nullptr) {
    printf("ERROR: Failed to allocate memory for file '%s'\n", fileName);
    fclose(file);
    return nullptr;
  }
  printf("Reading file '%s' (size %ld bytes)\n", fileName, size);
  // A short read counts as a failure, so a partly filled text is never returned.
  if (fread(text, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
    printf("ERROR: Failed to read file '%s'\n", fileName);
    fclose(file);
    free(text);
    return nullptr;
  }
  text[size] = '\0';
  fclose(file);
  return text;
}

cl_program CreateProgramFromText(const char* text) {
  cl_int status = 0;
  cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &status);
  oclCheckErr(status, "clCreateProgramWithSource");
  return program;
}

void BuildProgramOrExit(cl_program program, const std::string& defines) {
  std::string options = kFastMathOption + defines;
  cl_int status = clBuildProgram(program, 0, nullptr, options.c_str(), nullptr, nullptr);
  if (status == CL_SUCCESS) return;
  std::cout << "OCL Error: OpenCL Build Error. Error Code: " << status << std::endl;
  PrintBuildLog(program);
  oclCheckErr(status, "clBuildProgram");
}

void compileKernel(std::string kernelName, const char* fileName, std::string source, bool fromFile,
                   cl_kernel* kernel, std::string defines) {
  // If ReadSources returns null, clCreateProgramWithSource rejects the null string and
  // CreateProgramFromText ends the process.
  char* fileText = fromFile ? ReadSources(fileName) : nullptr;
  if (!fromFile) WriteKernelFile(fileName, source);
  cl_program program = CreateProgramFromText(fromFile ? fileText : source.c_str());
  BuildProgramOrExit(program, defines);
  cl_int status = 0;
  *kernel = clCreateKernel(program, kernelName.c_str(), &status);
  oclCheckErr(status, "clCreateKernel");
  // The kernel holds its own reference to the program, so it stays usable after this release; the
  // caller owns the kernel.
  oclCheckErr(clReleaseProgram(program), "clReleaseProgram");
  free(fileText);
}
