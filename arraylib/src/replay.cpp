#include "replay.hpp"

#include <arraylib/internal/counters.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <utility>

#include "evaluator.hpp"
#include "height_limit.hpp"
#include "node_words.hpp"
#include "runtime.hpp"
#include "tuning.hpp"

namespace af::detail {

thread_local Trace* activeTrace = nullptr;

namespace {
std::atomic<unsigned long long> replayedSteps{0};
std::atomic<unsigned long long> endedTraces{0};

constexpr std::size_t kMostSteps = tuning::kMostTraceSteps;

bool IsLeaf(Op op) { return op == Op::Memory || op == Op::Scalar || op == Op::Iota; }
}  // namespace

// One step's structure, as the program made its nodes, and the steps of
// the current chunk: their scalars and leaves, the live replayed nodes.
class Trace {
 public:
  // Null when the step has a node the trace cannot stand for; *rotated:
  // the roots are not the end of a step of the program's loop (a step reads
  // a value that an earlier step made), which a later root may be.
  static std::unique_ptr<Trace> From(const StepLoop& step, const std::vector<NodePtr>& roots,
                                     bool* rotated);

  NodePtr Operation(Op op, const Node& a, const Node* b, dtype given);
  NodePtr WithScalar(Op op, const Node& a, double value, bool scalarFirst);
  void Resolve();
  Trace() { live_.owner = this; }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  void SetBase(std::vector<NodePtr> base) { base_ = std::move(base); }
  bool Ended() const { return ended_; }
  ~Trace() {
    if (!live_.nodes.empty()) Settle();
  }

 private:
  struct Operand {
    enum Kind : std::uint8_t { kNone, kPlace, kCarried, kExternal } kind = kNone;
    std::uint32_t index = 0;
  };
  struct Place {
    Op op = Op::Scalar;
    dtype type = f32;
    dim4 shape{1};
    dim_t batch = 1;
    Operand a, b;
    // Leaves: the first one (its kind and what it reads), where a step's
    // record holds the parameters of the step's own, and how many there are.
    NodePtr like;
    std::uint32_t word = 0, words = 0;
    std::uint32_t flags = 0;  // memory leaves
  };
  // A bound leaf place that holds an inline scalar (no node of its own).
  static const Node* InlineScalar() { return reinterpret_cast<const Node*>(&kInline); }
  static constexpr char kInline = 0;

  std::uint64_t Step() const { return firstStep_ + steps_; }
  bool Replayed(const Node& n, std::uint64_t step, std::uint32_t place) const {
    return n.op == Op::Replayed && n.replay.list == &live_ && n.replay.step == step &&
           n.replay.place == place;
  }
  bool LeafFits(const Place& p, std::uint32_t at, const Node& n) const;
  bool Fits(Operand o, const Node* n) const;
  void Record(Operand o, const Node* n);
  bool BeginStep();
  NodePtr Made(std::uint32_t at);
  bool Rebase();
  void Settle();
  std::vector<NodePtr> BuildStep(std::size_t s, const std::vector<NodePtr>& carried,
                                 Node* const* targets, std::size_t ops);
  const std::int32_t* Words(std::size_t s, const Place& p) const {
    return record_.data() + s * recordWords_ + p.word;
  }
  NodePtr OperandNode(Operand o, const std::vector<NodePtr>& nodes,
                      const std::vector<NodePtr>& carried) const;
  std::vector<NodePtr> LaunchChunk();

  std::vector<Place> places_;           // in the order the program makes them
  std::vector<std::uint32_t> ops_;      // the operations' places, in that order
  std::vector<std::uint32_t> outputs_;  // by carried value
  std::vector<char> isOutput_;          // by place
  std::vector<NodePtr> externals_;      // nodes made before the loop that every step reads
  std::size_t recordWords_ = 0;         // the parameters of a step's leaves
  // The current chunk: its base (the values before its first step) and its steps.
  std::vector<NodePtr> base_;
  std::uint64_t firstStep_ = 0;
  std::size_t steps_ = 0;                              // complete steps
  std::size_t chunkSteps_ = tuning::kFirstChunkSteps;  // the steps the chunk runs at
  std::size_t cursor_ = 0;                             // the next operation of the step in progress
  std::vector<std::int32_t> record_;                   // every step's leaves' parameters
  std::vector<const Node*> bound_;  // by place: the leaf the step in progress read there
  // By place: the leaf's parameters differed from one step to another, in
  // the chain the trace started from or in a chunk since; such leaves stay
  // read in every step, so that every chunk has one kernel.
  std::vector<char> varies_;
  ReplayedNodes live_;
  bool ended_ = false;
};

std::unique_ptr<Trace> Trace::From(const StepLoop& step, const std::vector<NodePtr>& roots,
                                   bool* rotated) {
  *rotated = false;
  auto trace = std::make_unique<Trace>();
  Trace& t = *trace;
  std::uint64_t threshold = 0;
  std::unordered_map<const Node*, std::uint32_t> carried, placeOf, externalOf;
  for (std::size_t c = 0; c < step.carried.size(); ++c) {
    threshold = std::max(threshold, step.carried[c]->serial);
    carried[step.carried[c]] = static_cast<std::uint32_t>(c);
  }
  std::unordered_map<const Node*, bool> invariant;
  for (std::size_t i = 0; i < step.order.size(); ++i) invariant[step.order[i]] = step.invariant[i];
  std::vector<const Node*> made;
  for (const Node* n : step.order)
    if (n->serial > threshold) made.push_back(n);
  std::sort(made.begin(), made.end(),
            [](const Node* x, const Node* y) { return x->serial < y->serial; });
  auto classify = [&](const NodePtr& child, Operand* o) {
    if (!child) return true;
    if (auto c = carried.find(child.get()); c != carried.end()) {
      *o = {Operand::kCarried, c->second};
    } else if (auto p = placeOf.find(child.get()); p != placeOf.end()) {
      *o = {Operand::kPlace, p->second};
    } else if (child->serial <= threshold && !invariant[child.get()]) {
      *rotated = true;  // made by the step before, so not the same in every step
      return false;
    } else if (child->serial <= threshold && child->op != Op::Replayed) {
      auto [e, fresh] =
          externalOf.emplace(child.get(), static_cast<std::uint32_t>(t.externals_.size()));
      if (fresh) t.externals_.push_back(child);
      *o = {Operand::kExternal, e->second};
    } else {
      return false;
    }
    return true;
  };
  for (const Node* n : made) {
    t.varies_.push_back(static_cast<char>(!invariant[n]));
    Place p;
    p.op = n->op;
    p.type = n->type;
    p.shape = n->shape;
    p.batch = n->batch;
    if (IsLeaf(n->op)) {
      std::int32_t words[kMaxLeafWords];
      p.like = NodePtr(const_cast<Node*>(n));
      p.word = static_cast<std::uint32_t>(t.recordWords_);
      p.words = static_cast<std::uint32_t>(LeafWords(*n, words) - words);
      t.recordWords_ += p.words;
      if (n->op == Op::Memory) p.flags = AccessFlags(n->access, n->elements() > 1, n->batch > 1);
    } else if (n->op == Op::Reduce || n->op == Op::Replayed || !classify(n->a, &p.a) ||
               !classify(n->b, &p.b)) {
      return nullptr;
    } else {
      t.ops_.push_back(static_cast<std::uint32_t>(t.places_.size()));
    }
    placeOf[n] = static_cast<std::uint32_t>(t.places_.size());
    t.places_.push_back(std::move(p));
  }
  t.isOutput_.assign(t.places_.size(), 0);
  for (const NodePtr& r : roots) {
    auto p = placeOf.find(r.get());
    if (p == placeOf.end() || IsLeaf(r->op) || t.isOutput_[p->second]) return nullptr;
    t.outputs_.push_back(p->second);
    t.isOutput_[p->second] = 1;
  }
  if (t.ops_.empty()) return nullptr;
  t.bound_.assign(t.places_.size(), nullptr);
  return trace;
}

bool Trace::LeafFits(const Place& p, std::uint32_t at, const Node& n) const {
  if (const Node* bound = bound_[at]) return bound == &n;
  if (n.op != p.op || n.type != p.type || n.shape != p.shape || n.batch != p.batch) return false;
  if (n.op != Op::Memory) return true;
  const Access& a = n.access;
  const Access& first = p.like->access;
  return a.buffer == first.buffer && a.indices == first.indices &&
         AccessFlags(a, n.elements() > 1, n.batch > 1) == p.flags;
}

bool Trace::Fits(Operand o, const Node* n) const {
  switch (o.kind) {
    case Operand::kNone: return !n;
    case Operand::kExternal: return n == externals_[o.index].get();
    case Operand::kCarried:
      return steps_ == 0 ? n == base_[o.index].get()
                         : n && Replayed(*n, Step() - 1, outputs_[o.index]);
    case Operand::kPlace: {
      const Place& p = places_[o.index];
      if (!n) return false;
      return IsLeaf(p.op) ? LeafFits(p, o.index, *n) : Replayed(*n, Step(), o.index);
    }
  }
  return false;
}

// Keeps what a leaf place read in this step.
void Trace::Record(Operand o, const Node* n) {
  if (o.kind != Operand::kPlace || bound_[o.index]) return;
  const Place& p = places_[o.index];
  if (!IsLeaf(p.op)) return;
  bound_[o.index] = n;
  LeafWords(*n, record_.data() + steps_ * recordWords_ + p.word);
}

// The first operation of a step: the chunk runs when it is long enough, and
// the step gets its records.
bool Trace::BeginStep() {
  if (steps_ >= chunkSteps_ && !Rebase() && steps_ >= kMostSteps) return false;
  record_.resize((steps_ + 1) * recordWords_);
  return true;
}

NodePtr Trace::Made(std::uint32_t at) {
  const Place& p = places_[at];
  // A spare node is no one's: its first handle needs no atomic operation.
  NodePtr node;
  if (live_.spare.empty()) {
    node = NewNode();
  } else {
    node = NodePtr::Adopt(live_.spare.back());
    live_.spare.pop_back();
  }
  Node& n = *node;
  n.op = Op::Replayed;
  n.type = p.type;
  n.shape = p.shape;
  n.batch = p.batch;
  n.replay.place = at;
  n.replay.step = Step();
  live_.Add(&n);
  if (++cursor_ == ops_.size()) {
    cursor_ = 0;
    ++steps_;
    std::fill(bound_.begin(), bound_.end(), nullptr);
    replayedSteps.fetch_add(1, std::memory_order_relaxed);
  }
  return node;
}

NodePtr Trace::Operation(Op op, const Node& a, const Node* b, dtype given) {
  if (cursor_ == 0 && !BeginStep()) return nullptr;
  const std::uint32_t at = ops_[cursor_];
  const Place& p = places_[at];
  if (p.op != op || !Fits(p.a, &a) || !Fits(p.b, b)) return nullptr;
  if (OperationOf(op).result == ResultRule::Given && p.type != given) return nullptr;
  Record(p.a, &a);
  Record(p.b, b);
  return Made(at);
}

NodePtr Trace::WithScalar(Op op, const Node& a, double value, bool scalarFirst) {
  if (cursor_ == 0 && !BeginStep()) return nullptr;
  const std::uint32_t at = ops_[cursor_];
  const Place& p = places_[at];
  const Operand node = scalarFirst ? p.b : p.a, scalar = scalarFirst ? p.a : p.b;
  if (p.op != op || scalar.kind != Operand::kPlace || !Fits(node, &a)) return nullptr;
  const Place& s = places_[scalar.index];
  const dtype type = a.type == b8 ? f32 : a.type;
  if (s.op != Op::Scalar || s.type != type || s.shape != dim4(1) || bound_[scalar.index])
    return nullptr;
  Record(node, &a);
  bound_[scalar.index] = InlineScalar();
  ScalarWords(value, type, record_.data() + steps_ * recordWords_ + s.word);
  return Made(at);
}

NodePtr Trace::OperandNode(Operand o, const std::vector<NodePtr>& nodes,
                           const std::vector<NodePtr>& carried) const {
  switch (o.kind) {
    case Operand::kPlace: return nodes[o.index];
    case Operand::kCarried: return carried[o.index];
    case Operand::kExternal: return externals_[o.index];
    case Operand::kNone: break;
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
  target.access = real.access;
}
}  // namespace

// The real nodes of step s over carried, up to its first `ops` operations;
// a live replayed node of a place (targets, by place) becomes that place's node.
std::vector<NodePtr> Trace::BuildStep(std::size_t s, const std::vector<NodePtr>& carried,
                                      Node* const* targets, std::size_t ops) {
  std::vector<NodePtr> nodes(places_.size());
  const std::uint32_t end = ops == 0 ? 0 : ops_[ops - 1] + 1;
  const bool partial = ops < ops_.size();
  for (std::uint32_t q = 0; q < end; ++q) {
    const Place& p = places_[q];
    if (IsLeaf(p.op)) {
      if (!partial || bound_[q]) nodes[q] = LeafFromWords(*p.like, Words(s, p));
      continue;
    }
    NodePtr real;
    if (p.b.kind == Operand::kNone)
      real = UnaryNode(p.op, OperandNode(p.a, nodes, carried), p.type);
    else
      real = BinaryNode(p.op, OperandNode(p.a, nodes, carried), OperandNode(p.b, nodes, carried));
    if (Node* target = targets ? targets[q] : nullptr) {
      live_.Remove(target);
      Become(*target, *real);
      real = NodePtr(target);
    }
    nodes[q] = std::move(real);
  }
  return nodes;
}

std::vector<NodePtr> Trace::LaunchChunk() {
  std::vector<NodePtr> first = BuildStep(0, base_, nullptr, ops_.size());
  std::vector<NodePtr> roots;
  for (std::uint32_t o : outputs_) roots.push_back(first[o]);
  std::vector<const Node*> base;
  for (const NodePtr& b : base_) base.push_back(b.get());
  auto fill = [this, &first](std::size_t s, const std::vector<std::size_t>& starts,
                             std::int32_t* block) {
    for (std::uint32_t q = 0; q < places_.size(); ++q) {
      const Place& p = places_[q];
      if (!IsLeaf(p.op)) continue;
      const std::int32_t* words = Words(s, p);
      // The block holds the first step's words.
      std::int32_t* at = block + starts[static_cast<std::size_t>(first[q]->id)];
      if (!std::equal(words, words + p.words, at)) varies_[q] = 1;
      std::copy(words, words + p.words, at);
    }
  };
  auto varies = [this, &first](const Node& leaf) {
    for (std::uint32_t q = 0; q < places_.size(); ++q)
      if (first[q].get() == &leaf) return varies_[q] != 0;
    return false;  // read before the loop
  };
  return EvaluateSeries(roots, base, steps_, fill, varies);
}

// At the end of a step whose outputs are the only live replayed nodes:
// the chunk runs, they become its results in memory, and the next chunk
// starts from them.
bool Trace::Rebase() {
  if (cursor_ != 0) return false;
  std::vector<Node*> held;
  for (Node* n : live_.nodes) {
    if (n->replay.step + 1 != Step() || !isOutput_[n->replay.place]) return false;
    held.push_back(n);
  }
  if (steps_ == 0) return true;
  chunkSteps_ = NextChunkSteps(chunkSteps_);
  std::vector<NodePtr> results = LaunchChunk();
  // A held output becomes its result, and stays the base the next step reads.
  for (Node* n : held) {
    const auto o = static_cast<std::size_t>(
        std::find(outputs_.begin(), outputs_.end(), n->replay.place) - outputs_.begin());
    live_.Remove(n);
    n->op = Op::Memory;
    n->access = results[o]->access;
    results[o] = NodePtr(n);
  }
  base_ = std::move(results);
  firstStep_ += steps_;
  steps_ = 0;
  record_.clear();
  return true;
}

// Every live replayed node becomes the node the program would have built,
// each step's over the one before's; the trace ends.
void Trace::Settle() {
  ended_ = true;
  const std::size_t count = places_.size();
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
        BuildStep(s, carried, &targets[s * count], last ? cursor_ : ops_.size());
    for (std::size_t c = 0; c < outputs_.size() && !last; ++c) carried[c] = nodes[outputs_[c]];
  }
}

void Trace::Resolve() {
  if (!Rebase()) Settle();
}

namespace {

// Holds the thread's trace; a trace still live when the thread ends settles.
struct TraceHolder {
  std::unique_ptr<Trace> trace;
  ~TraceHolder() { activeTrace = nullptr; }
};
thread_local TraceHolder holder;

Trace* Current() {
  if (activeTrace && activeTrace->Ended()) {
    holder.trace.reset();
    activeTrace = nullptr;
  }
  return activeTrace;
}

}  // namespace

namespace {
thread_local int rotatedTries = 0;
}  // namespace

std::vector<NodePtr> StartReplay(const StepLoop& step, const std::vector<NodePtr>& roots,
                                 bool* retry) {
  bool rotated = false;
  std::unique_ptr<Trace> trace = Trace::From(step, roots, &rotated);
  *retry = rotated && ++rotatedTries <= kLagAllowance;
  if (!trace) return {};
  rotatedTries = 0;
  ResolveReplay();
  std::vector<NodePtr> results = Evaluate(roots);
  trace->SetBase(results);
  holder.trace = std::move(trace);
  activeTrace = holder.trace.get();
  return results;
}

NodePtr ReplayOperation(Trace& trace, Op op, const Node& a, const Node* b, dtype given) {
  if (trace.Ended()) return nullptr;
  return trace.Operation(op, a, b, given);
}

NodePtr ReplayWithScalar(Trace& trace, Op op, const Node& a, double value, bool scalarFirst) {
  if (trace.Ended()) return nullptr;
  return trace.WithScalar(op, a, value, scalarFirst);
}

void Resolve(Node& replayed) { static_cast<Trace*>(replayed.replay.list->owner)->Resolve(); }

void ResolveReplay() {
  if (Trace* trace = Current()) trace->Resolve();
  Current();
}

}  // namespace af::detail

unsigned long long arraylib::internal::ReplayedStepCount() {
  return af::detail::replayedSteps.load();
}
unsigned long long arraylib::internal::EndedReplayCount() { return af::detail::endedTraces.load(); }
