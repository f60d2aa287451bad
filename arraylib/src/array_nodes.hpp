#pragma once
// The nodes behind arrays, for the library's own functions.
#include <af/array.h>

#include "node.hpp"
#include "replay.hpp"
#include "schedule.hpp"

namespace af::detail {

// The array's value in memory (evaluated now if pending).
const NodePtr& Materialise(const array& a);
// The array's node as an operand of an element-wise operation: a pending reduction is computed
// first.
const NodePtr& FusableSlow(const array& a);
inline const NodePtr& Fusable(const array& a) {
  const NodePtr& node = NodeOf(a);
  return node && node->op != Op::Reduce && node->op != Op::Replayed ? node : FusableSlow(a);
}
// The array's node, a replayed one made real first (see replay.hpp).
inline const NodePtr& Settled(const array& a) {
  const NodePtr& node = NodeOf(a);
  if (node && node->op == Op::Replayed) Resolve(*node);
  return node;
}
// The node of a one-operand operation of the thread's replayed step, or
// null when there is none or the operation is not its next one.
inline NodePtr ReplayedUnary(Op op, const array& a, dtype type) {
  Trace* trace = ActiveTrace();
  const NodePtr& node = NodeOf(a);
  return trace && node ? ReplayOperation(*trace, op, *node, nullptr, type) : nullptr;
}
// The node as an array, evaluated with its companions when it grows past the height limit.
inline array Wrap(NodePtr node) { return AsArray(Grow(std::move(node))); }
// The element-wise operation of two arrays, or of an array and a scalar
// (scalarFirst: the scalar is the left operand). take*: the operand is a
// temporary, whose node the operation takes over (the array is left empty).
array Binary(Op op, const array& a, const array& b, bool takeA, bool takeB);
array Binary(Op op, const array& a, double b, bool scalarFirst, bool take);
// Every live array of the calling thread holding node `from` holds `to` instead.
void Replace(const NodePtr& from, const NodePtr& to);
// Evaluates every pending array of the calling thread (those of one shape
// together) and runs the sums waiting to be batched: all the work asked for
// so far is on the queues.
void QueuePendingWork();

}  // namespace af::detail
