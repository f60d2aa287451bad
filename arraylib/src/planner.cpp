// The planner: a launch's trees into a kernel plan (the cache key, the
// parameter block, the buffers), finding the chains of equal steps that the
// kernel loops over. It allocates nothing and queues nothing.
#include <algorithm>
#include <climits>
#include <utility>

#include "errors.hpp"
#include "jit.hpp"
#include "kernel_params.hpp"
#include "node_words.hpp"
#include "step_pattern.hpp"
#include "tuning.hpp"

namespace af::detail {

namespace {

class Planner {
 public:
  explicit Planner(KernelPlan& plan) : plan_(plan), mark_(NextMark()) {}

  void Header(const Launch& l) {
    plan_.key.push_back(static_cast<std::uint32_t>(l.outputs.size()));
    plan_.key.push_back(static_cast<std::uint32_t>(l.reduceDim + 1) |
                        static_cast<std::uint32_t>(l.reduction) << 8);
    plan_.key.push_back(UnitExtents(l.shape));
    std::vector<std::int32_t>& p = plan_.params;
    p.assign(params::kHeader, 0);
    for (std::size_t d = 0; d < 3; ++d)
      p[params::kExtents + d] = Int32(l.shape[static_cast<int>(d)]);
    p[params::kIterationElements] = Int32(l.shape.elements());
    p[params::kReduceLength] = Int32(l.reduceLength);
    p[params::kWorkItems] = Int32(l.shape.elements() * l.batch);
    plan_.workItems = static_cast<std::size_t>(l.shape.elements() * l.batch);
  }

  void Visit(const Node* n) {
    if (n->mark == mark_) return;
    if (order_->size() >= limit_) {
      overflow_ = true;
      return;
    }
    if (n->a) Visit(n->a.get());
    if (n->b) Visit(n->b.get());
    n->mark = mark_;
    n->id = static_cast<int>(order_->size());
    order_->push_back(n);
    if (starts_) starts_->push_back(params_->size());
    std::uint32_t word =
        static_cast<std::uint32_t>(n->op) | (static_cast<std::uint32_t>(n->type) << 8);
    key_->push_back(word);
    switch (n->op) {
      case Op::Memory: AccessKey(n->access, n->type, n->elements() > 1, n->batch > 1); break;
      case Op::Scalar: break;
      case Op::Iota: key_->push_back(n->batch > 1); break;
      default:
        // A carried operand (see PlanLoop) has the id -1 - output.
        const std::uint32_t operands[2] = {static_cast<std::uint32_t>(n->a->id),
                                           n->b ? static_cast<std::uint32_t>(n->b->id) : 0u};
        key_->insert(key_->end(), operands, operands + (n->b ? 2 : 1));
    }
    if (!n->a) AppendWords(*params_, [n](std::int32_t* out) { return LeafWords(*n, out); });
  }

  void RecordStarts(std::vector<std::size_t>* starts) { starts_ = starts; }

  void AddOutput(const Output& o, std::uint32_t value, bool elems, bool batched) {
    plan_.key.push_back(value);
    plan_.outputStarts.push_back(plan_.params.size());
    AddAccess(o.out, o.type, elems, batched);
  }

  // Finds the longest chain of equal steps below the outputs: each output a
  // few operations away from its value one step before (all along one path
  // of operands, see CarriedPaths), every step with the same structure. On success the step's
  // structure is in the key, its parameters wait in stepWords_ and base holds the chain's first
  // values.
  bool PlanLoop(const Launch& l, std::vector<const Node*>& base, std::size_t minSteps = kMinSteps,
                std::size_t maxSteps = SIZE_MAX) {
    std::vector<const Node*> roots;
    for (const Output& o : l.outputs) roots.push_back(o.root.get());
    for (CarriedPath path : CarriedPaths(roots[0], minSteps)) {
      std::vector<const Node*> carried;
      if (!Previous(roots, path, carried)) continue;
      std::vector<std::uint32_t> stepKey;
      std::vector<const Node*> stepOrder;
      stepWords_.clear();
      std::vector<std::size_t> starts;
      starts_ = &starts;
      bool stepped = Step(roots, carried, kMaxStepNodes, stepKey, stepOrder);
      starts_ = nullptr;
      if (!stepped) continue;
      const std::size_t stepParams = stepWords_.size();
      StepPattern pattern(stepOrder, roots, starts, stepParams);
      std::size_t steps = 1;
      std::vector<const Node*> below = carried, next;
      while (steps < maxSteps && Previous(below, path, next) && pattern.Matches(below, next)) {
        pattern.AppendTo(stepWords_);
        ++steps;
        below.swap(next);
      }
      if (steps < minSteps) continue;
      SetLoop(stepKey, steps, stepParams, pattern.Invariants(), std::move(starts),
              std::move(stepOrder), std::move(carried));
      base = below;
      return true;
    }
    stepWords_.clear();
    return false;
  }

  // A chain given as its first step, from the outputs' roots down to base,
  // and the parameters of every step (fill writes step s's over a copy of
  // the first step's block, by the starts of the first step's nodes; then
  // varies tells which of its leaves are read in every step).
  bool PlanSeries(const Launch& l, const std::vector<const Node*>& base, std::size_t steps,
                  const FillStep& fill, const VaryingLeaf& varies) {
    std::vector<const Node*> roots;
    for (const Output& o : l.outputs) roots.push_back(o.root.get());
    std::vector<std::uint32_t> stepKey;
    std::vector<const Node*> stepOrder;
    std::vector<std::size_t> starts;
    stepWords_.clear();
    starts_ = &starts;
    bool stepped = Step(roots, base, kMaxStepNodes, stepKey, stepOrder);
    starts_ = nullptr;
    if (!stepped || steps == 0) return false;
    const std::size_t stepParams = stepWords_.size();
    // stepWords_ holds the last step first (see AddSteps).
    std::vector<std::int32_t> first = std::move(stepWords_);
    stepWords_.resize(steps * stepParams);
    for (std::size_t s = 0; s < steps; ++s) {
      std::int32_t* block = stepWords_.data() + (steps - 1 - s) * stepParams;
      std::copy(first.begin(), first.end(), block);
      if (s > 0) fill(s, starts, block);
    }
    std::vector<char> invariant = SeriesInvariants(stepOrder, varies);
    SetLoop(stepKey, steps, stepParams, std::move(invariant), std::move(starts),
            std::move(stepOrder), base);
    return true;
  }

  // After the outputs: the step count, the step size and each step's
  // parameters, the first step first.
  void AddSteps() {
    StepLoop& loop = plan_.loop;
    loop.loopAt = plan_.params.size();
    plan_.params.push_back(Int32(static_cast<dim_t>(loop.steps)));
    plan_.params.push_back(Int32(static_cast<dim_t>(loop.stepParams)));
    static_assert(params::kLoopBlocks == 2, "the step count and the block size come first");
    for (std::size_t s = loop.steps; s-- > 0;) {
      auto from = stepWords_.begin() + static_cast<std::ptrdiff_t>(s * loop.stepParams);
      plan_.params.insert(plan_.params.end(), from,
                          from + static_cast<std::ptrdiff_t>(loop.stepParams));
    }
  }

 private:
  static constexpr std::size_t kMaxStepNodes = tuning::kMaxStepNodes;
  static constexpr std::size_t kMinSteps = tuning::kMinLoopSteps;
  static constexpr std::uint32_t kLoopMark = 0xffffff00u;

  // The chain's structure into the key and the plan's loop.
  void SetLoop(const std::vector<std::uint32_t>& stepKey, std::size_t steps, std::size_t stepParams,
               std::vector<char> invariant, std::vector<std::size_t> starts,
               std::vector<const Node*> order, std::vector<const Node*> carried) {
    plan_.key.push_back(kLoopMark);
    plan_.key.insert(plan_.key.end(), stepKey.begin(), stepKey.end());
    plan_.key.push_back(kLoopMark);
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

  // Which nodes of a step compute the same value in every step: leaves
  // other than the varying ones, and operations on those only.
  static std::vector<char> SeriesInvariants(const std::vector<const Node*>& order,
                                            const VaryingLeaf& varies) {
    std::vector<char> invariant(order.size(), 0);
    auto holds = [&invariant](const NodePtr& operand) {
      return operand->id >= 0 && invariant[static_cast<std::size_t>(operand->id)] != 0;
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
      const Node& n = *order[i];
      invariant[i] = static_cast<char>(n.a ? holds(n.a) && (!n.b || holds(n.b)) : !varies(n));
    }
    return invariant;
  }

  // Where a step's carried values lie below its outputs: the operand on
  // side (sides >> k) & 1 at each of depth levels.
  struct CarriedPath {
    unsigned sides = 0;
    int depth = 0;
  };
  static constexpr int kMaxCarriedDepth = 6;

  // The paths to try, in order: one operation on either side, then deeper
  // ones (a step that updates its value with several operations, acc = acc
  // + t * t + t), each following the taller operand from the first root
  // down, where the chain of earlier steps lies.
  // A tree shorter than minSteps steps of a depth tries none of it.
  static std::vector<CarriedPath> CarriedPaths(const Node* root, std::size_t minSteps) {
    std::vector<CarriedPath> paths = {{0, 1}, {1, 1}};
    CarriedPath path;
    const auto deepest =
        static_cast<std::size_t>(root->height) / std::max<std::size_t>(minSteps, 1);
    for (const Node* n = root;
         n->a && path.depth < kMaxCarriedDepth && static_cast<std::size_t>(path.depth) < deepest;) {
      const unsigned side = n->b && n->b->height > n->a->height ? 1 : 0;
      path.sides |= side << path.depth;
      ++path.depth;
      n = side ? n->b.get() : n->a.get();
      if (path.depth > 1) paths.push_back(path);
    }
    return paths;
  }

  // The values along path below the nodes, one per node: distinct, of the
  // node's type, none of them one of the nodes.
  static bool Previous(const std::vector<const Node*>& nodes, CarriedPath path,
                       std::vector<const Node*>& previous) {
    previous.clear();
    for (const Node* n : nodes) {
      const Node* p = n;
      for (int k = 0; k < path.depth && p; ++k)
        p = (path.sides >> k) & 1u ? p->b.get() : p->a.get();
      if (!p || p->type != n->type) return false;
      for (const Node* q : previous)
        if (q == p) return false;
      for (const Node* q : nodes)
        if (q == p) return false;
      previous.push_back(p);
    }
    return true;
  }

  // One step: the nodes from roots down to (not into) carried, at most
  // limit of them; its structure into key, its parameters onto stepWords_.
  bool Step(const std::vector<const Node*>& roots, const std::vector<const Node*>& carried,
            std::size_t limit, std::vector<std::uint32_t>& key, std::vector<const Node*>& order) {
    key.clear();
    order.clear();
    mark_ = NextMark();
    for (const Node* c : carried) c->mark = mark_;
    Number({}, carried);
    key_ = &key, params_ = &stepWords_, order_ = &order, limit_ = limit, overflow_ = false;
    for (const Node* r : roots) Visit(r);
    for (const Node* r : roots) key.push_back(static_cast<std::uint32_t>(r->id));
    key_ = &plan_.key, params_ = &plan_.params, order_ = &plan_.order, limit_ = SIZE_MAX;
    mark_ = NextMark();
    return !overflow_;
  }

  void AddAccess(const Access& a, dtype type, bool elems, bool batched) {
    AccessKey(a, type, elems, batched);
    AccessParams(a, elems, batched);
  }

  // Key: buffer slot, which address terms exist, lookup dimension.
  void AccessKey(const Access& a, dtype type, bool elems, bool batched) {
    key_->push_back(Slot(a.buffer->mem, type));
    key_->push_back(AccessFlags(a, elems, batched));
    if (a.lookupDim >= 0) key_->push_back(Slot(a.indices->mem, s32));
  }

  void AccessParams(const Access& a, bool elems, bool batched) {
    AppendWords(*params_, [&](std::int32_t* out) { return AccessWords(a, elems, batched, out); });
  }

  std::uint32_t Slot(cl_mem mem, dtype type) {
    for (std::size_t s = 0; s < plan_.buffers.size(); ++s)
      if (plan_.buffers[s] == mem && plan_.bufferTypes[s] == type)
        return static_cast<std::uint32_t>(s);
    plan_.buffers.push_back(mem);
    plan_.bufferTypes.push_back(type);
    return static_cast<std::uint32_t>(plan_.buffers.size() - 1);
  }

  KernelPlan& plan_;
  std::uint64_t mark_;
  // Where Visit writes: the plan itself, or one step of a chain.
  std::vector<std::uint32_t>* key_ = &plan_.key;
  std::vector<std::int32_t>* params_ = &plan_.params;
  std::vector<const Node*>* order_ = &plan_.order;
  std::vector<std::size_t>* starts_ = nullptr;  // where each visited node's parameters begin
  std::size_t limit_ = SIZE_MAX;
  bool overflow_ = false;
  std::vector<std::int32_t> stepWords_;  // the chain's step parameters, last step first
};

}  // namespace

namespace {

// After the loop (if any): the base or the trees, the outputs, the steps
// and the buffer types.
void FinishPlan(const Launch& launch, Planner& planner, KernelPlan& plan, bool looped,
                std::vector<const Node*> base, PlaceBase placeBase) {
  planner.RecordStarts(&plan.starts);
  if (looped) {
    if (placeBase)
      for (const Node*& b : base) b = placeBase(b, launch, plan);
    for (const Node* b : base) planner.Visit(b);
    for (const Node* b : base) plan.key.push_back(static_cast<std::uint32_t>(b->id));
  } else {
    for (const Output& o : launch.outputs) planner.Visit(o.root.get());
  }
  planner.RecordStarts(nullptr);
  bool elems = launch.shape.elements() > 1, batched = launch.batch > 1;
  for (std::size_t o = 0; o < launch.outputs.size(); ++o) {
    const Output& out = launch.outputs[o];
    planner.AddOutput(
        out, looped ? static_cast<std::uint32_t>(o) : static_cast<std::uint32_t>(out.root->id),
        elems, batched);
  }
  if (looped) {
    plan.loop.base = std::move(base);
    planner.AddSteps();
  }
  for (dtype t : plan.bufferTypes) plan.key.push_back(static_cast<std::uint32_t>(t));
}

}  // namespace

KernelPlan PlanKernel(const Launch& launch, PlaceBase placeBase) {
  KernelPlan plan;
  Planner planner(plan);
  planner.Header(launch);
  std::vector<const Node*> base;
  bool looped = launch.reduceDim < 0 && planner.PlanLoop(launch, base);
  FinishPlan(launch, planner, plan, looped, std::move(base), placeBase);
  return plan;
}

KernelPlan PlanSeries(const Launch& launch, const std::vector<const Node*>& base, std::size_t steps,
                      const FillStep& fill, const VaryingLeaf& varies, PlaceBase placeBase) {
  KernelPlan plan;
  Planner planner(plan);
  planner.Header(launch);
  if (!planner.PlanSeries(launch, base, steps, fill, varies))
    Fail("A series of steps the planner cannot loop over");
  FinishPlan(launch, planner, plan, true, base, placeBase);
  return plan;
}

namespace {

constexpr std::uint32_t kBatchMark = 0xfffffe00u;

// Which nodes compute the same value in every item: leaves whose
// parameters are equal in all of them, and operations on those only.
std::vector<char> BatchInvariants(const std::vector<const KernelPlan*>& items) {
  const KernelPlan& first = *items[0];
  const std::vector<const Node*>& order = first.order;
  Number(order, {});
  std::vector<char> invariant(order.size(), 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Node& n = *order[i];
    if (n.a) {
      invariant[i] = static_cast<char>(invariant[n.a->id] && (!n.b || invariant[n.b->id]));
      continue;
    }
    auto from = first.params.begin() + static_cast<std::ptrdiff_t>(first.starts[i]);
    auto to = first.params.begin() + static_cast<std::ptrdiff_t>(i + 1 < order.size()
                                                                     ? first.starts[i + 1]
                                                                     : first.outputStarts.front());
    bool same = true;
    for (const KernelPlan* item : items)
      same = same && std::equal(from, to, item->params.begin() + (from - first.params.begin()));
    invariant[i] = static_cast<char>(same);
  }
  return invariant;
}

}  // namespace

KernelPlan PlanReductionBatch(const std::vector<const KernelPlan*>& items) {
  KernelPlan plan = *items[0];
  ReductionBatch& batch = plan.reductions;
  batch.count = items.size();
  batch.itemParams = plan.params.size() - params::kHeader;
  batch.invariant = BatchInvariants(items);
  plan.key.push_back(kBatchMark);
  for (std::size_t i = 0; i < batch.invariant.size(); ++i)
    if (batch.invariant[i]) plan.key.push_back(static_cast<std::uint32_t>(i));
  plan.params.resize(params::kBatchBlocks);
  plan.params[params::kBatchItems] = Int32(static_cast<dim_t>(batch.count));
  plan.params[params::kBatchItemParams] = Int32(static_cast<dim_t>(batch.itemParams));
  const auto header = static_cast<std::ptrdiff_t>(params::kHeader);
  for (const KernelPlan* item : items)
    plan.params.insert(plan.params.end(), item->params.begin() + header, item->params.end());
  return plan;
}

StepLoop RepeatingStep(const std::vector<NodePtr>& roots, std::size_t steps) {
  Launch launch;
  for (const NodePtr& r : roots) launch.outputs.push_back({r, Access{}, r->type});
  KernelPlan plan;
  Planner planner(plan);
  std::vector<const Node*> base;
  if (!planner.PlanLoop(launch, base, steps, steps)) return StepLoop{};
  return std::move(plan.loop);
}

bool RepeatsSteps(const std::vector<NodePtr>& roots, std::size_t steps) {
  return RepeatingStep(roots, steps).steps > 0;
}

}  // namespace af::detail
