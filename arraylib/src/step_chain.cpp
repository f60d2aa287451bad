// The chains of equal steps: found below a launch's outputs or given as a
// replayed series, into the key, the loop and the step parameters.
#include "step_chain.hpp"

#include <algorithm>
#include <utility>

#include "kernel_params.hpp"
#include "node_words.hpp"
#include "step_pattern.hpp"

namespace af::detail {

// Tries each path with one carried step, then more, and keeps the first pair that yields at least
// minSteps steps. The paths come from the first output's tree alone; Previous then checks that the
// other outputs follow the same path. base is written only on success, and a failure leaves
// stepWords_ empty.
bool ChainPlanner::PlanLoop(const Launch& l, std::vector<const Node*>& base, std::size_t minSteps,
                            std::size_t maxSteps) {
  // Each step's root stands above the value it carries: a tree no taller
  // than minSteps holds no such chain (most launches: no search at all).
  if (l.outputs[0].root->height <= static_cast<int>(minSteps)) {
    stepWords_.clear();
    return false;
  }
  std::vector<const Node*> roots;
  for (const Output& o : l.outputs) roots.push_back(o.root.get());
  for (CarriedPath path : CarriedPaths(roots[0], minSteps))
    for (std::size_t depth = 1; depth <= kMostCarriedSteps; ++depth)
      if (PlanChain(roots, path, depth, base, minSteps, maxSteps)) return true;
  stepWords_.clear();
  return false;
}

// Records the step nearest the outputs in full, then walks down towards the chain's start,
// checking each earlier step against that one.
bool ChainPlanner::PlanChain(const std::vector<const Node*>& roots, CarriedPath path,
                             std::size_t depth, std::vector<const Node*>& base,
                             std::size_t minSteps, std::size_t maxSteps) {
  std::vector<const Node*> carried;
  if (!Carried(roots, path, depth, carried)) return false;
  std::vector<std::uint32_t> stepKey;
  std::vector<const Node*> stepOrder;
  // Step appends to stepWords_, so words left by a path tried before must go first. Without a
  // series, AddSteps takes its blocks from stepWords_.
  stepWords_.clear();
  series_ = nullptr;
  std::vector<std::size_t> starts;
  if (!Step(roots, carried, kMaxStepNodes, stepKey, stepOrder, starts)) return false;
  // Taken while stepWords_ holds a single block; the loop below appends one more per matched step.
  const std::size_t stepParams = stepWords_.size();
  StepPattern pattern(stepOrder, roots, starts, stepParams);
  std::size_t steps = 1;
  std::vector<const Node*> below = carried, next, stepRoots;
  // below holds the carried values of the last matched step, and its first entries, one per
  // output, are the roots of the step before. With one output, depth 2 and root v5, below is {v4,
  // v3} and next becomes {v3, v2}: the step checked is v4, computed from v3 and v2.
  while (steps < maxSteps && Earlier(below, roots.size(), path, next)) {
    stepRoots.assign(below.begin(), below.begin() + static_cast<std::ptrdiff_t>(roots.size()));
    // A mismatch ends the chain but keeps the steps matched so far. below is not swapped then, so
    // it still holds the values that the earliest matched step reads, which become base.
    if (!pattern.Matches(stepRoots, next)) break;
    pattern.AppendTo(stepWords_);
    ++steps;
    below.swap(next);
  }
  // SetLoop comes only after this check, so a chain that is too short adds nothing to the plan's
  // key and the next path can be tried.
  if (steps < minSteps) return false;
  SetLoop(stepKey, steps, stepParams, pattern.Invariants(), std::move(starts), std::move(stepOrder),
          std::move(carried));
  plan_.loop.depth = depth;
  base = below;
  return true;
}

// Goes down one step per round and appends that level's values, the nearest step first: root v5
// with depth 2 gives {v4, v3}.
bool ChainPlanner::Carried(const std::vector<const Node*>& roots, CarriedPath path,
                           std::size_t depth, std::vector<const Node*>& carried) {
  carried.clear();
  std::vector<const Node*> level = roots, previous;
  for (std::size_t d = 0; d < depth; ++d) {
    if (!Previous(level, path, previous) || Among(previous, carried)) return false;
    carried.insert(carried.end(), previous.begin(), previous.end());
    level.swap(previous);
  }
  return true;
}

// Slides the window one step back: drops the values of the nearest step and appends those one path
// below the deepest. With two outputs and depth 1, {a4, b4} becomes {a3, b3}.
bool ChainPlanner::Earlier(const std::vector<const Node*>& carried, std::size_t outputs,
                           CarriedPath path, std::vector<const Node*>& earlier) {
  const auto deepest = carried.end() - static_cast<std::ptrdiff_t>(outputs);
  std::vector<const Node*> previous;
  if (!Previous(std::vector<const Node*>(deepest, carried.end()), path, previous) ||
      Among(previous, carried))
    return false;
  earlier.assign(carried.begin() + static_cast<std::ptrdiff_t>(outputs), carried.end());
  earlier.insert(earlier.end(), previous.begin(), previous.end());
  return true;
}

bool ChainPlanner::Among(const std::vector<const Node*>& nodes,
                         const std::vector<const Node*>& others) {
  for (const Node* n : nodes)
    if (std::find(others.begin(), others.end(), n) != others.end()) return true;
  return false;
}

// Here base is also where the walk of the first step stops. It holds one value per output for each
// of depth steps, so depth must be at least 1 and the division gives the number of outputs.
bool ChainPlanner::PlanSeries(const Launch& l, const std::vector<const Node*>& base,
                              std::size_t steps, const SeriesRecord& record, std::size_t depth) {
  std::vector<const Node*> roots;
  for (std::size_t o = 0; o < base.size() / depth; ++o) roots.push_back(l.outputs[o].root.get());
  std::vector<std::uint32_t> stepKey;
  std::vector<const Node*> stepOrder;
  std::vector<std::size_t> starts;
  stepWords_.clear();
  bool stepped = Step(roots, base, kMaxStepNodes, stepKey, stepOrder, starts);
  if (!stepped || steps == 0) return false;
  // Must run before PlaceSeriesRuns and SeriesInvariants, which both read the varies flags it
  // sets.
  MarkVarying(record, steps);
  series_ = &record;
  PlaceSeriesRuns(starts);
  std::vector<char> invariant = SeriesInvariants(stepOrder, record);
  SetLoop(stepKey, steps, stepWords_.size(), std::move(invariant), std::move(starts),
          std::move(stepOrder), base);
  plan_.loop.depth = depth;
  return true;
}

// Flags are only ever set, and a leaf already marked is not compared again. With stride 10 and a
// leaf at word 3, step 2 compares word 23 of the record with word 3.
void ChainPlanner::MarkVarying(const SeriesRecord& record, std::size_t steps) {
  for (const SeriesLeaf& leaf : record.leaves) {
    const std::int32_t* first = record.words + leaf.word;
    // A leaf has a few words: a loop, not memcmp.
    for (std::size_t s = 1; s < steps && !*leaf.varies; ++s)
      for (std::uint32_t w = 0; w < leaf.words; ++w)
        if (first[s * record.stride + w] != first[w]) *leaf.varies = 1;
  }
}

void ChainPlanner::PlaceSeriesRuns(const std::vector<std::size_t>& starts) {
  // A leaf whose words stay the first step's is written with the first block.
  std::vector<RecordRun> leaves;
  for (const SeriesLeaf& leaf : series_->leaves)
    if (*leaf.varies)
      leaves.push_back({starts[static_cast<std::size_t>(leaf.node->id)], leaf.word, leaf.words});
  // Joining looks only at the previous run, so leaves that are neighbours in the block must follow
  // each other.
  std::sort(leaves.begin(), leaves.end(),
            [](const RecordRun& x, const RecordRun& y) { return x.at < y.at; });
  seriesRuns_.clear();
  for (const RecordRun& leaf : leaves) {
    if (!seriesRuns_.empty()) {
      RecordRun& last = seriesRuns_.back();
      // A run is copied with one offset, so it must be contiguous in both places: {at 4, from 0,
      // words 2} and {at 6, from 2, words 3} join to {4, 0, 5}, but stay apart if the second began
      // at 5 in the record.
      if (last.at + last.words == leaf.at && last.from + last.words == leaf.from) {
        last.words += leaf.words;
        continue;
      }
    }
    seriesRuns_.push_back(leaf);
  }
}

void ChainPlanner::AddSeriesSteps() {
  const StepLoop& loop = plan_.loop;
  const SeriesRecord& record = *series_;
  const std::size_t at = plan_.params.size(), words = loop.stepParams;
  plan_.params.resize(at + loop.steps * words);
  // Taken after the resize, which may move the parameters.
  std::int32_t* blocks = plan_.params.data() + at;
  // Every block starts as the first step's, copied in ever longer runs.
  std::copy(stepWords_.begin(), stepWords_.end(), blocks);
  // The filled part doubles until the rest is shorter: for 7 steps, done goes 1, 2, 4, 7.
  for (std::size_t done = 1; done < loop.steps;) {
    const std::size_t more = std::min(done, loop.steps - done);
    std::copy(blocks, blocks + more * words, blocks + done * words);
    done += more;
  }
  // Then a run's words in every later block, from step to step.
  for (const RecordRun& run : seriesRuns_) {
    // Starts at the second record and second block, as the first block already has its own words.
    // The record advances by its stride, the blocks by the step's size.
    const std::int32_t* from = record.words + record.stride + run.from;
    std::int32_t* to = blocks + words + run.at;
    for (std::size_t s = 1; s < loop.steps; ++s, from += record.stride, to += words)
      for (std::size_t w = 0; w < run.words; ++w) to[w] = from[w];
  }
}

void ChainPlanner::AddSteps() {
  StepLoop& loop = plan_.loop;
  loop.loopAt = plan_.params.size();
  plan_.params.push_back(Int32(static_cast<dim_t>(loop.steps)));
  plan_.params.push_back(Int32(static_cast<dim_t>(loop.stepParams)));
  static_assert(params::kLoopBlocks == 2, "the step count and the block size come first");
  if (series_) {
    AddSeriesSteps();
    return;
  }
  // stepWords_ was filled from the outputs down, last step first, while the kernel runs from the
  // first. With 3 steps of 4 words, words 8 to 11 go first, then 4 to 7, then 0 to 3.
  for (std::size_t s = loop.steps; s-- > 0;) {
    auto from = stepWords_.begin() + static_cast<std::ptrdiff_t>(s * loop.stepParams);
    plan_.params.insert(plan_.params.end(), from,
                        from + static_cast<std::ptrdiff_t>(loop.stepParams));
  }
}

// The step count is not put into the key, only into the parameters, so chains of different length
// can share a key.
void ChainPlanner::SetLoop(const std::vector<std::uint32_t>& stepKey, std::size_t steps,
                           std::size_t stepParams, std::vector<char> invariant,
                           std::vector<std::size_t> starts, std::vector<const Node*> order,
                           std::vector<const Node*> carried) {
  plan_.key.push_back(kLoopMark);
  plan_.key.insert(plan_.key.end(), stepKey.begin(), stepKey.end());
  plan_.key.push_back(kLoopMark);
  // Steps of equal structure that differ in which nodes stay constant get different keys.
  for (std::size_t i = 0; i < order.size(); ++i)
    if (invariant[i]) plan_.key.push_back(static_cast<std::uint32_t>(i));
  StepLoop& loop = plan_.loop;
  loop.steps = steps;
  loop.stepParams = stepParams;
  loop.invariant = std::move(invariant);
  loop.starts = std::move(starts);
  loop.order = std::move(order);
  loop.carried = std::move(carried);
}

// One pass is enough because operands come before their operations in order. Carried values have
// negative ids and never hold, so in acc + c * 2 with a constant c, the product is invariant and
// the sum is not.
std::vector<char> ChainPlanner::SeriesInvariants(const std::vector<const Node*>& order,
                                                 const SeriesRecord& record) {
  std::vector<char> varies(order.size(), 0);  // by id; leaves read before the loop vary not
  for (const SeriesLeaf& leaf : record.leaves)
    varies[static_cast<std::size_t>(leaf.node->id)] = *leaf.varies;
  std::vector<char> invariant(order.size(), 0);
  auto holds = [&invariant](const NodePtr& operand) {
    return operand->id >= 0 && invariant[static_cast<std::size_t>(operand->id)] != 0;
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Node& n = *order[i];
    invariant[i] = static_cast<char>(n.a ? holds(n.a) && (!n.b || holds(n.b)) : !varies[i]);
  }
  return invariant;
}

std::vector<ChainPlanner::CarriedPath> ChainPlanner::CarriedPaths(const Node* root,
                                                                  std::size_t minSteps) {
  std::vector<CarriedPath> paths = {{0, 1}, {1, 1}};
  CarriedPath path;
  // At least minSteps steps must fit into the height: height 40 with minSteps 8 allows paths of up
  // to 5 levels. The max avoids dividing by zero.
  const auto deepest = static_cast<std::size_t>(root->height) / std::max<std::size_t>(minSteps, 1);
  for (const Node* n = root;
       n->a && path.depth < kMaxCarriedDepth && static_cast<std::size_t>(path.depth) < deepest;) {
    const unsigned side = n->b && n->b->height > n->a->height ? 1 : 0;
    path.sides |= side << path.depth;
    ++path.depth;
    n = side ? n->b.get() : n->a.get();
    // Both paths of one level are in the list from the start, so only deeper ones are added.
    if (path.depth > 1) paths.push_back(path);
  }
  return paths;
}

// Fails when a path runs out of operands or the type changes, since the value must be able to
// stand in for the step's own output. It also fails when one output's path ends on another output
// or two paths meet.
bool ChainPlanner::Previous(const std::vector<const Node*>& nodes, CarriedPath path,
                            std::vector<const Node*>& previous) {
  previous.clear();
  for (const Node* n : nodes) {
    const Node* p = n;
    for (int k = 0; k < path.depth && p; ++k) p = (path.sides >> k) & 1u ? p->b.get() : p->a.get();
    if (!p || p->type != n->type) return false;
    for (const Node* q : previous)
      if (q == p) return false;
    for (const Node* q : nodes)
      if (q == p) return false;
    previous.push_back(p);
  }
  return true;
}

// Clears key and order but not stepWords_ or starts, which callers must pass empty.
bool ChainPlanner::Step(const std::vector<const Node*>& roots,
                        const std::vector<const Node*>& carried, std::size_t limit,
                        std::vector<std::uint32_t>& key, std::vector<const Node*>& order,
                        std::vector<std::size_t>& starts) {
  key.clear();
  order.clear();
  walk_.Into({&key, &stepWords_, &order, &starts, limit}, carried);
  for (const Node* r : roots) walk_.Visit(r);
  // The outputs' places close the key, so equal nodes with different outputs are told apart.
  for (const Node* r : roots) key.push_back(static_cast<std::uint32_t>(r->id));
  return walk_.Back();
}

}  // namespace af::detail
