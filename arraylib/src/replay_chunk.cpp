// Running a trace's chunk of steps as one kernel, and starting the next
// chunk from its results.
#include <algorithm>

#include "evaluator.hpp"
#include "replay_trace.hpp"

namespace af::detail {

std::vector<NodePtr> Trace::LaunchChunk() {
  std::vector<NodePtr> first = BuildStep(0, base_, nullptr, step_.ops.size());
  std::vector<NodePtr> roots;
  for (std::uint32_t o : step_.outputs) roots.push_back(first[o]);
  std::vector<const Node*> base;
  for (const NodePtr& b : base_) base.push_back(b.get());
  // By leaf: its place, where its words start in a step's record and in a step's block.
  struct LeafCopy {
    std::uint32_t place, word, words;
    std::size_t at;
  };
  std::vector<LeafCopy> copies;
  auto fill = [this, &first, &copies](std::size_t s, const std::vector<std::size_t>& starts,
                                      std::int32_t* block) {
    if (copies.empty())
      for (std::uint32_t q : leaves_) {
        const TracePlace& p = step_.places[q];
        copies.push_back({q, p.word, p.words, starts[static_cast<std::size_t>(first[q]->id)]});
      }
    const std::int32_t* record = record_.data() + s * step_.recordWords;
    for (const LeafCopy& c : copies) {
      const std::int32_t* words = record + c.word;
      // The block holds the first step's words. A leaf has a few: a loop, not memcmp and memcpy.
      std::int32_t* to = block + c.at;
      bool differs = false;
      for (std::uint32_t w = 0; w < c.words; ++w) {
        differs |= words[w] != to[w];
        to[w] = words[w];
      }
      if (differs) varies_[c.place] = 1;
    }
  };
  auto varies = [this, &first](const Node& leaf) {
    for (std::uint32_t q = 0; q < step_.places.size(); ++q)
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
  RealizeLeaves();
  std::vector<Node*> held;
  for (Node* n : live_.nodes) {
    if (n->replay.step + 1 != Step() || !step_.isOutput[n->replay.place]) return false;
    held.push_back(n);
  }
  if (steps_ == 0) return true;
  chunkSteps_ = NextChunkSteps(chunkSteps_);
  std::vector<NodePtr> results = LaunchChunk();
  // A held output becomes its result, and stays the base the next step reads.
  for (Node* n : held) {
    const auto o = static_cast<std::size_t>(
        std::find(step_.outputs.begin(), step_.outputs.end(), n->replay.place) -
        step_.outputs.begin());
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

void Trace::Resolve() {
  if (!Rebase()) Settle();
}

void Trace::Resolve(Node& replayed) {
  if (IsLeaf(step_.places[replayed.replay.place].op))
    RealizeLeaf(replayed);
  else
    Resolve();
}

}  // namespace af::detail
