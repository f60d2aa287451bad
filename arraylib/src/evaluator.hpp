#pragma once
// Runs expression trees on the device: into fresh buffers, into a view of
// an existing buffer, or as a reduction along one dimension.
#include <vector>

#include "jit.hpp"
#include "node.hpp"

namespace af::detail {

// Evaluates the roots (all of one shape and batch) in one kernel; returns
// a dense Memory node for each.
std::vector<NodePtr> Evaluate(const std::vector<NodePtr>& roots);
NodePtr Evaluate(const NodePtr& root);
// Writes roots[into] through target (a view of its layout) and evaluates the
// other roots, of the same layout, into new buffers (returned in their
// places), all in one kernel.
std::vector<NodePtr> EvaluateIntoWith(const std::vector<NodePtr>& roots, std::size_t into,
                                      const Access& target, dtype type);

// Evaluates a chain of `steps` equal steps given as its first step (the
// roots, over base: the values of one step before or of more, see
// StepLoop) and the record of every step's leaves (see PlanSeries);
// returns a dense Memory node for each base value at the end, the roots' first.
std::vector<NodePtr> EvaluateSeries(const std::vector<NodePtr>& roots,
                                    const std::vector<const Node*>& base, std::size_t steps,
                                    const SeriesRecord& record);

// The steps of a replayed loop's next chunk after one of `steps`: twice as
// many, up to tuning::kChunkSteps. The same whatever the device's pace, so
// that a loop launches as often in every run.
std::size_t NextChunkSteps(std::size_t steps);

// The launch of a reduction along the Reduce node's dimension, written through out.
Launch ReductionLaunch(const Node& reduce, const Access& out, const dim4& shape, dim_t batch,
                       dtype type);
// Reduces `items` operands of the Reduce node's structure in one kernel:
// item s reads the record's words of step s in its leaves (see
// PlanRecordedReductions). Item s's value lies at element s * its size of
// one new buffer; returns item 0's as memory.
NodePtr EvaluateReductions(const Node& reduce, std::size_t items, const SeriesRecord& record);
// Every buffer the launch reads or writes belongs to the active device:
// another device's buffer is not valid in its context.
void CheckBuffersOnActiveDevice(const Launch& launch, const KernelPlan& plan);
// Runs a planned kernel (the waiting work is the caller's business).
void Enqueue(const Launch& launch, const KernelPlan& plan);
// The same for a plan that goes with it: its parameters are moved, not copied.
void Enqueue(const Launch& launch, KernelPlan&& plan);
// The same with the parameters of another launch of the plan's structure.
void Enqueue(const Launch& launch, const KernelPlan& plan, std::vector<std::int32_t> params);
// Plans and runs one launch, after the work waiting to be batched.
void Run(const Launch& launch);
// The work that waits above the launches to be batched (deferred.cpp) hands
// its runner here when it first holds work: every Run calls it first, so a
// launch never reads a buffer before the sums waiting for it are written.
void RunsWaitingWorkFirst(void (*runner)());
// Turns the node into the memory of its value: every tree that reads it reads the value.
void EvaluateInPlace(Node& node);
// The same for nodes of one layout, in one kernel.
void EvaluateInPlace(const std::vector<Node*>& nodes);

}  // namespace af::detail
