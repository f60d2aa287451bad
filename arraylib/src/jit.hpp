#pragma once
// Turns expression trees into one OpenCL kernel: the source depends only on
// the trees' structure; buffers, offsets, strides and scalars become the
// kernel's arguments, so equal structures share one compiled kernel.
#include <cstdint>
#include <string>
#include <vector>

#include "node.hpp"

namespace af::detail {

// One value the kernel writes: the tree at root, stored through out.
struct Output {
  NodePtr root;
  Access out;
  dtype type = f32;
};

// What one launch computes: every output over shape x batch work-items,
// or (reduceDim >= 0) sums along reduceDim of length reduceLength.
struct Launch {
  std::vector<Output> outputs;
  dim4 shape{1};
  dim_t batch = 1;
  int reduceDim = -1;
  dim_t reduceLength = 0;
};

struct KernelPlan {
  std::vector<std::uint32_t> key;   // the structure: the cache key
  std::vector<std::int32_t> params; // offsets, strides, sizes and scalars
  std::vector<cl_mem> buffers;      // kernel arguments after the parameters
  std::vector<dtype> bufferTypes;
  std::vector<const Node*> order;   // nodes in evaluation order
  std::size_t workItems = 0;
};

KernelPlan PlanKernel(const Launch& launch);
std::string KernelSource(const Launch& launch, const KernelPlan& plan);

constexpr const char* kKernelName = "arraylib_kernel";

}  // namespace af::detail
