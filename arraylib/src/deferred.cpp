#include "deferred.hpp"

#include <cstdlib>
#include <utility>
#include <vector>

#include "evaluator.hpp"
#include "runtime.hpp"

namespace af::detail {

namespace {

struct Deferred {
  Launch launch;
  KernelPlan plan;
};

// One list for all threads (under EngineMutex), so that whichever thread
// uses the queue next, or reads the written array, sees the results; all of
// it for one device, the one it runs on.
std::vector<Deferred>& Waiting() {
  static auto* waiting = new std::vector<Deferred>;
  return *waiting;
}
int waitingDevice = 0;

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

// The address range a launch writes: offset + (extent - 1) * stride per axis.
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
  dim_t low = 0, high = 0;
  for (const Axis& x : axes) (x.stride < 0 ? low : high) += (x.extent - 1) * x.stride;
  return ob + low > oa + high || oa + low > ob + high;
}

bool Joins(const Deferred& first, const Launch& l, const KernelPlan& plan) {
  const KernelPlan& fp = first.plan;
  if (plan.key != fp.key || plan.buffers != fp.buffers || plan.params.size() != fp.params.size())
    return false;
  if (l.shape != first.launch.shape || l.batch != first.launch.batch ||
      l.reduceLength != first.launch.reduceLength)
    return false;
  if (!SameLayout(l.outputs[0].out, first.launch.outputs[0].out)) return false;
  for (const Deferred& d : Waiting())
    if (!WritesApart(d.launch, l)) return false;
  return true;
}

}  // namespace

bool JoinsWaiting(const Launch& launch, const KernelPlan& plan) {
  EngineLock lock(EngineMutex());
  return Waiting().empty() ||
         (Runtime::Get().Active() == waitingDevice && Joins(Waiting()[0], launch, plan));
}

std::size_t Hold(Launch launch, KernelPlan plan) {
  EngineLock lock(EngineMutex());
  waitingDevice = Runtime::Get().Active();
  Waiting().push_back({std::move(launch), std::move(plan)});
  return Waiting().size();
}

void FlushDeferred() {
  EngineLock lock(EngineMutex());
  if (Waiting().empty()) return;
  std::vector<Deferred> items;
  items.swap(Waiting());
  ActiveDevice on(waitingDevice);
  if (items.size() == 1) {
    Enqueue(items[0].launch, items[0].plan);
    return;
  }
  std::vector<const KernelPlan*> plans;
  for (const Deferred& d : items) plans.push_back(&d.plan);
  Enqueue(items[0].launch, PlanReductionBatch(plans));
}

long DeferredWrites(const BufferPtr& buffer) {
  EngineLock lock(EngineMutex());
  long writes = 0;
  for (const Deferred& d : Waiting()) writes += d.launch.outputs[0].out.buffer == buffer;
  return writes;
}

}  // namespace af::detail
