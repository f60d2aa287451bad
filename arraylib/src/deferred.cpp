#include "deferred.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "evaluator.hpp"
#include "gemm_handoff.hpp"
#include "program_cache.hpp"
#include "runtime.hpp"

namespace af::detail {

namespace {

struct Deferred {
  Launch launch;
  KernelPlan plan;
  // The waiting item whose plan is this one's: itself, or for a write of a
  // closed round the first round's write in its place (this one's plan
  // holds only its parameters).
  std::size_t structure = 0;
};

// One list for all threads (under EngineMutex), so that whichever thread
// uses the queue next, or reads the written array, sees the results; all of
// it for one device, the one it runs on.
std::vector<Deferred>& Waiting() {
  static auto* waiting = new std::vector<Deferred>;
  return *waiting;
}
int waitingDevice = 0;
// Whether the waiting reductions form one matrix product (see gemm_handoff.hpp).
ProductRun& Products() {
  static auto* run = new ProductRun;
  return *run;
}
// A run of one matrix product may outgrow a batch: it runs as one GEMM.
constexpr std::size_t kMaxProductRows = std::size_t{1} << 16;
// Waiting writes come in rounds of `period` structures (a loop body's
// writes through several views), each write of the structure of the one a
// period before it; while the first round is open, a write of another
// structure extends it.
std::size_t period = 1;
bool roundOpen = true;

// Makes the device the calling thread's active one while it lives.
class ActiveDevice {
 public:
  explicit ActiveDevice(int device) : previous_(Runtime::Get().Active()) {
    Runtime::Get().SetActive(device);
  }
  ~ActiveDevice() { Runtime::Get().SetActive(previous_); }
  ActiveDevice(const ActiveDevice&) = delete;
  ActiveDevice& operator=(const ActiveDevice&) = delete;

 private:
  int previous_;
};

// The axes a launch writes along: those of more than one element.
struct Axis {
  dim_t extent, stride;
};
std::vector<Axis> WrittenAxes(const Launch& l) {
  std::vector<Axis> axes;
  const Access& out = l.outputs[0].out;
  for (int d = 0; d < 4; ++d)
    if (l.shape[d] > 1) axes.push_back({l.shape[d], out.strides[d]});
  if (l.batch > 1) axes.push_back({l.batch, out.batchStride});
  return axes;
}

bool SameLayout(const Access& a, const Access& b) {
  for (int d = 0; d < 4; ++d)
    if (a.strides[d] != b.strides[d]) return false;
  return a.batchStride == b.batchStride;
}

// The lowest and highest element a launch writes (an empty range has high < low).
struct Range {
  dim_t low, high;
};
Range WrittenRange(const Launch& l) {
  const Access& out = l.outputs[0].out;
  Range r{out.offset, out.offset};
  auto widen = [&r](dim_t extent, dim_t stride) {
    (stride < 0 ? r.low : r.high) += (extent - 1) * stride;
  };
  for (int d = 0; d < 4; ++d) widen(l.shape[d], out.strides[d]);
  widen(l.batch, out.batchStride);
  return r;
}
bool Apart(const Range& a, const Range& b) { return b.low > a.high || a.low > b.high; }
// The range of every waiting launch's writes together.
Range waitingRange{0, -1};

// Whether two launches of one output layout (only the offsets differ) write
// disjoint elements: along a single axis, offsets apart by anything but a
// multiple of its stride within its extent; otherwise disjoint ranges.
bool WritesApart(const Launch& a, const Launch& b) {
  dim_t oa = a.outputs[0].out.offset, ob = b.outputs[0].out.offset;
  std::vector<Axis> axes = WrittenAxes(a);
  if (axes.empty()) return oa != ob;
  dim_t gap = std::llabs(ob - oa);
  if (axes.size() == 1 && axes[0].stride != 0) {
    dim_t stride = std::llabs(axes[0].stride);
    return gap % stride != 0 || gap / stride >= axes[0].extent;
  }
  return Apart(WrittenRange(a), WrittenRange(b));
}

// Whether the launch has the waiting ones' structure: one kernel can batch them.
bool SameStructure(const Deferred& first, const Launch& l, const KernelPlan& plan) {
  const KernelPlan& fp = first.plan;
  if (plan.key != fp.key || plan.buffers != fp.buffers || plan.params.size() != fp.params.size())
    return false;
  if (l.shape != first.launch.shape || l.batch != first.launch.batch ||
      l.reduceDim != first.launch.reduceDim || l.reduceLength != first.launch.reduceLength)
    return false;
  return SameLayout(l.outputs[0].out, first.launch.outputs[0].out);
}

// A launch past either end of the waiting writes' range is apart from
// each of them without a look at every one (a loop's sums go to places
// one after another).
bool WritesApartFromWaiting(const Launch& l) {
  if (Apart(waitingRange, WrittenRange(l))) return true;
  for (const Deferred& d : Waiting())
    if (!WritesApart(d.launch, l)) return false;
  return true;
}

bool IsReduction(const Launch& l) { return l.reduceDim >= 0; }

// The most launches of the kind that run as one kernel: for writes, whole rounds.
std::size_t BatchSize(const Launch& l) {
  return IsReduction(l) ? kMaxBatchedReductions : kMaxBatchedWrites / period * period;
}

// Whether the write may wait with the others: it continues their rounds,
// or extends the open first round. Writes run in order, so they may overlap.
bool JoinsWrites(const Launch& l, const KernelPlan& plan) {
  const std::vector<Deferred>& waiting = Waiting();
  if (IsReduction(waiting[0].launch) || waiting.size() >= BatchSize(l)) return false;
  if (SameStructure(waiting[waiting.size() % period], l, plan)) return true;
  return roundOpen && waiting.size() < kMostWritesARound;
}

// Whether the launch may wait with the others: a write (above), or a
// reduction that continues their matrix product (whose writes are apart by
// construction), or joins a batch that is not full and writes apart from
// every waiting launch.
bool Joins(const Launch& l, const KernelPlan& plan) {
  if (!IsReduction(l)) return JoinsWrites(l, plan);
  if (!SameStructure(Waiting()[0], l, plan)) return false;
  if (Waiting().size() < kMaxProductRows && Products().Extend(l)) return true;
  return Waiting().size() < BatchSize(l) && WritesApartFromWaiting(l);
}

// After a write joined: the first round closes at the first write of the
// first one's structure, and grows by any other.
void CountRound(const Launch& l, const KernelPlan& plan) {
  const std::vector<Deferred>& waiting = Waiting();
  if (!roundOpen || waiting.empty() || IsReduction(l)) return;
  if (SameStructure(waiting[0], l, plan))
    roundOpen = false;
  else
    period = waiting.size() + 1;
}

// The waiting write whose plan serves the launch: the first round's write
// in its place where the round is closed and the launch has its structure;
// else none (the launch's own place, its plan kept whole).
std::size_t StructureOf(const Launch& l, const KernelPlan& plan) {
  const std::vector<Deferred>& waiting = Waiting();
  const std::size_t at = waiting.size();
  if (IsReduction(l) || roundOpen || at == 0) return at;
  const std::size_t first = at % period;
  return SameStructure(waiting[first], l, plan) ? first : at;
}

// Whether the kernel takes the batch's work-items in one group: a kernel
// may allow fewer than its device (a GPU's registers).
bool TakesOneGroup(const Launch& l, const KernelPlan& batch) {
  return batch.workItems <= KernelGroupLimit(KernelFor(l, batch));
}

// A waiting write alone, with the plan of the write whose structure it has.
void EnqueueAlone(const std::vector<Deferred>& items, std::size_t i) {
  const Deferred& like = items[items[i].structure];
  Enqueue(like.launch, like.plan, items[i].plan.params);
}

// Whole rounds of writes as one kernel (more than one write), or one
// launch each where the kernel cannot take them in one group.
void RunRounds(const std::vector<Deferred>& items, std::size_t from, std::size_t to,
               std::size_t rounds) {
  if (to - from > 1) {
    std::vector<const KernelPlan*> round;
    std::vector<const Launch*> launches;
    for (std::size_t i = from; i < from + (to - from) / rounds; ++i) {
      const Deferred& like = items[items[i].structure];
      round.push_back(&like.plan);
      launches.push_back(&like.launch);
    }
    std::vector<const std::vector<std::int32_t>*> writes;
    for (std::size_t i = from; i < to; ++i) writes.push_back(&items[i].plan.params);
    KernelPlan batch = PlanWriteBatch(round, launches, writes);
    if (TakesOneGroup(*launches[0], batch)) {
      Enqueue(*launches[0], std::move(batch));
      return;
    }
  }
  for (std::size_t i = from; i < to; ++i) EnqueueAlone(items, i);
}

// Runs the waiting writes in batches of whole rounds; the writes of an
// unfinished last round after them, one launch each. A round of several
// structures that did not repeat runs a launch a write too: its kernel
// would serve no other round.
void RunWritesInBatches(const std::vector<Deferred>& items, std::size_t writesARound) {
  const std::size_t size = kMaxBatchedWrites / writesARound * writesARound;
  std::size_t whole = items.size() / writesARound * writesARound;
  if (writesARound > 1 && whole < 2 * writesARound) whole = 0;
  for (std::size_t from = 0; from < whole; from += size) {
    std::size_t to = std::min(whole, from + size);
    RunRounds(items, from, to, (to - from) / writesARound);
  }
  for (std::size_t i = whole; i < items.size(); ++i) EnqueueAlone(items, i);
}

// Runs the waiting reductions in batches of at most BatchSize.
void RunInBatches(const std::vector<Deferred>& items) {
  const std::size_t size = BatchSize(items[0].launch);
  for (std::size_t from = 0; from < items.size(); from += size) {
    std::size_t to = std::min(items.size(), from + size);
    if (to - from == 1) {
      Enqueue(items[from].launch, items[from].plan);
      continue;
    }
    std::vector<const KernelPlan*> plans;
    for (std::size_t i = from; i < to; ++i) plans.push_back(&items[i].plan);
    Enqueue(items[from].launch, PlanReductionBatch(plans));
  }
}

// By buffer: its holds that belong to the waiting work alone, counted for
// each waiting launch at the first look after it started to wait (when its
// caller's handles are gone; a node that nothing else holds then stays so).
using BufferHolds = std::vector<std::pair<const DeviceBuffer*, long>>;
BufferHolds& WaitingHolds() {
  static auto* holds = new BufferHolds;
  return *holds;
}
std::size_t counted = 0;  // the waiting launches whose holds WaitingHolds has

void AddHold(const DeviceBuffer* buffer) {
  if (!buffer) return;
  for (auto& [held, count] : WaitingHolds())
    if (held == buffer) {
      ++count;
      return;
    }
  WaitingHolds().emplace_back(buffer, 1);
}

// The launch's holds: its outputs, and the reads of its trees through
// nodes that nothing else holds (a tree reads the buffer in its turn,
// after the waiting writes before it).
void AddHolds(const Launch& l) {
  constexpr int kMostNodes = 64;
  for (const Output& o : l.outputs) {
    AddHold(o.out.buffer.get());
    const Node* stack[kMostNodes];
    int size = 0, visited = 0;
    if (o.root->refs.load(std::memory_order_relaxed) == 1) stack[size++] = o.root.get();
    while (size > 0 && ++visited <= kMostNodes) {
      const Node* n = stack[--size];
      AddHold(n->access.buffer.get());
      AddHold(n->access.indices.get());
      for (const NodePtr* operand : {&n->a, &n->b})
        if (*operand && (*operand)->refs.load(std::memory_order_relaxed) == 1 && size < kMostNodes)
          stack[size++] = operand->get();
    }
  }
}

}  // namespace

bool JoinsWaiting(const Launch& launch, const KernelPlan& plan) {
  EngineLock lock(EngineMutex());
  return Waiting().empty() || (Runtime::Get().Active() == waitingDevice && Joins(launch, plan));
}

bool Hold(Launch launch, KernelPlan& plan) {
  EngineLock lock(EngineMutex());
  RunsWaitingWorkFirst(RunWaitingWork);
  if (Waiting().empty()) Products().Start(launch);
  CountRound(launch, plan);
  const Range written = WrittenRange(launch);
  waitingRange = Waiting().empty() ? written
                                   : Range{std::min(waitingRange.low, written.low),
                                           std::max(waitingRange.high, written.high)};
  waitingDevice = Runtime::Get().Active();
  const std::size_t structure = StructureOf(launch, plan);
  Deferred& held = Waiting().emplace_back();
  held.launch = std::move(launch);
  held.structure = structure;
  if (structure == Waiting().size() - 1)
    held.plan = std::move(plan);
  else
    held.plan.params = plan.params;
  return !Products().IsProduct() && Waiting().size() >= BatchSize(Waiting()[0].launch);
}

void RunWaitingWork() {
  EngineLock lock(EngineMutex());
  if (Waiting().empty()) return;
  std::vector<Deferred> items;
  items.swap(Waiting());
  Waiting().reserve(items.size());  // the next batch grows as large
  WaitingHolds().clear();
  counted = 0;
  ProductRun products = Products();
  Products() = ProductRun();
  const std::size_t writesARound = period;
  period = 1;
  roundOpen = true;
  ActiveDevice on(waitingDevice);
  if (products.RunGemm(items[0].launch)) return;
  if (IsReduction(items[0].launch))
    RunInBatches(items);
  else
    RunWritesInBatches(items, writesARound);
}

const Launch* WaitingReductionInto(const Node& place) {
  EngineLock lock(EngineMutex());
  if (place.op != Op::Memory) return nullptr;
  for (const Deferred& d : Waiting()) {
    const Access& out = d.launch.outputs[0].out;
    if (IsReduction(d.launch) && out.buffer == place.access.buffer &&
        out.offset == place.access.offset && d.launch.shape == place.shape &&
        d.launch.batch == place.batch && d.launch.outputs[0].type == place.type)
      return &d.launch;
  }
  return nullptr;
}

long DeferredWrites(const BufferPtr& buffer) {
  EngineLock lock(EngineMutex());
  for (; counted < Waiting().size(); ++counted) AddHolds(Waiting()[counted].launch);
  for (const auto& [held, count] : WaitingHolds())
    if (held == buffer.get()) return count;
  return 0;
}

}  // namespace af::detail
