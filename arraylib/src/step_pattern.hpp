#pragma once
// The first step of a chain of equal steps, against which the planner checks
// every later step in one walk (see ChainPlanner::PlanLoop).
#include <CL/cl.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "node.hpp"
#include "node_words.hpp"

namespace af::detail {

// The first step of a chain, which every later step is checked against in
// one walk, without a key of its own: each node's kind, its operands by
// their place in the step (-1 - c: carried value c) and where its
// parameters lie in a step's block, and each output's place. A match binds
// the later step's nodes to the places; its parameters follow in the
// first step's layout.
class StepPattern {
 public:
  StepPattern(const std::vector<const Node*>& order, const std::vector<const Node*>& roots,
              const std::vector<std::size_t>& starts, std::size_t stepParams);

  // Whether the step from roots down to (not into) carried has the
  // pattern's structure, that is the key Step would record for it: each
  // place from the last (an operation comes after its operands) holds a
  // node of the place's kind, whose operands are bound to their places.
  bool Matches(const std::vector<const Node*>& roots, const std::vector<const Node*>& carried);

  // Appends the matched step's parameters as a block of words, noting the
  // leaves whose parameters differ from the first step's (the block at 0).
  void AppendTo(std::vector<std::int32_t>& words);

  // Which places compute the same value in every step matched so far:
  // leaves whose parameters never differed, and operations on those only.
  std::vector<char> Invariants() const;

 private:
  static constexpr int kNoOperand = INT_MIN;

  struct Place {
    const Node* node;  // the first step's
    Op op;
    dtype type;
    int a, b;  // the operands' places (kNoOperand: none)
    // What a leaf adds to the key: access or iota flags, the buffers read.
    std::uint32_t flags = 0;
    cl_mem buffer = nullptr, indices = nullptr;
    std::size_t start, end;  // the parameters in a step's block

    // Whether n has an operand where the place has one, and none elsewhere.
    bool SameOperandSlots(const Node& n) const {
      return !n.a == (a == kNoOperand) && !n.b == (b == kNoOperand);
    }

    // Whether n has the key words of the place, leaving the operands aside.
    bool Holds(const Node& n) const {
      if (&n == node) return true;
      if (n.op != op || n.type != type || !SameOperandSlots(n)) return false;
      if (n.op == Op::Iota) return (n.batch > 1 ? 1u : 0u) == flags;
      if (n.op != Op::Memory) return true;
      return n.access.buffer->mem == buffer &&
             AccessFlags(n.access, n.elements() > 1, n.batch > 1) == flags &&
             (n.access.lookupDim < 0 || n.access.indices->mem == indices);
    }
  };

  // Binds n to the place `at`: the carried value there, or a place that no
  // other node holds, and n at no other place.
  bool Bind(int at, const Node* n);

  std::vector<Place> places_;
  std::vector<int> outputs_;         // the outputs' places
  std::vector<std::size_t> leaves_;  // the places of the nodes with parameters
  std::size_t stepParams_;
  std::vector<const Node*> bound_;  // the matched step's nodes by place
  std::vector<char> varies_;
  std::uint64_t mark_ = 0;
  const std::vector<const Node*>* carried_ = nullptr;
};

}  // namespace af::detail
