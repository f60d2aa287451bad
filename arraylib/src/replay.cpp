// The thread's trace: starting one from a chain of equal steps, and the
// entry points the operations call.
#include "replay.hpp"

#include <arraylib/internal/counters.h>

#include <memory>

#include "evaluator.hpp"
#include "height_limit.hpp"
#include "replay_trace.hpp"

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

NodePtr ReplayOperation(Trace& trace, Op op, const Node& a, const Node* b, dtype given) {
  if (trace.Ended()) return nullptr;
  return trace.Operation(op, a, b, given);
}

NodePtr ReplayWithScalar(Trace& trace, Op op, const Node& a, double value, bool scalarFirst) {
  if (trace.Ended()) return nullptr;
  return trace.WithScalar(op, a, value, scalarFirst);
}

void Resolve(Node& replayed) { static_cast<Trace*>(replayed.replay.list->owner)->Resolve(); }

void ResolveReplay() {
  if (Trace* trace = Current()) trace->Resolve();
  Current();
}

}  // namespace af::detail

unsigned long long arraylib::internal::ReplayedStepCount() {
  return af::detail::replayedSteps.load();
}
unsigned long long arraylib::internal::EndedReplayCount() { return af::detail::endedTraces.load(); }
