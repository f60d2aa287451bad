// Matching the thread's operations against the trace's step: an operation
// that matches records its leaves' parameters and gets a replayed node.
#include <algorithm>

#include "node_words.hpp"
#include "replay.hpp"
#include "replay_trace.hpp"
#include "tuning.hpp"

namespace af::detail {

namespace {
constexpr std::size_t kMostSteps = tuning::kMostTraceSteps;
}  // namespace

// The leaf is of the place's kind, but for the buffers it reads.
inline bool Trace::SameKind(const TracePlace& p, const Node& n) {
  if (n.op != p.op || n.type != p.type || n.shape != p.shape || n.batch != p.batch) return false;
  return n.op != Op::Memory || AccessFlags(n.access, n.elements() > 1, n.batch > 1) == p.flags;
}

inline bool Trace::LeafFits(const TracePlace& p, std::uint32_t at, const Node& n) const {
  // A replayed leaf was checked when it was made; a node that went spare since is no leaf.
  if (const Node* bound = bound_[at])
    return bound == &n && (n.op != Op::Replayed || Replayed(n, Step(), at));
  if (!SameKind(p, n)) return false;
  const Access& first = p.like->access;
  return n.op != Op::Memory ||
         (n.access.buffer == first.buffer && n.access.indices == first.indices);
}

Trace::OperandCheck Trace::CheckOf(TraceOperand o) const {
  OperandCheck c;
  c.kind = o.kind;
  c.index = o.index;
  if (o.kind == TraceOperand::kPlace) {
    const TracePlace& p = step_.places[o.index];
    c.leaf = IsLeaf(p.op);
    c.place = o.index;
    c.word = p.word;
    c.scalar = p.op == Op::Scalar && p.shape == dim4(1);
    c.scalarType = p.type;
  } else if (o.kind == TraceOperand::kCarried) {
    const std::size_t outputs = step_.outputs.size();
    c.place = step_.outputs[o.index % outputs];
    c.lag = static_cast<std::uint32_t>(o.index / outputs + 1);
  }
  return c;
}

Trace::OperationCheck Trace::CheckOf(std::uint32_t at) const {
  const TracePlace& p = step_.places[at];
  return {p.op, p.given, p.type, at, CheckOf(p.a), CheckOf(p.b)};
}

[[gnu::always_inline]] inline bool Trace::Fits(const OperandCheck& c, const Node* n) const {
  switch (c.kind) {
    case TraceOperand::kNone: return !n;
    case TraceOperand::kExternal: return n == step_.externals[c.index].get();
    case TraceOperand::kCarried:
      // Output c.place's value c.lag steps before: this chunk's, or the base's.
      return steps_ < c.lag ? n == base_[c.index - steps_ * step_.outputs.size()].get()
                            : n && Replayed(*n, Step() - c.lag, c.place);
    case TraceOperand::kPlace:
      if (!n) return false;
      return c.leaf ? LeafFits(step_.places[c.index], c.index, *n) : Replayed(*n, Step(), c.place);
  }
  return false;
}

// Keeps what a leaf place read in this step.
[[gnu::always_inline]] inline void Trace::Record(const OperandCheck& c, const Node* n) {
  if (!c.leaf || bound_[c.index]) return;
  bound_[c.index] = n;
  LeafWords(*n, WordsInProgress(c.word));
}

// The first operation of a step: the chunk runs when it is long enough, and
// the step gets its records.
bool Trace::BeginStep() {
  if (steps_ >= chunkSteps_ && !Rebase() && steps_ >= kMostSteps) return false;
  // Grown a chunk at a time: a step's words are written before they are read.
  const std::size_t words = step_.recordWords;
  if ((steps_ + 1) * words > record_.size())
    record_.resize(std::max(2 * record_.size(), (chunkSteps_ + 1) * words));
  stepOpen_ = true;
  return true;
}

[[gnu::always_inline]] inline NodePtr Trace::NewReplayed(std::uint32_t at) {
  std::vector<Node*>& spare = live_.spare[at];
  if (spare.empty()) {
    NodePtr node = NewNode();
    const TracePlace& p = step_.places[at];
    Node& n = *node;
    n.op = Op::Replayed;
    n.type = p.type;
    n.shape = p.shape;
    n.batch = p.batch;
    n.replay.place = at;
    n.replay.step = Step();
    live_.Add(&n);
    return node;
  }
  // A spare node is no one's: its first handle needs no atomic operation.
  // It is of its place's kind already.
  Node* n = spare.back();
  spare.pop_back();
  n->replay.step = Step();
  live_.Add(n);
  return NodePtr::Adopt(n);
}

// The node of the step's next operation; the last one ends the step.
[[gnu::always_inline]] inline NodePtr Trace::Made(std::uint32_t at) {
  NodePtr node = NewReplayed(at);
  if (++cursor_ == step_.ops.size()) {
    cursor_ = 0;
    ++steps_;
    ++stepInProgress_;
    stepOpen_ = false;
    leafCursor_ = 0;
    ClearBound();
  }
  return node;
}

const TracePlace* Trace::NextLeaf() {
  while (leafCursor_ < leaves_.size() && bound_[leaves_[leafCursor_]]) ++leafCursor_;
  return leafCursor_ < leaves_.size() ? &step_.places[leaves_[leafCursor_]] : nullptr;
}

NodePtr Trace::Leaf(const Node& n) {
  if (!stepOpen_ && !BeginStep()) return nullptr;
  const TracePlace* p = NextLeaf();
  if (!p || !SameKind(*p, n)) return nullptr;
  const std::uint32_t at = leaves_[leafCursor_++];
  LeafWords(n, WordsInProgress(p->word));
  NodePtr node = NewReplayed(at);
  bound_[at] = node.get();
  return node;
}

[[gnu::always_inline]] inline NodePtr Trace::Match(Op op, const Node& a, const Node* b,
                                                   dtype given) {
  if (!stepOpen_ && !BeginStep()) return nullptr;
  const OperationCheck& c = checks_[cursor_];
  if (c.op != op || (c.given && c.type != given) || !Fits(c.a, &a) || !Fits(c.b, b)) return nullptr;
  Record(c.a, &a);
  Record(c.b, b);
  return Made(c.place);
}

[[gnu::always_inline]] inline NodePtr Trace::MatchWithScalar(Op op, const Node& a, double value,
                                                             bool scalarFirst) {
  if (!stepOpen_ && !BeginStep()) return nullptr;
  const OperationCheck& c = checks_[cursor_];
  const OperandCheck& node = scalarFirst ? c.b : c.a;
  const OperandCheck& scalar = scalarFirst ? c.a : c.b;
  const dtype type = a.type == b8 ? f32 : a.type;
  if (c.op != op || scalar.kind != TraceOperand::kPlace || !scalar.scalar ||
      scalar.scalarType != type || bound_[scalar.index] || !Fits(node, &a))
    return nullptr;
  Record(node, &a);
  bound_[scalar.index] = InlineScalar();
  ScalarWords(value, type, WordsInProgress(scalar.word));
  return Made(c.place);
}

NodePtr Trace::MatchReduction(const Node& a, int dim, Reduction reduction) {
  if (!stepOpen_ && !BeginStep()) return nullptr;
  const OperationCheck& c = checks_[cursor_];
  if (c.op != Op::Reduce) return nullptr;
  const TracePlace& p = step_.places[c.place];
  if (p.reduceDim != dim || p.reduction != reduction || !Fits(c.a, &a)) return nullptr;
  Record(c.a, &a);
  // Its value's words: element steps_ of the chunk's buffer.
  const std::vector<std::int32_t>& words = reductionWords_[c.place];
  std::int32_t* to = WordsInProgress(p.word);
  std::copy(words.begin(), words.end(), to);
  to[0] = Int32(static_cast<dim_t>(steps_) * p.shape.elements() * p.batch);
  return Made(c.place);
}

NodePtr Trace::Operation(Op op, const Node& a, const Node* b, dtype given) {
  return Match(op, a, b, given);
}

NodePtr Trace::WithScalar(Op op, const Node& a, double value, bool scalarFirst) {
  return MatchWithScalar(op, a, value, scalarFirst);
}

// The active trace's step is tried here, with its matching inlined: one
// call on the replayed path, and the handle made in the caller's place.
// The handle is returned where it was made: no move, no release of an empty one.
NodePtr ReplayOperation(Trace& trace, Op op, const Node& a, const Node* b, dtype given) {
  if (!trace.Ended())
    if (NodePtr n = trace.Match(op, a, b, given)) return n;
  return OperationOnAnotherTrace(trace, op, a, b, given);
}

NodePtr ReplayWithScalar(Trace& trace, Op op, const Node& a, double value, bool scalarFirst) {
  if (!trace.Ended())
    if (NodePtr n = trace.MatchWithScalar(op, a, value, scalarFirst)) return n;
  return WithScalarOnAnotherTrace(trace, op, a, value, scalarFirst);
}

NodePtr ReplayReduction(Trace& trace, const Node& a, int dim, Reduction reduction) {
  return trace.Ended() ? NodePtr() : trace.MatchReduction(a, dim, reduction);
}

}  // namespace af::detail
