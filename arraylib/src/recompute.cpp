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
};

// The walk's stack: a launch's tree fits the array (no allocation), a
// taller one goes on in the vector.
class VisitStack {
 public:
  bool empty() const { return size_ == 0 && more_.empty(); }
  void push(Visit v) {
    if (size_ < kInline)
      inline_[size_++] = v;
    else
      more_.push_back(v);
  }
  Visit pop() {
    if (!more_.empty()) {
      const Visit v = more_.back();
      more_.pop_back();
      return v;
    }
    return inline_[--size_];
  }

 private:
  static constexpr std::size_t kInline = 32;
  Visit inline_[kInline];
  std::size_t size_ = 0;
  std::vector<Visit> more_;
};

std::uint16_t Below(std::uint16_t depth) {
  return static_cast<std::uint16_t>(
      std::min<int>(depth + 1, std::numeric_limits<std::uint16_t>::max()));
}

// Marks the launch's nodes as computed now; returns those a tree grew over
// (see GrewOver), below which the walk does not go.
std::vector<Node*> MarkComputed(const Launch& launch) {
  const std::uint64_t mark = NextMark();
  const auto now = static_cast<std::uint32_t>(LastSerial());
  std::vector<Node*> found;
  VisitStack stack;
  auto enter = [&](Node* n, const Node* reader, std::uint16_t depth) {
    if (!Computes(*n) || n->mark == mark) return;
    n->mark = mark;
    if (reader && GrewOver(*n, *reader, depth)) {
      found.push_back(n);
      return;
    }
    n->computedAt = now;
    n->computedDepth = depth;
    stack.push({n, depth});
  };
  for (const Output& o : launch.outputs) enter(o.root.get(), nullptr, 0);
  while (!stack.empty()) {
    const Visit v = stack.pop();
    for (NodePtr* operand : {&v.node->a, &v.node->b})
      if (*operand) enter(operand->get(), v.node, Below(v.depth));
  }
  return found;
}

// The heights of the launch's trees after some of their nodes became memory.
int Refresh(Node& n, std::uint64_t mark) {
  if (!Computes(n) || n.mark == mark) return n.height;
  n.mark = mark;
  const int a = Refresh(*n.a, mark), b = n.b ? Refresh(*n.b, mark) : 0;
  n.height = 1 + std::max(a, b);
  return n.height;
}

}  // namespace

void StoreRecomputedValues(const Launch& launch) {
  std::vector<Node*> rest = MarkComputed(launch);
  if (rest.empty()) return;
  while (!rest.empty()) {
    std::vector<Node*> layout, others;
    for (Node* n : rest) (SameLayout(*n, *rest[0]) ? layout : others).push_back(n);
    EvaluateInPlace(layout);
    rest = std::move(others);
  }
  const std::uint64_t mark = NextMark();
  for (const Output& o : launch.outputs) Refresh(*o.root, mark);
}

}  // namespace af::detail
