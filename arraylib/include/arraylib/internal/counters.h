#pragma once
// The library's own counters, for its tests: not part of the af API.
namespace arraylib::internal {

// How many kernels the library has compiled (or loaded from disk) in this process.
unsigned long long KernelCompileCount();
// How many kernels were loaded for a warm start when the active device's context was made.
unsigned long long WarmKernelCount();
// The length in bytes of the longest kernel source the library has written in this process.
unsigned long long LargestKernelSource();
// The height of the tallest tree a kernel has written out node by node in
// this process (a chain of equal steps is written as one step).
unsigned long long TallestKernelTree();
// How many kernels the library has launched in this process.
unsigned long long KernelLaunchCount();
// How many runs of sums the library has handed to CLBlast as one matrix product.
unsigned long long GemmHandoffCount();
// How many steps of loops the library has replayed (see src/replay.hpp): all
// of the calling thread's; another thread's trace adds its steps when a chunk
// runs and when the trace ends.
unsigned long long ReplayedStepCount();
// How many replays have ended because an operation or a read did not fit the step.
unsigned long long EndedReplayCount();
// How many slabs of nodes the library has mapped (0 where nodes come from the heap).
unsigned long long NodeSlabCount();

}  // namespace arraylib::internal
