#pragma once
// When trees are evaluated. Element-wise operations build trees; a tree is
// launched when it is read, and earlier when it grows past the height limit
// (with the trees of its loop, see Grow). Trees that end in a chain of equal
// steps grow on, since their kernel loops over the steps. Sums written into
// views wait to be batched (deferred.hpp) until something needs their
// results: RunWaitingWork, before any work that may read them.
#include "height_limit.hpp"
#include "jit.hpp"
#include "node.hpp"

namespace af::detail {

// The node of a new operation, as it should stand: itself while it may grow,
// else its value (computed with its companions, whose arrays take theirs).
NodePtr GrowPastLimit(NodePtr node);
inline NodePtr Grow(NodePtr node) {
  if (node->height <= HeightLimit() || node->height <= node->evaluateAt) return node;
  return GrowPastLimit(std::move(node));
}
// A tree past the height limit written through target (of shape x batch)
// shares its kernel with its companions, which go to new buffers; false
// (nothing done) for other trees, which the caller writes alone.
bool WrittenWithCompanions(const NodePtr& source, const Access& target, const dim4& shape,
                           dim_t batch, dtype type);
// Writes root through target (a view of shape x batch), broadcasting a
// one-element root; a sum of the view's layout waits to be batched (see
// ScheduleReduction), and so does an element-wise write of one group's
// work-items (run in order with the next ones of its structure).
void EvaluateInto(const NodePtr& root, const Access& target, const dim4& shape, dim_t batch,
                  dtype type);

// A sum written into a view (one output): waits to be batched with the
// next ones of its structure, or runs now when it cannot wait (it reads its
// own target, writes through an index table, is too tall or does not match
// the waiting ones, which then run first).
void ScheduleReduction(Launch launch);

}  // namespace af::detail
