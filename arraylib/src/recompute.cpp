#include "recompute.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "evaluator.hpp"
#include "node_words.hpp"

namespace af::detail {

namespace {

// An element-wise operation (a leaf, a reduction or a replayed node costs
// no recomputation that memory would spare).
bool Computes(const Node& n) { return n.a && n.op != Op::Reduce && n.op != Op::Replayed; }

// Whether the value, which an earlier launch computed, now lies below a
// tree that grew over it: deeper than it lay then, under a node made since
// (serials compared by their low bits, as computedAt keeps them).
bool GrewOver(const Node& value, const Node& reader, std::uint16_t depth) {
  const auto since = static_cast<std::uint32_t>(reader.serial) - value.computedAt;
  return value.computedAt != 0 && depth > value.computedDepth && since != 0 &&
         since < (std::uint32_t{1} << 31);
}

struct Visit {
  Node* node;
  std::uint16_t depth;
  bool operandsDone;
};

struct ComputedNodes {
  std::vector<Node*> again;   // values to keep: see GrewOver
  std::vector<Node*> walked;  // the others, operands before the nodes that read them
};

// The launch's nodes, each marked as computed now; the walk goes below none of `again`.
ComputedNodes MarkComputed(const Launch& launch) {
  const std::uint64_t mark = NextMark();
  const auto now = static_cast<std::uint32_t>(LastSerial());
  ComputedNodes found;
  std::vector<Visit> stack;
  auto enter = [&](Node* n, const Node* reader, std::uint16_t depth) {
    if (!Computes(*n) || n->mark == mark) return;
    n->mark = mark;
    if (reader && GrewOver(*n, *reader, depth))
      found.again.push_back(n);
    else
      stack.push_back({n, depth, false});
  };
  for (const Output& o : launch.outputs) enter(o.root.get(), nullptr, 0);
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    if (v.operandsDone) {
      v.node->computedAt = now;
      v.node->computedDepth = v.depth;
      found.walked.push_back(v.node);
      continue;
    }
    stack.push_back({v.node, v.depth, true});
    const auto below = static_cast<std::uint16_t>(
        std::min<int>(v.depth + 1, std::numeric_limits<std::uint16_t>::max()));
    for (NodePtr* operand : {&v.node->a, &v.node->b})
      if (*operand) enter(operand->get(), v.node, below);
  }
  return found;
}

}  // namespace

void StoreRecomputedValues(const Launch& launch) {
  const ComputedNodes nodes = MarkComputed(launch);
  if (nodes.again.empty()) return;
  std::vector<Node*> rest = nodes.again;
  while (!rest.empty()) {
    std::vector<Node*> layout, others;
    for (Node* n : rest) (SameLayout(*n, *rest[0]) ? layout : others).push_back(n);
    EvaluateInPlace(layout);
    rest = std::move(others);
  }
  for (Node* n : nodes.walked) n->height = 1 + std::max(n->a->height, n->b ? n->b->height : 0);
}

}  // namespace af::detail
