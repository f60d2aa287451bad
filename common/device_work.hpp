#pragma once
// The device work of the run protocols, each call tested under the name the
// error line gives: buffers, kernel arguments, launch, read-back and waits.
#include <CL/cl.h>

#include <initializer_list>

// clCreateBuffer on the context; a failure ends the process with name.
cl_mem CreateCheckedBuffer(cl_mem_flags flags, size_t bytes, void* host, const char* name);
// Binds buffers to arguments 0, 1, ..., making every call, and tests the
// bitwise OR of their statuses once as "clSetKernelArg".
void SetBufferArguments(cl_kernel kernel, std::initializer_list<cl_mem> buffers);
// Enqueues kernel as a one-dimensional range from offset 0; returns its event.
cl_event LaunchOneDimensional(cl_kernel kernel, size_t global, size_t local);
// clFinish on the queue, tested as "clFinish".
void WaitForQueue();
// Blocking read of bytes from offset 0 of buffer, after event (if not null).
void ReadBackAfter(cl_event event, cl_mem buffer, size_t bytes, void* host);
// With OCLBENCH_PROFILE=1, writes "$KernelTime <seconds>": the launch's
// event from CL_PROFILING_COMMAND_START to CL_PROFILING_COMMAND_END.
// Without the variable it does nothing.
void ReportKernelTimeIfAsked(cl_event launch);
