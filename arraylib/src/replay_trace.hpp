#pragma once
// A thread's trace: one step's structure (replay_step.hpp) and the steps of
// the current chunk, their leaves' parameters and the live replayed nodes.
// Its parts: matching an operation against the step (replay_match.cpp),
// running a chunk and starting the next from its results (replay_chunk.cpp),
// and the nodes the program would have built (replay_settle.cpp).
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "replay_step.hpp"
#include "tuning.hpp"

namespace af::detail {

extern std::atomic<unsigned long long> replayedSteps;  // ReplayedStepCount
extern std::atomic<unsigned long long> endedTraces;    // EndedReplayCount

class Trace;
// The replayed operation's way past the active trace (replay.cpp): the
// thread's other traces, at the start of their steps.
NodePtr OperationOnAnotherTrace(Trace& active, Op op, const Node& a, const Node* b, dtype given);
NodePtr WithScalarOnAnotherTrace(Trace& active, Op op, const Node& a, double value,
                                 bool scalarFirst);

class Trace {
 public:
  explicit Trace(TraceStep step) : step_(std::move(step)) {
    live_.owner = this;
    live_.spare.resize(step_.places.size());
    varies_ = step_.varies;
    bound_.assign(step_.places.size(), nullptr);
    for (std::uint32_t q = 0; q < step_.places.size(); ++q)
      if (IsLeaf(step_.places[q].op)) leaves_.push_back(q);
    for (std::uint32_t at : step_.ops) checks_.push_back(CheckOf(at));
    FindReductions();
  }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  ~Trace() {
    if (!live_.nodes.empty()) Settle();
    CountSteps();
  }

  // The replayed node of the step's next operation, or null when it is another.
  NodePtr Operation(Op op, const Node& a, const Node* b, dtype given);
  NodePtr WithScalar(Op op, const Node& a, double value, bool scalarFirst);
  // The same for a reduction of a along dim.
  NodePtr MatchReduction(const Node& a, int dim, Reduction reduction);
  // The leaf the step makes next, if any (a place no operation has read yet).
  const TracePlace* NextLeaf();
  // The replayed node of that leaf, or null when n (the leaf as it would be
  // made, but its buffers: the caller checked them) is not of its kind.
  NodePtr Leaf(const Node& n);
  // Where the caller makes the leaf it asks Leaf for (no node of its own).
  Node& Scratch() { return scratch_; }
  // Makes the live replayed nodes real (see replay.hpp's Resolve).
  void Resolve();
  void Resolve(Node& replayed);
  void SetBase(std::vector<NodePtr> base) { base_ = std::move(base); }
  bool Ended() const { return ended_; }
  // The chunk's complete steps not yet in ReplayedStepCount.
  std::size_t UncountedSteps() const { return steps_ - countedSteps_; }
  // Nothing of the step in progress is matched yet.
  bool AtStepStart() const { return cursor_ == 0 && leafCursor_ == 0; }
  // Before the step's first operation: the leaves it made become the
  // program's own and the step starts anew (they began another loop's step).
  bool GiveBackLeaves();

 private:
  // A bound leaf place that holds an inline scalar (no node of its own).
  static const Node* InlineScalar() { return reinterpret_cast<const Node*>(&kInline); }
  static constexpr char kInline = 0;

  std::uint64_t Step() const { return stepInProgress_; }
  bool Replayed(const Node& n, std::uint64_t step, std::uint32_t place) const {
    // Only a live replayed node is on a trace's list.
    return n.replay.list == &live_ && n.replay.step == step && n.replay.place == place;
  }
  // Only leaf places are bound: a loop over them, not over every place.
  void ClearBound() {
    for (std::uint32_t q : leaves_) bound_[q] = nullptr;
  }
  const std::int32_t* Words(std::size_t s, const TracePlace& p) const {
    return record_.data() + s * step_.recordWords + p.word;
  }
  // The step in progress's record, from a leaf's first word.
  std::int32_t* WordsInProgress(std::uint32_t word) {
    return record_.data() + steps_ * step_.recordWords + word;
  }

  // Adds the chunk's new complete steps to ReplayedStepCount: once a chunk,
  // not once a step (an atomic operation on the replayed path).
  void CountSteps() {
    replayedSteps.fetch_add(UncountedSteps(), std::memory_order_relaxed);
    countedSteps_ = steps_;
  }
  // What an operation of the step and its operands must be, read off the
  // places once: matching compares these words and reads no place.
  struct OperandCheck {
    TraceOperand::Kind kind = TraceOperand::kNone;
    bool leaf = false;        // a place that is a leaf
    std::uint32_t index = 0;  // as the operand's
    std::uint32_t place = 0;  // the place whose replayed node it is (a carried value's output)
    std::uint32_t lag = 0;    // a carried value's: the steps before this one it was made in
    std::uint32_t word = 0;   // a leaf's: where its words start in a step's record
    bool scalar = false;      // a one-element Scalar leaf, whose element type is scalarType
    dtype scalarType = f32;
  };
  struct OperationCheck {
    Op op = Op::Scalar;
    bool given = false;  // the caller gives the result type, which must be `type`
    dtype type = f32;
    std::uint32_t place = 0;
    OperandCheck a, b;
  };

  // replay_match.cpp
  // Operation and WithScalar, inlined into the thread's entry points.
  friend NodePtr ReplayOperation(Trace& trace, Op op, const Node& a, const Node* b, dtype given);
  friend NodePtr ReplayWithScalar(Trace& trace, Op op, const Node& a, double value,
                                  bool scalarFirst);
  inline NodePtr Match(Op op, const Node& a, const Node* b, dtype given);
  inline NodePtr MatchWithScalar(Op op, const Node& a, double value, bool scalarFirst);
  OperationCheck CheckOf(std::uint32_t at) const;
  OperandCheck CheckOf(TraceOperand o) const;
  static inline bool SameKind(const TracePlace& p, const Node& n);
  inline bool LeafFits(const TracePlace& p, std::uint32_t at, const Node& n) const;
  inline bool Fits(const OperandCheck& c, const Node* n) const;
  inline void Record(const OperandCheck& c, const Node* n);
  bool BeginStep();
  inline NodePtr NewReplayed(std::uint32_t at);
  inline NodePtr Made(std::uint32_t at);
  // replay_chunk.cpp
  // The leaves each reduction place's operand reads and the places the
  // chunk's step kernel reads.
  void FindReductions();
  // By place: whether it lies below the places `from` (intoReductions:
  // through a reduction's operand too).
  std::vector<char> Below(std::vector<std::uint32_t> from, bool intoReductions) const;
  // A reduction place's values for the chunk's steps, reduced in one kernel
  // before the step kernel runs (nodes: step 0's).
  NodePtr ChunkReductions(std::uint32_t place, const NodePtr& reduce,
                          const std::vector<NodePtr>& nodes);
  // midStep: at any point of a step, whose nodes stay as they are.
  bool Rebase(bool midStep = false);
  std::vector<NodePtr> LaunchChunk(std::size_t reach);
  // replay_settle.cpp
  void RealizeLeaf(Node& n);
  void RealizeLeaves();
  void Settle();
  // What a reduction place's node is read as (reduce: its Reduce node);
  // null: its value, evaluated.
  using Reduced = std::function<NodePtr(std::uint32_t place, const NodePtr& reduce,
                                        const std::vector<NodePtr>& nodes)>;
  std::vector<NodePtr> BuildStep(std::size_t s, const std::vector<NodePtr>& carried,
                                 Node* const* targets, std::size_t ops,
                                 const Reduced& reduced = nullptr);
  NodePtr OperandNode(TraceOperand o, const std::vector<NodePtr>& nodes,
                      const std::vector<NodePtr>& carried) const;
  void Carry(const std::vector<NodePtr>& nodes, std::vector<NodePtr>& carried) const;

  const TraceStep step_;
  // The current chunk: its base (the values before its first step) and its steps.
  std::vector<NodePtr> base_;
  std::uint64_t firstStep_ = 0;
  // firstStep_ + steps_, read by every match (a chunk's start keeps it)
  std::uint64_t stepInProgress_ = 0;
  std::size_t steps_ = 0;                              // complete steps
  std::size_t countedSteps_ = 0;                       // of them, in ReplayedStepCount
  std::size_t chunkSteps_ = tuning::kFirstChunkSteps;  // the steps the chunk runs at
  std::size_t cursor_ = 0;                             // the next operation of the step in progress
  bool stepOpen_ = false;                              // the step in progress has its records
  std::vector<std::uint32_t> leaves_;                  // the leaf places, in order
  std::vector<OperationCheck> checks_;                 // by operation of the step, in order
  std::size_t leafCursor_ = 0;                         // the next of them the step may make
  std::vector<std::int32_t> record_;                   // every step's leaves' parameters
  std::vector<const Node*> bound_;  // by place: the leaf the step in progress read there
  // By place: the leaf's parameters differed from one step to another, in
  // the chain the trace started from or in a chunk since; such leaves stay
  // read in every step, so that every chunk has one kernel.
  std::vector<char> varies_;
  // By reduction place the leaf places its operand reads, and by place
  // whether the step kernel reads it (not only a reduction).
  std::vector<std::vector<std::uint32_t>> reductionLeaves_;
  // By reduction place: the words of step 0's value in the chunk's buffer.
  std::vector<std::vector<std::int32_t>> reductionWords_;
  std::vector<char> inSteps_;
  ReplayedNodes live_;
  Node scratch_;
  bool ended_ = false;
};

}  // namespace af::detail
