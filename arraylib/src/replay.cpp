// The thread's traces: starting one from a chain of equal steps, and the
// entry points the operations call.
#include "replay.hpp"

#include <arraylib/internal/counters.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "evaluator.hpp"
#include "height_limit.hpp"
#include "replay_trace.hpp"
#include "view.hpp"

namespace af::detail {

thread_local Trace* activeTrace = nullptr;
std::atomic<unsigned long long> replayedSteps{0};
std::atomic<unsigned long long> endedTraces{0};

namespace {

// The thread's traces, the most recently matched first (the active one): a
// loop whose steps alternate with another's keeps its own. A trace still
// live when the thread ends settles.
struct TraceHolder {
  std::vector<std::unique_ptr<Trace>> traces;
  ~TraceHolder() { activeTrace = nullptr; }
};
thread_local TraceHolder holder;
thread_local int rotatedTries = 0;

void DropEnded() {
  auto& traces = holder.traces;
  traces.erase(std::remove_if(traces.begin(), traces.end(),
                              [](const std::unique_ptr<Trace>& t) { return t->Ended(); }),
               traces.end());
  activeTrace = traces.empty() ? nullptr : traces.front().get();
}

// The new trace becomes the active one; past the thread's bound, the least
// recently matched one makes its nodes real and goes.
void Adopt(std::unique_ptr<Trace> trace) {
  auto& traces = holder.traces;
  if (traces.size() >= tuning::kTracesPerThread) {
    traces.back()->Resolve();
    traces.pop_back();
  }
  traces.insert(traces.begin(), std::move(trace));
  activeTrace = traces.front().get();
}

// OnSomeTrace's part after the active trace: out of line, so that the
// replayed path (the active trace takes it) saves no registers for it.
template <typename Attempt>
[[gnu::noinline]] NodePtr OnAnotherTrace(Trace& active, Attempt& attempt, bool operation) {
  if (!active.Ended() && !active.AtStepStart() && !(operation && active.GiveBackLeaves()))
    return nullptr;
  auto& traces = holder.traces;
  for (std::size_t t = 0; t < traces.size(); ++t) {
    Trace& other = *traces[t];
    if (&other == &active || other.Ended() || !other.AtStepStart()) continue;
    if (NodePtr n = attempt(other)) {
      std::rotate(traces.begin(), traces.begin() + static_cast<std::ptrdiff_t>(t),
                  traces.begin() + static_cast<std::ptrdiff_t>(t) + 1);
      activeTrace = &other;
      return n;
    }
  }
  return nullptr;
}

// The result of attempt on the active trace, or, at the start of its step
// (the operation or leaf begins another loop's step), on the first other
// trace that takes it, which becomes the active one. An operation that
// does not match the step's first one gives back the leaves made before it.
template <typename Attempt>
NodePtr OnSomeTrace(Trace& active, Attempt attempt, bool operation) {
  // Made in the caller's place (no move of the handle on the replayed path).
  NodePtr n = active.Ended() ? NodePtr() : attempt(active);
  if (!n) n = OnAnotherTrace(active, attempt, operation);
  return n;
}

// The values of the steps before the last that the next step reads (see
// StepLoop), made memory where they are, so that the arrays that hold them
// hold the trace's base.
std::vector<NodePtr> EarlierValues(const StepLoop& step, std::size_t outputs) {
  std::vector<NodePtr> values;
  for (std::size_t c = 0; c + outputs < step.carried.size(); ++c) {
    Node& value = const_cast<Node&>(*step.carried[c]);  // a node of the roots' trees
    if (!value.isMemory()) EvaluateInPlace(value);
    values.emplace_back(&value);
  }
  return values;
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
  DropEnded();
  std::vector<NodePtr> base = EarlierValues(step, roots.size());
  std::vector<NodePtr> results = Evaluate(roots);
  base.insert(base.begin(), results.begin(), results.end());
  trace->SetBase(std::move(base));
  Adopt(std::move(trace));
  return results;
}

NodePtr OperationOnAnotherTrace(Trace& active, Op op, const Node& a, const Node* b, dtype given) {
  auto attempt = [&](Trace& t) { return t.Operation(op, a, b, given); };
  return OnAnotherTrace(active, attempt, true);
}

NodePtr WithScalarOnAnotherTrace(Trace& active, Op op, const Node& a, double value,
                                 bool scalarFirst) {
  auto attempt = [&](Trace& t) { return t.WithScalar(op, a, value, scalarFirst); };
  return OnAnotherTrace(active, attempt, true);
}

namespace {

NodePtr ViewOn(Trace& trace, const Node& base, const index* const* indices, int count) {
  const TracePlace* next = trace.NextLeaf();
  if (!next || next->op != Op::Memory || next->like->access.buffer != base.access.buffer ||
      next->like->access.indices)
    return nullptr;
  Node& view = trace.Scratch();
  view.op = Op::Memory;
  view.type = base.type;
  PlaceView(base, indices, count, view);
  return trace.Leaf(view);
}

}  // namespace

NodePtr ReplayView(Trace& trace, const Node& base, const index* const* indices, int count) {
  if (base.op != Op::Memory || base.batch > 1 || !ViewsInPlace(base, count)) return nullptr;
  for (int d = 0; d < count; ++d)
    if (!indices[d]->isSeq()) return nullptr;
  return OnSomeTrace(
      trace, [&](Trace& t) { return ViewOn(t, base, indices, count); }, false);
}

NodePtr ReplayConstant(Trace& trace, double value, const dim4& shape, dtype type) {
  return OnSomeTrace(
      trace,
      [&](Trace& t) {
        Node& leaf = t.Scratch();
        SetScalar(leaf, value, shape, type);
        return t.Leaf(leaf);
      },
      false);
}

NodePtr ReplayIota(Trace& trace, double first, double step, dim_t count, bool batched) {
  return OnSomeTrace(
      trace,
      [&](Trace& t) {
        Node& leaf = t.Scratch();
        SetIota(leaf, first, step, count, batched);
        return t.Leaf(leaf);
      },
      false);
}

void Resolve(Node& replayed) {
  static_cast<Trace*>(replayed.replay.list->owner)->Resolve(replayed);
}

void ResolveReplay() {
  for (const std::unique_ptr<Trace>& trace : holder.traces)
    if (!trace->Ended()) trace->Resolve();
  DropEnded();
}

}  // namespace af::detail

// A trace counts its steps a chunk at a time: the calling thread's steps since are added here.
unsigned long long arraylib::internal::ReplayedStepCount() {
  unsigned long long steps = af::detail::replayedSteps.load();
  for (const auto& trace : af::detail::holder.traces) steps += trace->UncountedSteps();
  return steps;
}
unsigned long long arraylib::internal::EndedReplayCount() { return af::detail::endedTraces.load(); }
