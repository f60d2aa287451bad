// The planner: a launch's trees into a kernel plan (the cache key, the
// parameter block, the buffers), through the walk (plan_walk.hpp) and the
// chains of equal steps the kernel loops over (step_chain.hpp). It
// allocates nothing and queues nothing.
#include <algorithm>
#include <utility>

#include "errors.hpp"
#include "jit.hpp"
#include "kernel_params.hpp"
#include "node_words.hpp"
#include "plan_walk.hpp"
#include "step_chain.hpp"

namespace af::detail {

namespace {

// After the loop (if any): the base or the trees, the outputs, the steps
// and the buffer types.
void FinishPlan(const Launch& launch, PlanWalk& walk, ChainPlanner& chain, bool looped,
                std::vector<const Node*> base, PlaceBase placeBase) {
  KernelPlan& plan = walk.plan();
  walk.RecordStarts(&plan.starts);
  if (looped) {
    if (placeBase)
      for (const Node*& b : base) b = placeBase(b, launch, plan);
    for (const Node* b : base) walk.Visit(b);
    for (const Node* b : base) plan.key.push_back(static_cast<std::uint32_t>(b->id));
  } else {
    for (const Output& o : launch.outputs) walk.Visit(o.root.get());
  }
  walk.RecordStarts(nullptr);
  bool elems = launch.shape.elements() > 1, batched = launch.batch > 1;
  for (std::size_t o = 0; o < launch.outputs.size(); ++o) {
    const Output& out = launch.outputs[o];
    walk.AddOutput(
        out, looped ? static_cast<std::uint32_t>(o) : static_cast<std::uint32_t>(out.root->id),
        elems, batched);
  }
  if (looped) {
    plan.loop.base = std::move(base);
    chain.AddSteps();
  }
  for (dtype t : plan.bufferTypes) plan.key.push_back(static_cast<std::uint32_t>(t));
}

// Room for a small launch's plan (a write through a view, a step's tree):
// its vectors are then allocated once, not grown a few times each.
void ReserveSmallPlan(KernelPlan& plan) {
  plan.key.reserve(64);
  plan.params.reserve(64);
  plan.order.reserve(16);
  plan.starts.reserve(16);
  plan.buffers.reserve(4);
  plan.bufferTypes.reserve(4);
}

// Empties the plan and keeps its vectors' room: each of its members
// cleared in place (a new plan swapped in would cost as much again).
void EmptyKeepingRoom(KernelPlan& plan) {
  plan.key.clear();
  plan.params.clear();
  plan.buffers.clear();
  plan.bufferTypes.clear();
  plan.order.clear();
  plan.loop = StepLoop{};
  plan.starts.clear();
  plan.outputStarts.clear();
  plan.reductions = ReductionBatch{};
  plan.writes = 0;
  plan.roundParts.clear();
  plan.workItems = 0;
  plan.held.clear();
}

void PlanLaunch(const Launch& launch, PlaceBase placeBase, KernelPlan& plan) {
  ReserveSmallPlan(plan);
  PlanWalk walk(plan);
  ChainPlanner chain(walk);
  walk.Header(launch);
  std::vector<const Node*> base;
  bool looped = launch.reduceDim < 0 && chain.PlanLoop(launch, base);
  FinishPlan(launch, walk, chain, looped, std::move(base), placeBase);
}

}  // namespace

KernelPlan PlanKernel(const Launch& launch, PlaceBase placeBase) {
  KernelPlan plan;
  PlanLaunch(launch, placeBase, plan);
  return plan;
}

void PlanKernelInto(const Launch& launch, KernelPlan& plan) {
  EmptyKeepingRoom(plan);
  PlanLaunch(launch, nullptr, plan);
}

KernelPlan PlanSeries(const Launch& launch, const std::vector<const Node*>& base, std::size_t steps,
                      const SeriesRecord& record, std::size_t depth, PlaceBase placeBase) {
  KernelPlan plan;
  PlanWalk walk(plan);
  ChainPlanner chain(walk);
  walk.Header(launch);
  if (!chain.PlanSeries(launch, base, steps, record, depth))
    Fail("A series of steps the planner cannot loop over");
  FinishPlan(launch, walk, chain, true, base, placeBase);
  return plan;
}

namespace {

constexpr std::uint32_t kBatchMark = 0xfffffe00u;
constexpr std::uint32_t kWriteBatchMark = 0xfffffe01u;
constexpr std::uint32_t kWriteRoundsMark = 0xfffffe02u;

// Which nodes compute the same value in every item: leaves for which
// sameLeaf(i, from, to) holds (their parameters from..to of the plan's
// block are equal in all of them), and operations on those only.
template <typename SameLeaf>
std::vector<char> Invariants(const KernelPlan& first, const SameLeaf& sameLeaf) {
  const std::vector<const Node*>& order = first.order;
  Number(order, {});
  std::vector<char> invariant(order.size(), 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Node& n = *order[i];
    if (n.a) {
      invariant[i] = static_cast<char>(invariant[n.a->id] && (!n.b || invariant[n.b->id]));
      continue;
    }
    const std::size_t from = first.starts[i];
    const std::size_t to = i + 1 < order.size() ? first.starts[i + 1] : first.outputStarts.front();
    invariant[i] = static_cast<char>(sameLeaf(i, from, to));
  }
  return invariant;
}

std::vector<char> BatchInvariants(const KernelPlan& first,
                                  const std::vector<const std::int32_t*>& items) {
  return Invariants(first, [&](std::size_t, std::size_t from, std::size_t to) {
    return std::all_of(items.begin(), items.end(), [&](const std::int32_t* item) {
      return std::equal(first.params.data() + from, first.params.data() + to, item + from);
    });
  });
}

// Of items that are first's plan but for the record's words of its leaves
// (item s: step s's): a leaf outside the record is the same in all of them.
std::vector<char> RecordedInvariants(const KernelPlan& first, const SeriesRecord& record,
                                     std::size_t items) {
  Number(first.order, {});
  std::vector<const SeriesLeaf*> recorded(first.order.size(), nullptr);
  for (const SeriesLeaf& leaf : record.leaves)
    recorded[static_cast<std::size_t>(leaf.node->id)] = &leaf;
  return Invariants(first, [&](std::size_t i, std::size_t from, std::size_t) {
    const SeriesLeaf* leaf = recorded[i];
    if (!leaf) return true;
    const std::int32_t* planned = first.params.data() + from;
    for (std::size_t s = 0; s < items; ++s) {
      const std::int32_t* words = record.words + s * record.stride + leaf->word;
      if (!std::equal(words, words + leaf->words, planned)) return false;
    }
    return true;
  });
}

// The batch's parameters: the first item's header, the count of blocks
// and a block's size; the blocks follow.
void PlaceBatchHeader(KernelPlan& plan, std::size_t blocks, std::size_t blockParams) {
  plan.params.resize(params::kBatchBlocks);
  plan.params[params::kBatchItems] = Int32(static_cast<dim_t>(blocks));
  plan.params[params::kBatchItemParams] = Int32(static_cast<dim_t>(blockParams));
}

// Items of the plan's size, one block each: their parameters after the header.
void PlaceItemBlocks(const std::vector<const std::int32_t*>& items, KernelPlan& plan) {
  const std::size_t size = plan.params.size();
  PlaceBatchHeader(plan, items.size(), size - params::kHeader);
  for (const std::int32_t* item : items)
    plan.params.insert(plan.params.end(), item + params::kHeader, item + size);
}

// Blocks of a round's writes each: each write's parameters after the
// header (a block's later writes: with their own header).
void PlaceItemBlocks(const std::vector<const std::vector<std::int32_t>*>& writes, KernelPlan& plan,
                     std::size_t period) {
  std::size_t blockParams = 0;
  for (std::size_t j = 0; j < period; ++j) blockParams += writes[j]->size();
  blockParams -= params::kHeader;
  PlaceBatchHeader(plan, writes.size() / period, blockParams);
  const auto header = static_cast<std::ptrdiff_t>(params::kHeader);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const std::vector<std::int32_t>& words = *writes[i];
    plan.params.insert(plan.params.end(), words.begin() + (i % period == 0 ? header : 0),
                       words.end());
  }
}

// Each item's parameters, from its header on.
std::vector<const std::int32_t*> ParamsOf(const std::vector<const KernelPlan*>& items) {
  std::vector<const std::int32_t*> params;
  params.reserve(items.size());
  for (const KernelPlan* item : items) params.push_back(item->params.data());
  return params;
}

// first's plan as a batch of `items` reductions with the given invariant
// nodes, its parameters still first's.
KernelPlan BatchOf(const KernelPlan& first, std::size_t items, std::vector<char> invariant) {
  KernelPlan plan = first;
  ReductionBatch& batch = plan.reductions;
  batch.count = items;
  batch.itemParams = plan.params.size() - params::kHeader;
  batch.invariant = std::move(invariant);
  plan.key.push_back(kBatchMark);
  for (std::size_t i = 0; i < batch.invariant.size(); ++i)
    if (batch.invariant[i]) plan.key.push_back(static_cast<std::uint32_t>(i));
  return plan;
}

// Writes the record's words of step s over the leaves' parameters of a
// block of first's layout.
void WriteRecordedWords(const SeriesRecord& record, std::size_t s,
                        const std::vector<std::size_t>& starts, std::int32_t* block) {
  const std::int32_t* step = record.words + s * record.stride;
  for (const SeriesLeaf& leaf : record.leaves)
    std::copy(step + leaf.word, step + leaf.word + leaf.words,
              block + starts[static_cast<std::size_t>(leaf.node->id)]);
}

}  // namespace

KernelPlan PlanRecordedReductions(const KernelPlan& first, const SeriesRecord& record,
                                  std::size_t items, dim_t outputStep) {
  const std::size_t output = first.outputStarts.front();
  if (items == 1) {
    KernelPlan plan = first;
    WriteRecordedWords(record, 0, plan.starts, plan.params.data());
    plan.params[output] = 0;
    return plan;
  }
  KernelPlan plan = BatchOf(first, items, RecordedInvariants(first, record, items));
  const std::size_t blockParams = plan.reductions.itemParams;
  PlaceBatchHeader(plan, items, blockParams);
  plan.params.resize(params::kBatchBlocks + items * blockParams);
  const auto header = static_cast<std::ptrdiff_t>(params::kHeader);
  for (std::size_t s = 0; s < items; ++s) {
    // The block's words as first's, from its header on: block[k] is word k.
    std::int32_t* block =
        plan.params.data() + params::kBatchBlocks + s * blockParams - params::kHeader;
    std::copy(first.params.begin() + header, first.params.end(), block + params::kHeader);
    WriteRecordedWords(record, s, first.starts, block);
    block[output] = Int32(static_cast<dim_t>(s) * outputStep);
  }
  return plan;
}

KernelPlan PlanReductionBatch(const std::vector<const KernelPlan*>& items) {
  const std::vector<const std::int32_t*> params = ParamsOf(items);
  KernelPlan plan = BatchOf(*items[0], params.size(), BatchInvariants(*items[0], params));
  PlaceItemBlocks(params, plan);
  return plan;
}

namespace {

// The batch's kernel argument of the part's buffer, added where the batch has none yet.
std::size_t SlotInBatch(KernelPlan& plan, cl_mem mem, dtype type) {
  for (std::size_t s = 0; s < plan.buffers.size(); ++s)
    if (plan.buffers[s] == mem && plan.bufferTypes[s] == type) return s;
  plan.buffers.push_back(mem);
  plan.bufferTypes.push_back(type);
  return plan.buffers.size() - 1;
}

// The round's write after its first: its trees, its block's place and its
// buffers among the batch's; the key gains its key and those slots.
RoundPart PartOfRound(const KernelPlan& item, const Launch& launch, const Launch& first,
                      std::size_t at, KernelPlan& plan) {
  RoundPart part{launch.shape,      launch.batch,   item.order, item.starts,
                 item.outputStarts, launch.outputs, {},         at};
  part.ownCoordinates = launch.shape != first.shape || launch.batch != first.batch;
  plan.key.push_back(part.ownCoordinates ? 1u : 0u);
  plan.workItems = std::max(plan.workItems, item.workItems);
  plan.key.push_back(static_cast<std::uint32_t>(item.key.size()));
  plan.key.insert(plan.key.end(), item.key.begin(), item.key.end());
  for (std::size_t s = 0; s < item.buffers.size(); ++s) {
    part.slots.push_back(SlotInBatch(plan, item.buffers[s], item.bufferTypes[s]));
    plan.key.push_back(static_cast<std::uint32_t>(part.slots.back()));
  }
  return part;
}

}  // namespace

KernelPlan PlanWriteBatch(const std::vector<const KernelPlan*>& round,
                          const std::vector<const Launch*>& launches,
                          const std::vector<const std::vector<std::int32_t>*>& writes) {
  const std::size_t period = round.size();
  KernelPlan plan = *round[0];
  plan.writes = writes.size() / period;
  plan.key.push_back(period > 1 ? kWriteRoundsMark : kWriteBatchMark);
  if (period > 1) plan.key.push_back(static_cast<std::uint32_t>(period));
  // Where each later write's header lies, as the first write's starts count.
  std::size_t at = round[0]->params.size();
  for (std::size_t j = 1; j < period; ++j) {
    plan.roundParts.push_back(PartOfRound(*round[j], *launches[j], *launches[0], at, plan));
    at += round[j]->params.size();
  }
  PlaceItemBlocks(writes, plan, period);
  return plan;
}

StepLoop RepeatingStep(const std::vector<NodePtr>& roots, std::size_t steps) {
  Launch launch;
  for (const NodePtr& r : roots) launch.outputs.push_back({r, Access{}, r->type});
  KernelPlan plan;
  PlanWalk walk(plan);
  ChainPlanner chain(walk);
  std::vector<const Node*> base;
  if (!chain.PlanLoop(launch, base, steps, steps)) return StepLoop{};
  return std::move(plan.loop);
}

bool RepeatsSteps(const std::vector<NodePtr>& roots, std::size_t steps) {
  return RepeatingStep(roots, steps).steps > 0;
}

}  // namespace af::detail
