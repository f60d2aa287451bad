#pragma once
// The runtime of oclKNearest2: a start-up that reports in its own words, a
// kernel build from a ready file that echoes the source, and a wrapping
// microsecond clock. The OpenCL globals, ReadSources and the error exit are
// those of the shared runtime (opencl_runtime.hpp, errors.hpp).
#include <CL/cl.h>
#include <sys/time.h>

#include <cstdint>
#include <string>

#include "opencl_runtime.hpp"

// Platform 0 and its first GPU device (replaceable through OCLBENCH_PLATFORM
// and OCLBENCH_DEVICE_TYPE); writes "StartUpGPU", "numPLAT: <count>" and
// "numDEV: <count used>" and creates the context and queue.
void StartUpGPU();

// Reads fileName through ReadSources, echoes its text and a line end, builds
// it with "-cl-fast-relaxed-math " + defines and stores kernelName's kernel.
void compileKernelFromFile(std::string kernelName, const char* fileName, cl_kernel* kernel,
                           std::string defines);

// seconds * 1000000 + microseconds in 32 bits: wraps every 2^32 microseconds.
int32_t MicrosecondsOf(const timeval& time);
// Microseconds from start to end, right across one wrap of the clock.
uint32_t MicrosecondsBetween(int32_t start, int32_t end);
// The wall clock (gettimeofday) in microseconds, 32 bits wide.
int32_t get_system_time_in_microseconds();
