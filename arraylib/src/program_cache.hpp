#pragma once
// Compiled kernels: in memory by structure (the plan's key and the
// context), and across processes in a directory of program binaries
// (AF_JIT_KERNEL_CACHE_DIRECTORY, else the user's cache directory).
#include "jit.hpp"
#include "runtime.hpp"

namespace af::detail {

// The kernel of the launch's structure, compiled (or loaded from disk) on
// first use; lanes as KernelSource takes them.
cl_kernel KernelFor(const Launch& launch, const KernelPlan& plan, std::size_t lanes = 1);
// The most work-items of a group the active device runs the kernel with
// (CL_KERNEL_WORK_GROUP_SIZE), asked once a kernel: a later launch does not
// wait for the OpenCL calls lock, which the submission thread holds while
// the device's queue is busy.
std::size_t KernelGroupLimit(cl_kernel kernel);
// Stores the programs built since the last call once their first launch has
// run (the binary then holds the code the device generated for it).
void StorePending();
// Loads the kernels that this executable used on the device last time, into
// the device's new context (see the warm start in program_cache.cpp).
void PreloadKernels(cl_context context, const DeviceInfo& device);

}  // namespace af::detail
