#include "evaluator.hpp"

#include <arraylib/internal/counters.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>
#include <vector>

#include "height_limit.hpp"
#include "node_words.hpp"
#include "program_cache.hpp"
#include "recompute.hpp"
#include "runtime.hpp"
#include "submission.hpp"
#include "tuning.hpp"

namespace af::detail {

namespace {

std::atomic<unsigned long long> launches{0};
std::atomic<void (*)()> waitingWork{nullptr};

// Parameter blocks: a ring of device buffers, each reused once its last
// kernel has run. Each submission thread (one a device) fills its own.
struct ParamSlot {
  cl_mem mem = nullptr;
  std::size_t capacity = 0;
  cl_event done = nullptr;
  std::vector<std::int32_t> host;
};
using tuning::kGroupSize;
using tuning::kParamSlots;
using tuning::kReductionGroupSize;

cl_mem UploadParams(cl_command_queue queue, cl_context context, std::vector<std::int32_t> params,
                    cl_event** done) {
  thread_local std::vector<ParamSlot> slots(kParamSlots);
  thread_local std::size_t next = 0;
  ParamSlot& slot = slots[next++ % kParamSlots];
  if (slot.done) {
    Check(clWaitForEvents(1, &slot.done), "clWaitForEvents");
    clReleaseEvent(slot.done);
    slot.done = nullptr;
  }
  std::size_t bytes = params.size() * sizeof(std::int32_t);
  if (slot.capacity < bytes) {
    if (slot.mem) clReleaseMemObject(slot.mem);
    cl_int status = CL_SUCCESS;
    slot.capacity = bytes < 4096 ? 4096 : bytes * 2;
    slot.mem = clCreateBuffer(context, CL_MEM_READ_ONLY, slot.capacity, nullptr, &status);
    if (status != CL_SUCCESS) slot.mem = nullptr, slot.capacity = 0;
    Check(status, "clCreateBuffer");
  }
  slot.host = std::move(params);
  Check(clEnqueueWriteBuffer(queue, slot.mem, CL_FALSE, 0, bytes, slot.host.data(), 0, nullptr,
                             nullptr),
        "clEnqueueWriteBuffer");
  *done = &slot.done;
  return slot.mem;
}

// What the submission thread needs of a planned launch.
struct KernelRun {
  cl_kernel kernel;
  cl_context context;
  std::vector<std::int32_t> params;
  std::vector<cl_mem> buffers;
  cl_int steps;  // of a step loop; 0: none
  std::size_t global, local;
};

void RunKernel(cl_command_queue queue, KernelRun& run) {
  cl_event* done = nullptr;
  cl_mem params = UploadParams(queue, run.context, std::move(run.params), &done);
  cl_int status = clSetKernelArg(run.kernel, 0, sizeof(cl_mem), &params);
  for (std::size_t b = 0; b < run.buffers.size(); ++b)
    status |=
        clSetKernelArg(run.kernel, static_cast<cl_uint>(b + 1), sizeof(cl_mem), &run.buffers[b]);
  if (run.steps)
    status |= clSetKernelArg(run.kernel, static_cast<cl_uint>(run.buffers.size() + 1),
                             sizeof run.steps, &run.steps);
  Check(status, "clSetKernelArg");
  Check(clEnqueueNDRangeKernel(queue, run.kernel, 1, nullptr, &run.global, &run.local, 0, nullptr,
                               done),
        "clEnqueueNDRangeKernel");
}

NodePtr NewMemory(const dim4& shape, dim_t batch, dtype type) {
  BufferPtr buffer =
      AllocateBuffer(static_cast<std::size_t>(shape.elements() * batch) * TypeSize(type));
  return MemoryNode(buffer, shape, type, batch);
}

}  // namespace

void CheckBuffersOnActiveDevice(const Launch& launch, const KernelPlan& plan) {
  auto check = [](const Node* n) {
    if (!n->isMemory()) return;
    CheckOnActiveDevice(*n->access.buffer);
    if (n->access.indices) CheckOnActiveDevice(*n->access.indices);
  };
  for (const std::vector<const Node*>* nodes : {&plan.order, &plan.loop.order, &plan.loop.base})
    for (const Node* n : *nodes) check(n);
  for (const Output& o : launch.outputs) CheckOnActiveDevice(*o.out.buffer);
}

namespace {

// Reductions run in small groups that step through their loop together,
// chains of steps in groups of the device's step width (tuning.hpp), a
// batch of writes as one group; the range is padded to whole groups.
std::size_t GroupSize(const Launch& launch, const KernelPlan& plan) {
  if (plan.writes) return plan.workItems;  // one group: the writes run in order
  if (launch.reduceDim >= 0 && !plan.reductions.count) return kReductionGroupSize;
  if (plan.loop.steps) return Runtime::Get().Device().stepGroup;
  return kGroupSize;
}

// A chain's first chunk starts from a constant, the later ones from the
// chunk before's memory. The constant is put in memory too (one value,
// read with zero strides by every element and iteration), so that all the
// chunks of a chain share one kernel.
const Node* BaseInMemory(const Node* base, const Launch& launch, KernelPlan& plan) {
  if (base->op != Op::Scalar || (base->type != f32 && base->type != f64 && base->type != s32))
    return base;
  const std::size_t size = TypeSize(base->type);
  BufferPtr buffer = AllocateBuffer(size);
  std::array<std::int32_t, 2> pattern{};  // the value as a kernel parameter holds it
  ScalarWords(base->value, base->type, pattern.data());
  Submit(buffer->device, [mem = buffer->mem, pattern, size](cl_command_queue queue) {
    Check(clEnqueueFillBuffer(queue, mem, pattern.data(), size, 0, size, 0, nullptr, nullptr),
          "clEnqueueFillBuffer");
  });
  NodePtr memory = MemoryNode(buffer, launch.shape, base->type, launch.batch);
  for (dim_t& stride : memory->access.strides) stride = 0;
  memory->access.batchStride = 0;
  plan.held.push_back(memory);
  return memory.get();
}

}  // namespace

namespace {

void EnqueueWith(const Launch& launch, const KernelPlan& plan, std::vector<std::int32_t> params) {
  EngineLock lock(EngineMutex());
  CheckBuffersOnActiveDevice(launch, plan);
  const std::size_t group = GroupSize(launch, plan);
  // A chain's work-item takes several elements (see WriteStepLoop).
  const std::size_t lanes = plan.loop.steps ? Runtime::Get().Device().stepLanes : 1;
  const std::size_t items = (plan.workItems + lanes - 1) / lanes;
  const std::size_t local = items < group ? items : group;
  KernelRun run{KernelFor(launch, plan, lanes),
                Context(),
                std::move(params),
                plan.buffers,
                static_cast<cl_int>(plan.loop.steps),
                (items + local - 1) / local * local,
                local};
  Submit(Runtime::Get().Active(),
         [run = std::move(run)](cl_command_queue queue) mutable { RunKernel(queue, run); });
  ++launches;
  StorePending();
}

}  // namespace

void Enqueue(const Launch& launch, const KernelPlan& plan) {
  if (plan.workItems != 0) EnqueueWith(launch, plan, plan.params);
}

void Enqueue(const Launch& launch, KernelPlan&& plan) {
  if (plan.workItems != 0) EnqueueWith(launch, plan, std::move(plan.params));
}

void Enqueue(const Launch& launch, const KernelPlan& plan, std::vector<std::int32_t> params) {
  if (plan.workItems != 0) EnqueueWith(launch, plan, std::move(params));
}

namespace {

// A kernel writes out node by node all but the steps of its chain: the
// outputs' trees, or the chain's base. Where that is taller than the height
// limit (a chain under another operation, or above the steps of another
// structure: a loop that changed), its tall parts are evaluated first, in
// kernels of their own that loop over their chains or are shortened so in
// turn: the tall operands of a root, or the base itself.
bool ShortenTallTrees(const Launch& launch, const KernelPlan& plan) {
  const int tallest = HeightLimit() + kLagAllowance;
  bool shortened = false;
  if (plan.loop.steps) {
    for (const Node* base : plan.loop.base) {
      if (base->height <= tallest || base->isMemory()) continue;
      EvaluateInPlace(const_cast<Node&>(*base));  // a node of the launch's trees
      shortened = true;
    }
    return shortened;
  }
  for (const Output& o : launch.outputs) {
    Node& root = *o.root;
    if (root.height <= tallest) continue;
    for (NodePtr* operand : {&root.a, &root.b})
      if (*operand && (*operand)->height > HeightLimit()) EvaluateInPlace(**operand);
    root.height = 1 + std::max(root.a ? root.a->height : 0, root.b ? root.b->height : 0);
    shortened = true;
  }
  return shortened;
}

}  // namespace

NodePtr EvaluateReductions(const Node& reduce, std::size_t items, const SeriesRecord& record) {
  const dim_t count = reduce.elements() * reduce.batch;
  NodePtr values =
      MemoryNode(AllocateBuffer(items * static_cast<std::size_t>(count) * TypeSize(reduce.type)),
                 reduce.shape, reduce.type, reduce.batch);
  Launch launch = ReductionLaunch(reduce, values->access, reduce.shape, reduce.batch, reduce.type);
  if (void (*runner)() = waitingWork.load()) runner();
  EngineLock lock(EngineMutex());
  KernelPlan plan = PlanKernel(launch);
  if (plan.workItems == 0 || items == 0) return values;
  Enqueue(launch, PlanRecordedReductions(plan, record, items, count));
  return values;
}

void RunsWaitingWorkFirst(void (*runner)()) { waitingWork.store(runner); }

namespace {

// Run, without looking for values computed before (a node evaluated in
// place is one of those).
void RunAsItIs(const Launch& launch) {
  if (void (*runner)() = waitingWork.load()) runner();
  EngineLock lock(EngineMutex());
  KernelPlan plan = PlanKernel(launch, BaseInMemory);
  while (ShortenTallTrees(launch, plan)) plan = PlanKernel(launch, BaseInMemory);
  Enqueue(launch, plan);
}

}  // namespace

void Run(const Launch& launch) {
  {
    EngineLock lock(EngineMutex());
    StoreRecomputedValues(launch);
  }
  RunAsItIs(launch);
}

void EvaluateInPlace(const std::vector<Node*>& nodes) {
  Launch launch;
  launch.shape = nodes[0]->shape;
  launch.batch = nodes[0]->batch;
  std::vector<NodePtr> memory;
  for (Node* n : nodes) {
    memory.push_back(NewMemory(n->shape, n->batch, n->type));
    launch.outputs.push_back({NodePtr(n), memory.back()->access, n->type});
  }
  RunAsItIs(launch);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    Node& node = *nodes[i];
    node.op = Op::Memory;
    node.access = memory[i]->access;
    node.a.reset();
    node.b.reset();
    node.height = 1;
    node.evaluateAt = 0;
  }
}

void EvaluateInPlace(Node& node) { EvaluateInPlace(std::vector<Node*>{&node}); }

Launch ReductionLaunch(const Node& reduce, const Access& out, const dim4& shape, dim_t batch,
                       dtype type) {
  Launch launch;
  launch.shape = shape;
  launch.batch = batch;
  launch.reduceDim = reduce.reduceDim;
  launch.reduceLength = reduce.a->shape[reduce.reduceDim];
  launch.reduction = reduce.reduction;
  launch.accumulator = reduce.type;
  launch.outputs.push_back({reduce.a, out, type});
  return launch;
}

namespace {

// The reduction along reduceDim of the Reduce node's operand, written through out.
void RunReduction(const Node& reduce, const Access& out, const dim4& shape, dim_t batch,
                  dtype type) {
  Run(ReductionLaunch(reduce, out, shape, batch, type));
}

}  // namespace

std::vector<NodePtr> Evaluate(const std::vector<NodePtr>& roots) {
  Launch launch;
  launch.shape = roots[0]->shape;
  launch.batch = roots[0]->batch;
  std::vector<NodePtr> results;
  for (const NodePtr& root : roots) {
    NodePtr result = NewMemory(root->shape, root->batch, root->type);
    if (root->op == Op::Reduce)
      RunReduction(*root, result->access, root->shape, root->batch, root->type);
    else
      launch.outputs.push_back({root, result->access, root->type});
    results.push_back(result);
  }
  if (!launch.outputs.empty()) Run(launch);
  return results;
}

NodePtr Evaluate(const NodePtr& root) {
  if (root->isMemory()) return root;
  return Evaluate(std::vector<NodePtr>{root})[0];
}

std::vector<NodePtr> EvaluateSeries(const std::vector<NodePtr>& roots,
                                    const std::vector<const Node*>& base, std::size_t steps,
                                    const SeriesRecord& record) {
  Launch launch;
  launch.shape = roots[0]->shape;
  launch.batch = roots[0]->batch;
  // Output c takes carried value c at the end, the roots' values first.
  std::vector<NodePtr> results;
  for (std::size_t c = 0; c < base.size(); ++c) {
    const NodePtr& root = roots[c % roots.size()];
    results.push_back(NewMemory(root->shape, root->batch, root->type));
    launch.outputs.push_back({root, results.back()->access, root->type});
  }
  if (void (*runner)() = waitingWork.load()) runner();
  EngineLock lock(EngineMutex());
  const std::size_t depth = base.size() / roots.size();
  Enqueue(launch, PlanSeries(launch, base, steps, record, depth, BaseInMemory));
  return results;
}

std::size_t NextChunkSteps(std::size_t steps) { return std::min(2 * steps, tuning::kChunkSteps); }

std::vector<NodePtr> EvaluateIntoWith(const std::vector<NodePtr>& roots, std::size_t into,
                                      const Access& target, dtype type) {
  Launch launch;
  launch.shape = roots[into]->shape;
  launch.batch = roots[into]->batch;
  std::vector<NodePtr> results(roots.size());
  for (std::size_t r = 0; r < roots.size(); ++r) {
    if (r == into) {
      launch.outputs.push_back({roots[r], target, type});
      continue;
    }
    results[r] = NewMemory(roots[r]->shape, roots[r]->batch, roots[r]->type);
    launch.outputs.push_back({roots[r], results[r]->access, roots[r]->type});
  }
  Run(launch);
  return results;
}

}  // namespace af::detail

unsigned long long arraylib::internal::KernelLaunchCount() { return af::detail::launches.load(); }
