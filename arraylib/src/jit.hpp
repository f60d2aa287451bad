#pragma once
// Turns expression trees into one OpenCL kernel: the source depends only on
// the trees' structure; buffers, offsets, strides and scalars become the
// kernel's arguments, so equal structures share one compiled kernel.
#include <cstdint>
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
using tuning::kMostWritesARound;
using tuning::kReductionsAtOnce;

// A write of a round after its first (a loop body that writes through
// several views, of other structures): its launch shape, trees and stores,
// read from its block (its own header first) at `at` words into the
// round's, counted as the first write's starts count them.
struct RoundPart {
  dim4 shape{1};
  dim_t batch = 1;
  std::vector<const Node*> order;
  std::vector<std::size_t> starts, outputStarts;  // as the plan's own, header counted
  std::vector<Output> outputs;
  std::vector<std::size_t> slots;  // by its own buffer: the batch's kernel argument
  std::size_t at = 0;
  // Its launch shape differs from the first write's: it computes its own
  // coordinates (divisions by its extents, which cost the device as much
  // as the write itself where the first write's coordinates serve).
  bool ownCoordinates = false;
};

// (A new member is cleared in EmptyKeepingRoom too, planner.cpp.)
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
  // Rounds of writes that run in order, each from its own block of
  // parameters (laid out as a reduction batch's): one group of work-items
  // takes them one after another, so each sees the writes before it (see
  // deferred.cpp). 0: not a batch. A round is the plan's own write, then
  // those of roundParts.
  std::size_t writes = 0;
  std::vector<RoundPart> roundParts;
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
// The same into a plan that a caller plans launch after launch into: the
// room of its vectors is kept, so they are allocated once, not once a launch.
void PlanKernelInto(const Launch& launch, KernelPlan& plan);
// Whether the roots end in at least `steps` equal steps (see StepLoop).
bool RepeatsSteps(const std::vector<NodePtr>& roots, std::size_t steps);
// The last of `steps` equal steps the roots end in (its order and carried
// values); steps 0 when they do not.
StepLoop RepeatingStep(const std::vector<NodePtr>& roots, std::size_t steps);
// A leaf of a series' first step: where its words start in each step's
// record, and whether they differ from one step to another (set by the
// planner where some step's differ from the first's; a leaf set so is read
// in every step, the others once).
struct SeriesLeaf {
  const Node* node;
  std::uint32_t word, words;
  char* varies;
};
// The recorded words of a series' steps: step s's at words + s * stride.
struct SeriesRecord {
  const std::int32_t* words;
  std::size_t stride;
  std::vector<SeriesLeaf> leaves;
};
// The plan of a chain of `steps` equal steps given as its first step (the
// roots: the launch's first base.size() / depth outputs, over base: the
// values before it, see StepLoop) and the record of every step's leaves:
// the plan of the chain's nodes, read with the later steps' words. The
// launch's outputs after the roots take the values of the steps before
// the last, as base orders them.
KernelPlan PlanSeries(const Launch& launch, const std::vector<const Node*>& base, std::size_t steps,
                      const SeriesRecord& record, std::size_t depth, PlaceBase placeBase = nullptr);
// One plan for reductions planned alone (at least two) that share the key,
// the buffers and the launch shape.
KernelPlan PlanReductionBatch(const std::vector<const KernelPlan*>& items);
// One plan for `items` reductions that are first's plan but for the
// record's words of its leaves (item s: step s's) and their output, which
// item s writes outputStep * s elements on; one item: first's plan itself.
KernelPlan PlanRecordedReductions(const KernelPlan& first, const SeriesRecord& record,
                                  std::size_t items, dim_t outputStep);
// One plan for element-wise writes planned alone, run in the order given:
// rounds of round.size() writes, each write with the key and the buffers of
// the write of the first round (round, launches) in its place; writes:
// every write's parameters.
KernelPlan PlanWriteBatch(const std::vector<const KernelPlan*>& round,
                          const std::vector<const Launch*>& launches,
                          const std::vector<const std::vector<std::int32_t>*>& writes);
// lanes: the elements each work-item of a chain of steps takes.
std::string KernelSource(const Launch& launch, const KernelPlan& plan, std::size_t lanes = 1);

constexpr const char* kKernelName = "arraylib_kernel";

}  // namespace af::detail
