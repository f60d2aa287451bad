// Running a trace's chunk of steps as one kernel, and starting the next
// chunk from its results.
#include <algorithm>

#include "evaluator.hpp"
#include "replay_trace.hpp"

namespace af::detail {

namespace {
// The most steps back a held output may lie for the chunk to run: one
// register each in the chunk's kernel.
constexpr std::size_t kMostReach = tuning::kMostCarriedSteps;
}  // namespace

// The chunk's kernel keeps the outputs of the last `reach` steps. Those
// past the step's depth no step reads: they start as any value of their
// output's type and shift in.
std::vector<NodePtr> Trace::LaunchChunk(std::size_t reach) {
  std::vector<NodePtr> first = BuildStep(0, base_, nullptr, step_.ops.size());
  std::vector<NodePtr> roots;
  for (std::uint32_t o : step_.outputs) roots.push_back(first[o]);
  const std::size_t outputs = step_.outputs.size();
  std::vector<const Node*> base;
  for (std::size_t c = 0; c < reach * outputs; ++c)
    base.push_back((c < base_.size() ? base_[c] : base_[c % outputs]).get());
  SeriesRecord record{record_.data(), step_.recordWords, {}};
  for (std::uint32_t q : leaves_) {
    const TracePlace& p = step_.places[q];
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
