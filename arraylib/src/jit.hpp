#pragma once
// Turns expression trees into one OpenCL kernel: the source depends only on
// the trees' structure; buffers, offsets, strides and scalars become the
// kernel's arguments, so equal structures share one compiled kernel.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "node.hpp"
#include "tuning.hpp"

namespace af::detail {

// One value the kernel writes: the tree at root, stored through out.
struct Output {
  NodePtr root;
  Access out;
  dtype type = f32;
};

// What one launch computes: every output over shape x batch work-items,
// or (reduceDim >= 0) the reduction of its one output's tree along
// reduceDim of length reduceLength, taken in the accumulator's type and
// converted once to the output's.
struct Launch {
  std::vector<Output> outputs;
  dim4 shape{1};
  dim_t batch = 1;
  int reduceDim = -1;
  dim_t reduceLength = 0;
  Reduction reduction = Reduction::Sum;
  dtype accumulator = f32;  // a reduction's (see AccumulatorType)
};

// A chain of equal steps (a loop that accumulated the same structure
// `steps` times): the kernel evaluates the chain's base, then loops over the
// steps, each reading its own block of stepParams words after loopAt.
struct StepLoop {
  std::size_t steps = 0;
  std::size_t stepParams = 0;
  std::size_t loopAt = 0;          // index in params of the step count
  std::vector<const Node*> order;  // the last step's nodes in evaluation order
  // Its operands from the steps before: each output's value d steps before
  // at (d - 1) * outputs + output, for d up to depth (a step that reads a
  // value made two or more steps before); base likewise before the first step.
  std::vector<const Node*> carried;
  std::vector<const Node*> base;
  std::size_t depth = 1;
  std::vector<std::size_t> starts;  // where each step node's parameters begin in a step's block
  std::vector<char> invariant;      // step nodes whose value is the same in every step
};

// Reductions of one structure, each written to its own place, computed by
// one kernel (see deferred.cpp): each work-item takes them kReductionsAtOnce
// at a time, reads the operands that those share once and keeps one
// accumulator per item. Item u's parameters are a block of itemParams words
// of its own; the count is a parameter, so one kernel serves any count up
// to kMaxBatchedReductions (see kernel_params.hpp).
struct ReductionBatch {
  std::size_t count = 0;  // 0: not a batch
  std::size_t itemParams = 0;
  std::vector<char> invariant;  // nodes of the plan's order whose value is the same in every item
};
using tuning::kMaxBatchedReductions;
using tuning::kMaxBatchedWrites;
using tuning::kReductionsAtOnce;

struct KernelPlan {
  std::vector<std::uint32_t> key;    // the structure: the cache key
  std::vector<std::int32_t> params;  // offsets, strides, sizes and scalars
  std::vector<cl_mem> buffers;       // kernel arguments after the parameters
  std::vector<dtype> bufferTypes;
  std::vector<const Node*> order;  // nodes in evaluation order (the chain's base if loop.steps)
  StepLoop loop;
  std::vector<std::size_t> starts;        // where each node of order has its parameters in params
  std::vector<std::size_t> outputStarts;  // where each output has its parameters in params
  ReductionBatch reductions;
  // Writes of one structure that run in order, each from its own block of
  // parameters (laid out as a reduction batch's): one group of work-items
  // takes them one after another, so each sees the writes before it (see
  // deferred.cpp). 0: not a batch.
  std::size_t writes = 0;
  std::size_t workItems = 0;
  std::vector<NodePtr> held;  // nodes the plan made for itself
};

// placeBase, when given, may replace each base of a chain of steps (the
// values before its first step) by another node the plan holds: the
// evaluator puts a constant base in memory, so that a chain's later chunks,
// which start from memory, share its kernel. The planner itself allocates
// nothing and queues nothing.
using PlaceBase = const Node* (*)(const Node* base, const Launch& launch, KernelPlan& plan);
KernelPlan PlanKernel(const Launch& launch, PlaceBase placeBase = nullptr);
// Whether the roots end in at least `steps` equal steps (see StepLoop).
bool RepeatsSteps(const std::vector<NodePtr>& roots, std::size_t steps);
// The last of `steps` equal steps the roots end in (its order and carried
// values); steps 0 when they do not.
StepLoop RepeatingStep(const std::vector<NodePtr>& roots, std::size_t steps);
// Writes step s's parameters into block, a copy of the first step's, at
// the places starts gives for the first step's nodes (by their ids).
using FillStep =
    std::function<void(std::size_t s, const std::vector<std::size_t>& starts, std::int32_t* block)>;
// Whether a leaf of a chain's first step is read in every step (after fill
// has written every step): the others are read once.
using VaryingLeaf = std::function<bool(const Node& leaf)>;
// The plan of a chain of `steps` equal steps given as its first step (the
// roots: the launch's first base.size() / depth outputs, over base: the
// values before it, see StepLoop) and fill for the parameters of the later
// ones: the plan of the chain's nodes, when varies names the leaves whose
// parameters differ in some step. The launch's outputs after the roots
// take the values of the steps before the last, as base orders them.
KernelPlan PlanSeries(const Launch& launch, const std::vector<const Node*>& base, std::size_t steps,
                      const FillStep& fill, const VaryingLeaf& varies, std::size_t depth,
                      PlaceBase placeBase = nullptr);
// One plan for reductions planned alone (at least two) that share the key,
// the buffers and the launch shape.
KernelPlan PlanReductionBatch(const std::vector<const KernelPlan*>& items);
// One plan for element-wise writes planned alone that share the key, the
// buffers and the launch shape, run in the order given.
KernelPlan PlanWriteBatch(const std::vector<const KernelPlan*>& items);
// lanes: the elements each work-item of a chain of steps takes.
std::string KernelSource(const Launch& launch, const KernelPlan& plan, std::size_t lanes = 1);

constexpr const char* kKernelName = "arraylib_kernel";

}  // namespace af::detail
