// The nodes the program would have built: a trace that cannot go on makes
// every live replayed node real, step over step, and ends.
#include <algorithm>

#include "node_words.hpp"
#include "replay.hpp"
#include "replay_trace.hpp"

namespace af::detail {

NodePtr Trace::OperandNode(TraceOperand o, const std::vector<NodePtr>& nodes,
                           const std::vector<NodePtr>& carried) const {
  switch (o.kind) {
    case TraceOperand::kPlace: return nodes[o.index];
    case TraceOperand::kCarried: return carried[o.index];
    case TraceOperand::kExternal: return step_.externals[o.index];
    case TraceOperand::kNone: break;
  }
  return nullptr;
}

namespace {
// The node becomes what real is (real is left without operands).
void Become(Node& target, Node& real) {
  target.op = real.op;
  target.type = real.type;
  target.height = real.height;
  target.evaluateAt = real.evaluateAt;
  target.a = std::move(real.a);
  target.b = std::move(real.b);
  target.shape = real.shape;
  target.batch = real.batch;
  target.value = real.value;
  target.step = real.step;
  target.access = real.access;
}
}  // namespace

// The replayed leaf becomes the leaf the program would have made.
void Trace::RealizeLeaf(Node& n) {
  const TracePlace& p = step_.places[n.replay.place];
  NodePtr real = LeafFromWords(*p.like, Words(n.replay.step - firstStep_, p));
  live_.Remove(&n);
  Become(n, *real);
}

void Trace::RealizeLeaves() {
  for (std::size_t i = live_.nodes.size(); i-- > 0;)
    if (IsLeaf(step_.places[live_.nodes[i]->replay.place].op)) RealizeLeaf(*live_.nodes[i]);
}

bool Trace::GiveBackLeaves() {
  if (cursor_ != 0) return false;
  for (std::size_t i = live_.nodes.size(); i-- > 0;) {
    Node& n = *live_.nodes[i];
    if (n.replay.step == Step() && IsLeaf(step_.places[n.replay.place].op)) RealizeLeaf(n);
  }
  ClearBound();
  leafCursor_ = 0;
  return true;
}

// The real nodes of step s over carried, up to its first `ops` operations;
// a live replayed node of a place (targets, by place) becomes that place's node.
std::vector<NodePtr> Trace::BuildStep(std::size_t s, const std::vector<NodePtr>& carried,
                                      Node* const* targets, std::size_t ops,
                                      const Reduced& reduced) {
  std::vector<NodePtr> nodes(step_.places.size());
  const bool partial = ops < step_.ops.size();
  std::size_t made = 0;
  for (std::uint32_t q = 0; q < step_.places.size(); ++q) {
    const TracePlace& p = step_.places[q];
    Node* target = targets ? targets[q] : nullptr;
    if (IsLeaf(p.op)) {
      if (partial && !bound_[q]) continue;
      nodes[q] = LeafFromWords(*p.like, Words(s, p));
      if (target) {
        live_.Remove(target);
        Become(*target, *nodes[q]);
        nodes[q] = NodePtr(target);
      }
      continue;
    }
    if (made++ >= ops) continue;
    NodePtr real;
    if (p.op == Op::Reduce) {
      NodePtr reduce = ReduceNode(OperandNode(p.a, nodes, carried), p.reduceDim, p.reduction);
      real = reduced ? reduced(q, reduce, nodes) : ReductionOperand(reduce);
    } else if (p.b.kind == TraceOperand::kNone)
      real = UnaryNode(p.op, OperandNode(p.a, nodes, carried), p.type);
    else
      real = BinaryNode(p.op, OperandNode(p.a, nodes, carried), OperandNode(p.b, nodes, carried));
    if (target) {
      live_.Remove(target);
      Become(*target, *real);
      real = NodePtr(target);
    }
    nodes[q] = std::move(real);
  }
  return nodes;
}

// The carried values of the step after the one of nodes (see TraceStep).
void Trace::Carry(const std::vector<NodePtr>& nodes, std::vector<NodePtr>& carried) const {
  const std::size_t outputs = step_.outputs.size();
  for (std::size_t c = carried.size(); c-- > outputs;) carried[c] = carried[c - outputs];
  for (std::size_t o = 0; o < outputs; ++o) carried[o] = nodes[step_.outputs[o]];
}

// Every live replayed node becomes the node the program would have built,
// each step's over the one before's; the trace ends.
void Trace::Settle() {
  ended_ = true;
  CountSteps();
  const std::size_t count = step_.places.size();
  std::vector<Node*> targets((steps_ + 1) * count, nullptr);
  std::size_t lastStep = 0;
  bool any = false;
  for (Node* n : live_.nodes) {
    const std::size_t s = n->replay.step - firstStep_;
    targets[s * count + n->replay.place] = n;
    lastStep = std::max(lastStep, s);
    any = true;
  }
  if (any) endedTraces.fetch_add(1, std::memory_order_relaxed);
  std::vector<NodePtr> carried = base_;
  for (std::size_t s = 0; any && s <= lastStep; ++s) {
    const bool last = s == steps_;
    std::vector<NodePtr> nodes =
        BuildStep(s, carried, &targets[s * count], last ? cursor_ : step_.ops.size());
    if (!last) Carry(nodes, carried);
  }
}

}  // namespace af::detail
