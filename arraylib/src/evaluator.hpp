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
// Writes root through target (a view of shape x batch), broadcasting a one-element root.
void EvaluateInto(const NodePtr& root, const Access& target, const dim4& shape, dim_t batch,
                  dtype type);
// Writes roots[into] through target (a view of its layout) and evaluates the
// other roots, of the same layout, into new buffers (returned in their
// places), all in one kernel.
std::vector<NodePtr> EvaluateIntoWith(const std::vector<NodePtr>& roots, std::size_t into,
                                      const Access& target, dtype type);

// The launch of a reduction along the Reduce node's dimension, written through out.
Launch ReductionLaunch(const Node& reduce, const Access& out, const dim4& shape, dim_t batch,
                       dtype type);
// Runs a planned kernel (RunWaitingWork is the caller's business).
void Enqueue(const Launch& launch, const KernelPlan& plan);
// Plans and runs one launch, after the deferred reductions.
void Run(const Launch& launch);
// Turns the node into the memory of its value: every tree that reads it reads the value.
void EvaluateInPlace(Node& node);

}  // namespace af::detail
