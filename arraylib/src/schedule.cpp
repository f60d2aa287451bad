#include "schedule.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "array_nodes.hpp"
#include "deferred.hpp"
#include "evaluator.hpp"
#include "node_words.hpp"
#include "recompute.hpp"
#include "replay.hpp"
#include "runtime.hpp"
#include "submission.hpp"
#include "tuning.hpp"

namespace af::detail {

namespace {

// Levels of taller operands below a node where the value it replaces may lie.
constexpr int kReplacedDepth = 6;

// Whether held is the node or the value it is about to replace: an operand,
// or one further down the path of taller operands (x = x + t * t + t).
bool Replaces(const Node& node, const NodePtr& held) {
  const Node* n = &node;
  for (int depth = 0; n && depth <= kReplacedDepth; ++depth) {
    if (held.get() == n || (n->a && held == n->a) || (n->b && held == n->b)) return true;
    n = n->b && n->b->height > n->a->height ? n->b.get() : n->a.get();
  }
  return false;
}

// The node and the other live pending trees of its shape that have grown
// about as tall (the accumulators of one loop), which share its kernel, in
// the order of the arrays that hold them, so that every launch of one loop
// lists them alike; *self: the node's place. The node stands where the
// value it is about to replace is held (see Replaces).
std::vector<NodePtr> Companions(const NodePtr& node, std::size_t* self) {
  std::vector<NodePtr> roots;
  bool placed = false;
  // The loop makes or drops no array (the list stays as it is) and frees no node.
  for (const array* a = ArrayAccess::FirstLive(); a; a = ArrayAccess::NextLive(a)) {
    const NodePtr& held = NodeOf(*a);
    if (!held) continue;
    if (Replaces(*node, held)) {
      if (!placed) *self = roots.size(), roots.push_back(node), placed = true;
      continue;
    }
    if (held->isMemory() || 2 * held->height < HeightLimit() || !SameLayout(*held, *node)) continue;
    bool seen = false;
    for (const NodePtr& r : roots) seen |= r == held;
    if (!seen) roots.push_back(held);
  }
  if (!placed) *self = 0, roots.insert(roots.begin(), node);
  return roots;
}

// The companions' arrays take their results; the node's own is the caller's.
void ReplaceCompanions(const std::vector<NodePtr>& roots, const std::vector<NodePtr>& results,
                       std::size_t self) {
  for (std::size_t r = 0; r < roots.size(); ++r)
    if (r != self) Replace(roots[r], results[r]);
}

// The roots that no other root's tree holds: a value of an earlier step
// that an array keeps (before = acc) is a carried value of the roots' chain,
// not a root of its own. Marks nodes, as the planner does.
std::vector<NodePtr> OutermostRoots(const std::vector<NodePtr>& roots) {
  if (roots.size() < 2) return roots;
  const std::uint64_t mark = NextMark();
  std::vector<const Node*> below;
  for (const NodePtr& r : roots)
    for (const NodePtr* operand : {&r->a, &r->b})
      if (*operand) below.push_back(operand->get());
  while (!below.empty()) {
    const Node* n = below.back();
    below.pop_back();
    if (n->mark == mark) continue;
    n->mark = mark;
    for (const NodePtr* operand : {&n->a, &n->b})
      if (*operand && (*operand)->mark != mark) below.push_back(operand->get());
  }
  std::vector<NodePtr> outer;
  for (const NodePtr& r : roots)
    if (r->mark != mark) outer.push_back(r);
  return outer;
}

// The replay's results in the places of all the roots: a root inside
// another's tree stays as it is.
std::vector<NodePtr> InPlaces(const std::vector<NodePtr>& roots, const std::vector<NodePtr>& outer,
                              const std::vector<NodePtr>& results) {
  std::vector<NodePtr> placed = roots;
  for (std::size_t r = 0, o = 0; r < roots.size() && o < outer.size(); ++r)
    if (roots[r] == outer[o]) placed[r] = results[o++];
  return placed;
}

// Whether one of the roots is shorter than the node (updated later in the loop body).
bool Lagging(const std::vector<NodePtr>& roots, const Node& node) {
  for (const NodePtr& r : roots)
    if (r->height < node.height) return true;
  return false;
}

using tuning::kChainHeights;
using tuning::kRepeatingSteps;

}  // namespace

// A tree past the height limit is evaluated together with its companions.
// While one of them is shorter (updated later in the loop body) the
// evaluation waits a few more operations for it, so that all of them end at
// the same step. Trees that end in a chain of equal steps (a loop that
// accumulates the same structure) grow on, to twice their height each time,
// up to kChainHeights limits: their kernel loops over the steps, so its size
// does not grow with them, and fewer, longer launches cost less.
NodePtr GrowPastLimit(NodePtr node) {
  const int limit = std::max(HeightLimit(), node->evaluateAt);
  std::size_t self = 0;
  std::vector<NodePtr> roots = Companions(node, &self);
  std::unique_lock<std::recursive_mutex> lock(EngineMutex());  // the planner's marks
  // A root inside another's tree is a value of an earlier step, not a companion that lags.
  const std::vector<NodePtr> outer = OutermostRoots(roots);
  if (Lagging(outer, *node) && node->height <= limit + kLagAllowance) return node;
  std::vector<NodePtr> results;
  if (node->height < kChainHeights * HeightLimit()) {
    StepLoop step = RepeatingStep(outer, kRepeatingSteps);
    bool retry = false;
    if (step.steps) results = StartReplay(step, outer, &retry);
    if (!results.empty()) results = InPlaces(roots, outer, results);
    if (retry) return node;
    if (step.steps && results.empty()) {
      for (const NodePtr& r : roots) r->evaluateAt = 2 * node->height;
      return node;
    }
  }
  lock.unlock();
  if (results.empty()) results = Evaluate(roots);
  ReplaceCompanions(roots, results, self);
  return results[self];
}

bool WrittenWithCompanions(const NodePtr& source, const Access& target, const dim4& shape,
                           dim_t batch, dtype type) {
  if (source->height <= HeightLimit() || source->op == Op::Reduce || source->shape != shape ||
      source->batch != batch)
    return false;
  std::size_t self = 0;
  std::vector<NodePtr> roots = Companions(source, &self);
  ReplaceCompanions(roots, EvaluateIntoWith(roots, self, target, type), self);
  return true;
}

namespace {

// Whether the launch reads the buffer it writes.
bool ReadsTarget(const KernelPlan& plan, cl_mem target) {
  for (const Node* n : plan.order) {
    if (!n->isMemory()) continue;
    if (n->access.buffer->mem == target || (n->access.indices && n->access.indices->mem == target))
      return true;
  }
  return false;
}

// Holds the launch with the waiting work: that work runs first where the
// launch does not join it, and as soon as the batch is full.
void WaitWithOthers(Launch launch, KernelPlan& plan) {
  if (!JoinsWaiting(launch, plan)) RunWaitingWork();
  if (Hold(std::move(launch), plan)) RunWaitingWork();
}

}  // namespace

void ScheduleReduction(Launch launch) {
  const Output& out = launch.outputs[0];
  if (out.out.lookupDim >= 0 || out.root->height > HeightLimit()) {
    Run(launch);
    return;
  }
  EngineLock lock(EngineMutex());  // the planner marks nodes as it goes
  StoreRecomputedValues(launch);
  KernelPlan plan = PlanKernel(launch);
  if (plan.workItems == 0) return;
  if (ReadsTarget(plan, out.out.buffer->mem)) {
    RunWaitingWork();
    Enqueue(launch, plan);
    return;
  }
  WaitWithOthers(std::move(launch), plan);
}

namespace {

// Whether an element-wise write may wait to run in order with the next
// ones: its work-items fit one group, and its tree is written out as it is
// (no chain of steps, nothing to shorten).
bool WriteMayWait(const Launch& launch) {
  const std::size_t items = static_cast<std::size_t>(launch.shape.elements() * launch.batch);
  const std::size_t group = std::min(tuning::kMostWriteItems, Runtime::Get().Device().maxGroup);
  return items > 0 && items <= group && launch.outputs[0].root->height <= HeightLimit();
}

// An element-wise write through a view (one output): waits to run in one
// kernel with the next ones of its structure (see ScheduleReduction),
// else runs now.
void ScheduleWrite(Launch launch) {
  if (!WriteMayWait(launch)) {
    Run(launch);
    return;
  }
  EngineLock lock(EngineMutex());  // the planner marks nodes as it goes
  StoreRecomputedValues(launch);
  // A loop's writes are planned one after another into one plan: its
  // vectors are allocated once, and only the parameters of a write of a
  // waiting round's structure are kept (see Hold).
  thread_local KernelPlan plan;
  PlanKernelInto(launch, plan);
  if (plan.loop.steps) {
    Run(launch);
    return;
  }
  if (plan.workItems == 0) return;
  CheckBuffersOnActiveDevice(launch, plan);
  WaitWithOthers(std::move(launch), plan);
}

// Whether a, read over shape x batch in launch order, is one run of
// consecutive elements (extents of 1 place no demand on their strides).
bool Consecutive(const Access& a, const dim4& shape, dim_t batch) {
  if (a.lookupDim >= 0) return false;
  dim_t expected = 1;
  for (int d = 0; d < 4; ++d) {
    if (shape[d] > 1 && a.strides[d] != expected) return false;
    expected *= shape[d];
  }
  return batch == 1 || a.batchStride == expected;
}

// A dense array written into a dense part of another buffer needs no
// kernel: the device copies the bytes.
bool CopiedAsBytes(const Node& source, const Access& target, const dim4& shape, dim_t batch,
                   dtype type) {
  if (source.op != Op::Memory || source.type != type || source.shape != shape ||
      source.batch != batch)
    return false;
  const Access& from = source.access;
  if (from.buffer->mem == target.buffer->mem || from.buffer->context != target.buffer->context)
    return false;
  if (!Consecutive(from, shape, batch) || !Consecutive(target, shape, batch)) return false;
  CheckOnActiveDevice(*from.buffer);
  CheckOnActiveDevice(*target.buffer);
  const std::size_t size = TypeSize(type);
  RunWaitingWork();
  Submit(target.buffer->device,
         [source = from.buffer->mem, to = target.buffer->mem,
          at = static_cast<std::size_t>(from.offset) * size,
          into = static_cast<std::size_t>(target.offset) * size,
          bytes = static_cast<std::size_t>(shape.elements() * batch) * size](cl_command_queue q) {
           Check(clEnqueueCopyBuffer(q, source, to, at, into, bytes, 0, nullptr, nullptr),
                 "clEnqueueCopyBuffer");
         });
  return true;
}

}  // namespace

void EvaluateInto(const NodePtr& root, const Access& target, const dim4& shape, dim_t batch,
                  dtype type) {
  if (root->op == Op::Reduce && root->shape == shape && root->batch == batch) {
    ScheduleReduction(ReductionLaunch(*root, target, shape, batch, type));
    return;
  }
  if (CopiedAsBytes(*root, target, shape, batch, type)) return;
  NodePtr source = root->op == Op::Reduce ? Evaluate(root) : root;
  Launch launch;
  launch.shape = shape;
  launch.batch = batch;
  launch.outputs.push_back({std::move(source), target, type});
  ScheduleWrite(std::move(launch));
}

}  // namespace af::detail
