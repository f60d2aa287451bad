// gforReadBandwidth: the rate at which simple kernels read a 64 MiB buffer on
// the benchmark device (the bound of gforMatMul's loop, which reads a matrix of
// that size once per pass). Prints the best kernel's median.
#include <CL/cl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "errors.hpp"
#include "opencl_runtime.hpp"

namespace {
constexpr size_t kBytes = size_t{64} << 20;
constexpr size_t kVectors = kBytes / (4 * sizeof(float));
constexpr size_t kWorkItems = 4096;
constexpr int kRepetitions = 15;

// Each work-item sums its own contiguous chunk (chunked), every
// kWorkItems-th vector (interleaved), or the work-group reads a contiguous
// block with its work-items side by side (blocked); one sum per work-item keeps
// the reads alive.
const char* kSource = R"(
__kernel void ReadChunked(__global const float4* data, __global float* sums, uint perItem) {
  size_t first = get_global_id(0) * perItem;
  float4 acc = 0;
  for (uint k = 0; k < perItem; ++k) acc += data[first + k];
  sums[get_global_id(0)] = acc.x + acc.y + acc.z + acc.w;
}
__kernel void ReadInterleaved(__global const float4* data, __global float* sums, uint perItem) {
  size_t step = get_global_size(0);
  float4 acc = 0;
  for (uint k = 0; k < perItem; ++k) acc += data[get_global_id(0) + k * step];
  sums[get_global_id(0)] = acc.x + acc.y + acc.z + acc.w;
}
__kernel void ReadBlocked(__global const float4* data, __global float* sums, uint perItem) {
  size_t width = get_local_size(0);
  size_t first = get_group_id(0) * width * perItem + get_local_id(0);
  float4 acc = 0;
  for (uint k = 0; k < perItem; ++k) acc += data[first + k * width];
  sums[get_global_id(0)] = acc.x + acc.y + acc.z + acc.w;
}
)";

double KernelSeconds(cl_event event) {
  cl_ulong start = 0, end = 0;
  cl_int status =
      clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof start, &start, nullptr);
  status |= clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr);
  oclCheckErr(status, "clGetEventProfilingInfo");
  return static_cast<double>(end - start) * 1e-9;
}

// Median bandwidth in GB/s of kRepetitions launches, after one warm-up launch.
double MedianBandwidth(cl_program program, const char* name, cl_mem data, cl_mem sums) {
  cl_int status = 0;
  cl_kernel kernel = clCreateKernel(program, name, &status);
  oclCheckErr(status, "clCreateKernel");
  cl_uint perItem = kVectors / kWorkItems;
  status = clSetKernelArg(kernel, 0, sizeof(cl_mem), &data);
  status |= clSetKernelArg(kernel, 1, sizeof(cl_mem), &sums);
  status |= clSetKernelArg(kernel, 2, sizeof perItem, &perItem);
  oclCheckErr(status, "clSetKernelArg");
  std::vector<double> rates;
  for (int run = 0; run <= kRepetitions; ++run) {
    cl_event event;
    oclCheckErr(clEnqueueNDRangeKernel(command_queue, kernel, 1, nullptr, &kWorkItems, nullptr, 0,
                                       nullptr, &event),
                "clEnqueueNDRangeKernel");
    oclCheckErr(clWaitForEvents(1, &event), "clWaitForEvents");
    if (run > 0) rates.push_back(static_cast<double>(kBytes) / KernelSeconds(event) * 1e-9);
    clReleaseEvent(event);
  }
  clReleaseKernel(kernel);
  std::nth_element(rates.begin(), rates.begin() + rates.size() / 2, rates.end());
  return rates[rates.size() / 2];
}
}  // namespace

int main() {
  StartUpGPU(0, CL_DEVICE_TYPE_CPU);
  cl_program program = CreateProgramFromText(kSource);
  BuildProgramOrExit(program, "");

  cl_int status = 0;
  std::vector<float> ones(kBytes / sizeof(float), 1.0f);
  cl_mem data = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, kBytes,
                               ones.data(), &status);
  oclCheckErr(status, "clCreateBuffer data");
  cl_mem sums =
      clCreateBuffer(context, CL_MEM_WRITE_ONLY, kWorkItems * sizeof(float), nullptr, &status);
  oclCheckErr(status, "clCreateBuffer sums");

  double best = 0;
  for (const char* name : {"ReadChunked", "ReadInterleaved", "ReadBlocked"}) {
    double rate = MedianBandwidth(program, name, data, sums);
    printf("%s : %.1f GB/s\n", name, rate);
    best = std::max(best, rate);
  }
  printf("Read bandwidth : %.1f GB/s\n", best);
  return 0;
}
