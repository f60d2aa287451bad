// The kernel writer: the OpenCL source of a plan, each node and output
// reading its parameters where the planner put them. This file writes the
// signature and the work-item's coordinates, then the trees and their
// stores, or one of the parts (kernel_parts.hpp).
#include <arraylib/internal/counters.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "jit.hpp"
#include "kernel_params.hpp"
#include "kernel_parts.hpp"
#include "node_words.hpp"

namespace af::detail {

namespace {

std::atomic<unsigned long long> largestSource{0}, tallestTree{0};

void KeepLargest(std::atomic<unsigned long long>& largest, unsigned long long value) {
  unsigned long long held = largest.load();
  while (value > held && !largest.compare_exchange_weak(held, value)) {
  }
}

// The height of the tallest tree the plan writes out node by node (its
// order, numbered: a chain's steps are written once, beside it).
unsigned long long TallestTree(const KernelPlan& plan) {
  std::vector<unsigned long long> heights(plan.order.size(), 1);
  unsigned long long tallest = 0;
  for (std::size_t i = 0; i < plan.order.size(); ++i) {
    const Node& n = *plan.order[i];
    for (const NodePtr* operand : {&n.a, &n.b})
      if (*operand && (*operand)->id >= 0)
        heights[i] = std::max(heights[i], heights[static_cast<std::size_t>((*operand)->id)] + 1);
    tallest = std::max(tallest, heights[i]);
  }
  return tallest;
}

// The kernel's arguments: the parameter block, the buffers and the step count.
void Signature(KernelLines& k) {
  const KernelPlan& plan = k.plan();
  std::ostringstream& s = k.out();
  bool doubles = false;
  for (dtype t : plan.bufferTypes) doubles |= t == f64;
  for (const Node* n : plan.order) doubles |= n->type == f64;
  for (const RoundPart& part : plan.roundParts)
    for (const Node* n : part.order) doubles |= n->type == f64;
  if (doubles) s << "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n";
  s << "__kernel void " << kKernelName << "(__global const int* restrict p";
  for (std::size_t b = 0; b < plan.buffers.size(); ++b)
    s << ", __global " << TypeName(plan.bufferTypes[b]) << "* b" << b;
  // The step count comes as a value argument: the device then knows that
  // every work-item loops alike.
  if (plan.loop.steps) s << ", const int steps";
  s << ") {\n";
}

// The iteration and the coordinates of the work-item's element; extents
// of 1 (known from the key) leave their coordinate 0.
void Coordinates(KernelLines& k, const std::string& p) {
  std::ostringstream& s = k.out();
  const std::uint32_t units = UnitExtents(k.launch().shape);
  if (units == 0xf) {
    s << "  const int it = r;\n";
    return;
  }
  const std::size_t elements = params::kIterationElements;
  s << "  const int it = r / " << p << "[" << elements << "]; r -= it * " << p << "[" << elements
    << "];\n";
  for (std::size_t d = 0; d < 3; ++d) {
    const std::size_t extent = params::kExtents + d;
    if (!(units & (1u << d)))
      s << "  e" << d << " = r % " << p << "[" << extent << "]; r /= " << p << "[" << extent
        << "];\n";
  }
  if (!(units & 8u)) s << "  e3 = r;\n";
}

}  // namespace

void ItemCoordinates(KernelLines& k, const std::string& header, const std::string& index) {
  const std::string& p = header;
  k.out() << "  // Work-items past the end compute the last element again but store nothing.\n"
          << "  const int live = " << index << " < " << p << "[" << params::kWorkItems << "];\n"
          << "  int r = live ? " << index << " : " << p << "[" << params::kWorkItems << "] - 1;\n"
          << "  int e0 = 0, e1 = 0, e2 = 0, e3 = 0;\n";
  Coordinates(k, p);
}

void WriteOrder(KernelLines& k) {
  const KernelPlan& plan = k.plan();
  for (std::size_t i = 0; i < plan.order.size(); ++i)
    k.Seek(plan.starts[i]), k.Line(*plan.order[i]);
}

namespace {

// The trees, then their stores.
void Trees(KernelLines& k) {
  const KernelPlan& plan = k.plan();
  const Launch& l = k.launch();
  WriteOrder(k);
  for (std::size_t o = 0; o < l.outputs.size(); ++o)
    k.Seek(plan.outputStarts[o]), k.Store(l.outputs[o], k.Var(*l.outputs[o].root));
  k.out() << "}\n";
}

// The kernel's source, its size and height kept for the counters.
std::string Written(KernelLines& k) {
  std::string source = k.out().str();
  KeepLargest(largestSource, source.size());
  KeepLargest(tallestTree, TallestTree(k.plan()));
  return source;
}

}  // namespace

std::string KernelSource(const Launch& launch, const KernelPlan& plan, std::size_t lanes) {
  KernelLines k(launch, plan);
  Signature(k);
  if (plan.loop.steps) {
    WriteStepLoop(k, lanes);
    return Written(k);
  }
  ItemCoordinates(k, "p");
  Number(plan.order, {});
  if (plan.writes)
    WriteBatchedWrites(k);
  else if (plan.reductions.count)
    WriteBatchedReduction(k);
  else if (launch.reduceDim >= 0)
    WriteReduction(k);
  else
    Trees(k);
  return Written(k);
}

}  // namespace af::detail

unsigned long long arraylib::internal::LargestKernelSource() {
  return af::detail::largestSource.load();
}
unsigned long long arraylib::internal::TallestKernelTree() {
  return af::detail::tallestTree.load();
}
