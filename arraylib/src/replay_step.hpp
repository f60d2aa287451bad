#pragma once
// The structure of a replayed step, as the program made its nodes: each
// node a place, each operand a place of the step, a value of a step before
// (carried: output o's of d steps before is (d - 1) * outputs + o) or a
// node made before the loop (external).
#include <cstdint>
#include <vector>

#include "jit.hpp"
#include "node.hpp"

namespace af::detail {

inline bool IsLeaf(Op op) { return op == Op::Memory || op == Op::Scalar || op == Op::Iota; }

struct TraceOperand {
  enum Kind : std::uint8_t { kNone, kPlace, kCarried, kExternal } kind = kNone;
  std::uint32_t index = 0;
};

struct TracePlace {
  Op op = Op::Scalar;
  dtype type = f32;
  dim4 shape{1};
  dim_t batch = 1;
  TraceOperand a, b;
  // Leaves: the first one (its kind and what it reads), where a step's
  // record holds the parameters of the step's own, and how many there are.
  NodePtr like;
  std::uint32_t word = 0, words = 0;
  std::uint32_t flags = 0;  // memory leaves
  bool given = false;       // an operation whose result type the caller gives (a cast)
  // A reduction of its operand (a), whose value the chunk reduces for each step beforehand.
  int reduceDim = 0;
  Reduction reduction = Reduction::Sum;
};

struct TraceStep {
  std::vector<TracePlace> places;      // in the order the program makes them
  std::vector<std::uint32_t> ops;      // the operations' places, in that order
  std::vector<std::uint32_t> outputs;  // the places of the outputs
  std::size_t depth = 1;               // the most steps back a carried value lies
  std::vector<char> isOutput;          // by place
  std::vector<NodePtr> externals;      // nodes made before the loop that every step reads
  std::size_t recordWords = 0;         // the parameters of a step's leaves
  // By place: the leaf's parameters differed from one step to another in
  // the chain the trace starts from.
  std::vector<char> varies;
};

// The step of the planner's chain (step: its last step, whose outputs are
// the roots); false when it has a node a trace cannot stand for, with
// *rotated when the roots are not the end of a step of the program's loop
// (a step reads a value that an earlier step made), which a later root may be.
bool DescribeStep(const StepLoop& step, const std::vector<NodePtr>& roots, TraceStep* out,
                  bool* rotated);

}  // namespace af::detail
