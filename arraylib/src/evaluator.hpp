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
// Runs a planned kernel (FlushDeferred is the caller's business).
void Enqueue(const Launch& launch, const KernelPlan& plan);
// Plans and runs one launch, after the deferred reductions.
void Run(const Launch& launch);

// The height beyond which a growing tree is evaluated (AF_OPENCL_MAX_JIT_LEN overrides).
int HeightLimit();
// How far past the height limit a tree may grow while it waits for others of its loop.
constexpr int kLagAllowance = 8;

}  // namespace af::detail
