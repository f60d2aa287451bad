/*
 * Wraps the OpenCL calls of a run so that every status goes through oclCheckErr. All of them work
 * on the shared context and command_queue, which must be set up before the first call.
 */
#include "device_work.hpp"

#include "environment_flag.hpp"
#include "errors.hpp"
#include "opencl_runtime.hpp"
#include "report.hpp"

cl_mem CreateCheckedBuffer(cl_mem_flags flags, size_t bytes, void* host, const char* name) {
  cl_int status = 0;
  cl_mem buffer = clCreateBuffer(context, flags, bytes, host, &status);
  oclCheckErr(status, name);
  return buffer;
}

void SetBufferArguments(cl_kernel kernel, std::initializer_list<cl_mem> buffers) {
  cl_int status = 0;
  cl_uint index = 0;
  // Error codes ORed together may match no single one, so only zero or nonzero is meaningful.
  for (cl_mem buffer : buffers) status |= clSetKernelArg(kernel, index++, sizeof(cl_mem), &buffer);
  oclCheckErr(status, "clSetKernelArg");
}

// The caller owns the returned event and releases it.
cl_event LaunchOneDimensional(cl_kernel kernel, size_t global, size_t local) {
  size_t offset = 0;
  cl_event launch = nullptr;
  oclCheckErr(clEnqueueNDRangeKernel(command_queue, kernel, 1, &offset, &global, &local, 0, nullptr,
                                     &launch),
              "clEnqueueNDRangeKernel");
  return launch;
}

void WaitForQueue() { oclCheckErr(clFinish(command_queue), "clFinish"); }

void ReadBackAfter(cl_event event, cl_mem buffer, size_t bytes, void* host) {
  // OpenCL requires a null wait list when the count is 0, so both depend on event.
  oclCheckErr(clEnqueueReadBuffer(command_queue, buffer, CL_TRUE, 0, bytes, host, event ? 1 : 0,
                                  event ? &event : nullptr, nullptr),
              "clEnqueueReadBuffer");
}

namespace {

cl_ulong ProfilingCounter(cl_event event, cl_profiling_info which) {
  cl_ulong nanoseconds = 0;
  oclCheckErr(clGetEventProfilingInfo(event, which, sizeof(nanoseconds), &nanoseconds, nullptr),
              "clGetEventProfilingInfo");
  return nanoseconds;
}

}  // namespace

// The launch must have finished on a queue created with profiling enabled, or the counters are
// unavailable.
void ReportKernelTimeIfAsked(cl_event launch) {
  if (!EnvironmentFlagOn(kProfileVariable)) return;
  cl_ulong start = ProfilingCounter(launch, CL_PROFILING_COMMAND_START);
  cl_ulong end = ProfilingCounter(launch, CL_PROFILING_COMMAND_END);
  // Counters are in nanoseconds: a difference of 2500000 is reported as 0.0025.
  ReportLine(kKernelTimeTag, static_cast<double>(end - start) / 1e9);
}
