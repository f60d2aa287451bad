#pragma once
// The OpenCL half of the shared runtime: one platform, one device, one
// context and one in-order queue per process, and the kernel build.
#include <CL/cl.h>

#include <string>

extern cl_uint num_platforms;
extern cl_platform_id* platform_ids;
extern cl_platform_id platform_id;
extern cl_uint num_devices;
extern cl_device_id* device_ids;
extern cl_context context;
extern cl_command_queue command_queue;

// Build defines: items "-D<name>=<value> ", replaced whole by each benchmark.
extern std::string KernelDefines;
// One-time set-up flag of the run functions (64 bits wide in a 64-bit build).
extern long isFirstTime;

// Selects the platform at platformIndex and its first device of deviceType
// (each, and the device's index, replaceable through the environment, see
// device_choice.hpp), writes
// the "$numDEV " and "$Devicename " lines and creates the context and queue.
void StartUpGPU(cl_uint platformIndex, cl_device_type deviceType);

// The whole file as a malloc'ed NUL-terminated text, or null after a message.
char* ReadSources(const char* fileName);

// Builds source (or, with fromFile, the text of fileName) with
// "-cl-fast-relaxed-math " + defines and stores the kernel kernelName.
void compileKernel(std::string kernelName, const char* fileName, std::string source, bool fromFile,
                   cl_kernel* kernel, std::string defines);

// The steps of the start-up, for programs that report it in other words.
void QueryPlatformCount();
void FetchPlatforms();
void SelectPlatform(cl_uint platformIndex);
void QueryDeviceCount(cl_device_type deviceType);
// Keeps one device, the one at deviceIndex among those counted; an index past
// them ends the process with a message.
void LimitToOneDevice(cl_uint deviceIndex);
// Fetches the kept device into device_ids[0].
void FetchDevices(cl_device_type deviceType);
void CreateContextAndQueue();

// The steps of the build.
cl_program CreateProgramFromText(const char* text);
// Builds for every device of the context; a failure prints the build report
// with the whole log and ends the process.
void BuildProgramOrExit(cl_program program, const std::string& defines);
