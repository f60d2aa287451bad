// The thread's trace: starting one from a chain of equal steps, and the
// entry points the operations call.
#include "replay.hpp"

#include <arraylib/internal/counters.h>

#include <memory>

#include "evaluator.hpp"
#include "height_limit.hpp"
#include "replay_trace.hpp"
#include "view.hpp"

namespace af::detail {

thread_local Trace* activeTrace = nullptr;
std::atomic<unsigned long long> replayedSteps{0};
std::atomic<unsigned long long> endedTraces{0};

namespace {

// Holds the thread's trace; a trace still live when the thread ends settles.
struct TraceHolder {
  std::unique_ptr<Trace> trace;
  ~TraceHolder() { activeTrace = nullptr; }
};
thread_local TraceHolder holder;
thread_local int rotatedTries = 0;

Trace* Current() {
  if (activeTrace && activeTrace->Ended()) {
    holder.trace.reset();
    activeTrace = nullptr;
  }
  return activeTrace;
}

}  // namespace

std::vector<NodePtr> StartReplay(const StepLoop& step, const std::vector<NodePtr>& roots,
                                 bool* retry) {
  bool rotated = false;
  TraceStep described;
  const bool fits = DescribeStep(step, roots, &described, &rotated);
  *retry = rotated && ++rotatedTries <= kLagAllowance;
  if (!fits) return {};
  rotatedTries = 0;
  auto trace = std::make_unique<Trace>(std::move(described));
  ResolveReplay();
  std::vector<NodePtr> results = Evaluate(roots);
  trace->SetBase(results);
  holder.trace = std::move(trace);
  activeTrace = holder.trace.get();
  return results;
}

NodePtr ReplayView(Trace& trace, const Node& base, const index* const* indices, int count) {
  if (trace.Ended() || base.op != Op::Memory || base.batch > 1) return nullptr;
  const TracePlace* next = trace.NextLeaf();
  if (!next || next->op != Op::Memory || next->like->access.buffer != base.access.buffer ||
      next->like->access.indices || !ViewsInPlace(base, count))
    return nullptr;
  for (int d = 0; d < count; ++d)
    if (!indices[d]->isSeq()) return nullptr;
  Node& view = trace.Scratch();
  view.op = Op::Memory;
  view.type = base.type;
  PlaceView(base, indices, count, view);
  return trace.Leaf(view);
}

NodePtr ReplayConstant(Trace& trace, double value, const dim4& shape, dtype type) {
  if (trace.Ended()) return nullptr;
  Node& leaf = trace.Scratch();
  SetScalar(leaf, value, shape, type);
  return trace.Leaf(leaf);
}

NodePtr ReplayIota(Trace& trace, double first, double step, dim_t count, bool batched) {
  if (trace.Ended()) return nullptr;
  Node& leaf = trace.Scratch();
  SetIota(leaf, first, step, count, batched);
  return trace.Leaf(leaf);
}

void Resolve(Node& replayed) {
  static_cast<Trace*>(replayed.replay.list->owner)->Resolve(replayed);
}

void ResolveReplay() {
  if (Trace* trace = Current()) trace->Resolve();
  Current();
}

}  // namespace af::detail

// The calling thread's trace counts its steps a chunk at a time: its steps since are added here.
unsigned long long arraylib::internal::ReplayedStepCount() {
  const af::detail::Trace* trace = af::detail::activeTrace;
  return af::detail::replayedSteps.load() + (trace ? trace->UncountedSteps() : 0);
}
unsigned long long arraylib::internal::EndedReplayCount() { return af::detail::endedTraces.load(); }
