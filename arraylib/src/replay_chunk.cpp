// Running a trace's chunk of steps as one kernel, and starting the next
// chunk from its results.
#include <algorithm>

#include "evaluator.hpp"
#include "node_words.hpp"
#include "replay_trace.hpp"

namespace af::detail {

namespace {
// The most steps back a held output may lie for the chunk to run: one
// register each in the chunk's kernel.
constexpr std::size_t kMostReach = tuning::kMostCarriedSteps;
}  // namespace

std::vector<char> Trace::Below(std::vector<std::uint32_t> from, bool intoReductions) const {
  std::vector<char> seen(step_.places.size(), 0);
  while (!from.empty()) {
    const std::uint32_t q = from.back();
    from.pop_back();
    if (seen[q]) continue;
    seen[q] = 1;
    const TracePlace& p = step_.places[q];
    if (p.op == Op::Reduce && !intoReductions) continue;
    for (const TraceOperand* o : {&p.a, &p.b})
      if (o->kind == TraceOperand::kPlace) from.push_back(o->index);
  }
  return seen;
}

void Trace::FindReductions() {
  const std::size_t count = step_.places.size();
  reductionLeaves_.assign(count, {});
  reductionWords_.assign(count, {});
  // A reduction's operand is the reduction kernel's, not the step kernel's.
  inSteps_ = Below(step_.outputs, false);
  for (std::uint32_t q = 0; q < count; ++q) {
    const TracePlace& reduction = step_.places[q];
    if (reduction.op != Op::Reduce) continue;
    varies_[q] = 1;  // step s's value lies at element s of the chunk's buffer
    AppendWords(reductionWords_[q],
                [&](std::int32_t* out) { return DenseWords(*reduction.like, out); });
    if (reduction.a.kind != TraceOperand::kPlace) continue;
    const std::vector<char> operand = Below({reduction.a.index}, true);
    for (std::uint32_t o = 0; o < count; ++o)
      if (operand[o] && IsLeaf(step_.places[o].op)) reductionLeaves_[q].push_back(o);
  }
}

NodePtr Trace::ChunkReductions(std::uint32_t place, const NodePtr& reduce,
                               const std::vector<NodePtr>& nodes) {
  SeriesRecord record{record_.data(), step_.recordWords, {}};
  for (std::uint32_t q : reductionLeaves_[place]) {
    const TracePlace& p = step_.places[q];
    record.leaves.push_back({nodes[q].get(), p.word, p.words, &varies_[q]});
  }
  return EvaluateReductions(*reduce, steps_, record);
}

// The chunk's kernel keeps the outputs of the last `reach` steps. Those
// past the step's depth no step reads: they start as any value of their
// output's type and shift in.
std::vector<NodePtr> Trace::LaunchChunk(std::size_t reach) {
  // The reductions run first, each step's into its element of a buffer
  // that the step kernel reads as a leaf moving with the step.
  auto reduced = [this](std::uint32_t place, const NodePtr& reduce,
                        const std::vector<NodePtr>& nodes) {
    return ChunkReductions(place, reduce, nodes);
  };
  std::vector<NodePtr> first = BuildStep(0, base_, nullptr, step_.ops.size(), reduced);
  std::vector<NodePtr> roots;
  for (std::uint32_t o : step_.outputs) roots.push_back(first[o]);
  const std::size_t outputs = step_.outputs.size();
  std::vector<const Node*> base;
  for (std::size_t c = 0; c < reach * outputs; ++c)
    base.push_back((c < base_.size() ? base_[c] : base_[c % outputs]).get());
  // The step kernel reads a reduction's value as a leaf whose words its
  // match recorded (its element of the chunk's buffer).
  SeriesRecord record{record_.data(), step_.recordWords, {}};
  for (std::uint32_t q = 0; q < step_.places.size(); ++q) {
    const TracePlace& p = step_.places[q];
    if ((IsLeaf(p.op) || p.op == Op::Reduce) && inSteps_[q])
      record.leaves.push_back({first[q].get(), p.word, p.words, &varies_[q]});
  }
  return EvaluateSeries(roots, base, steps_, record);
}

// At the end of a step whose outputs (of it or of the steps before: a loop
// keeps them, and its step may end in the middle of the trace's) are the
// only live replayed nodes: the chunk runs, they become its results in
// memory, and the next chunk starts from them.
bool Trace::Rebase(bool midStep) {
  if (cursor_ != 0 && !midStep) return false;
  RealizeLeaves();
  std::vector<Node*> held;
  std::size_t reach = step_.depth;
  for (Node* n : live_.nodes) {
    if (n->replay.step == Step()) continue;  // of the step in progress: midStep
    if (!step_.isOutput[n->replay.place] || Step() - n->replay.step > kMostReach) return false;
    reach = std::max<std::size_t>(reach, Step() - n->replay.step);
    held.push_back(n);
  }
  if (steps_ == 0) return true;
  chunkSteps_ = NextChunkSteps(chunkSteps_);
  std::vector<NodePtr> results = LaunchChunk(reach);
  // A held output becomes its result, and stays the base the next step reads.
  for (Node* n : held) {
    const auto o = static_cast<std::size_t>(
        std::find(step_.outputs.begin(), step_.outputs.end(), n->replay.place) -
        step_.outputs.begin() +
        static_cast<std::ptrdiff_t>((Step() - 1 - n->replay.step) * step_.outputs.size()));
    live_.Remove(n);
    n->op = Op::Memory;
    n->access = results[o]->access;
    results[o] = NodePtr(n);
  }
  base_ = std::move(results);
  // The step in progress keeps the records of the leaves it made.
  const std::size_t words = step_.recordWords;
  if (stepOpen_)
    std::copy(record_.begin() + static_cast<std::ptrdiff_t>(steps_ * words),
              record_.begin() + static_cast<std::ptrdiff_t>((steps_ + 1) * words), record_.begin());
  CountSteps();
  firstStep_ += steps_;
  steps_ = 0;
  countedSteps_ = 0;
  return true;
}

// In the middle of a step, the complete steps still run as a chunk where
// they can: only the step in progress is built as nodes.
void Trace::Resolve() {
  if (Rebase()) return;
  if (cursor_ != 0) Rebase(true);
  Settle();
}

void Trace::Resolve(Node& replayed) {
  if (IsLeaf(step_.places[replayed.replay.place].op))
    RealizeLeaf(replayed);
  else
    Resolve();
}

}  // namespace af::detail
