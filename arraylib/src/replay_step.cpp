#include "replay_step.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "node_words.hpp"

namespace af::detail {

namespace {

// The planner's step, sorted by the order the program made its nodes.
class StepReader {
 public:
  StepReader(const StepLoop& step, TraceStep* out, bool* rotated)
      : step_(step), out_(*out), rotated_(*rotated) {
    for (std::size_t c = 0; c < step.carried.size(); ++c) {
      threshold_ = std::max(threshold_, step.carried[c]->serial);
      carried_[step.carried[c]] = static_cast<std::uint32_t>(c);
    }
    for (std::size_t i = 0; i < step.order.size(); ++i)
      invariant_[step.order[i]] = step.invariant[i];
  }

  bool Read(const std::vector<NodePtr>& roots) {
    std::vector<const Node*> made;
    for (const Node* n : step_.order)
      if (n->serial > threshold_) made.push_back(n);
    std::sort(made.begin(), made.end(),
              [](const Node* x, const Node* y) { return x->serial < y->serial; });
    for (const Node* n : made)
      if (!Add(*n)) return false;
    out_.isOutput.assign(out_.places.size(), 0);
    for (const NodePtr& r : roots) {
      auto p = placeOf_.find(r.get());
      if (p == placeOf_.end() || IsLeaf(r->op) || out_.isOutput[p->second]) return false;
      out_.outputs.push_back(p->second);
      out_.isOutput[p->second] = 1;
    }
    return !out_.ops.empty();
  }

 private:
  bool Classify(const NodePtr& child, TraceOperand* o) {
    if (!child) return true;
    if (auto c = carried_.find(child.get()); c != carried_.end()) {
      *o = {TraceOperand::kCarried, c->second};
    } else if (auto p = placeOf_.find(child.get()); p != placeOf_.end()) {
      *o = {TraceOperand::kPlace, p->second};
    } else if (child->serial <= threshold_ && !invariant_[child.get()]) {
      rotated_ = true;  // made by the step before, so not the same in every step
      return false;
    } else if (child->serial <= threshold_ && child->op != Op::Replayed) {
      auto [e, fresh] =
          externalOf_.emplace(child.get(), static_cast<std::uint32_t>(out_.externals.size()));
      if (fresh) out_.externals.push_back(child);
      *o = {TraceOperand::kExternal, e->second};
    } else {
      return false;
    }
    return true;
  }

  bool Add(const Node& n) {
    out_.varies.push_back(static_cast<char>(!invariant_[&n]));
    TracePlace p;
    p.op = n.op;
    p.type = n.type;
    p.shape = n.shape;
    p.batch = n.batch;
    if (IsLeaf(n.op)) {
      std::int32_t words[kMaxLeafWords];
      p.like = NodePtr(const_cast<Node*>(&n));
      p.word = static_cast<std::uint32_t>(out_.recordWords);
      p.words = static_cast<std::uint32_t>(LeafWords(n, words) - words);
      out_.recordWords += p.words;
      if (n.op == Op::Memory) p.flags = AccessFlags(n.access, n.elements() > 1, n.batch > 1);
    } else if (n.op == Op::Reduce || n.op == Op::Replayed || !Classify(n.a, &p.a) ||
               !Classify(n.b, &p.b)) {
      return false;
    } else {
      p.given = OperationOf(n.op).result == ResultRule::Given;
      out_.ops.push_back(static_cast<std::uint32_t>(out_.places.size()));
    }
    placeOf_[&n] = static_cast<std::uint32_t>(out_.places.size());
    out_.places.push_back(std::move(p));
    return true;
  }

  const StepLoop& step_;
  TraceStep& out_;
  bool& rotated_;
  std::uint64_t threshold_ = 0;  // the serial of the latest value of the step before
  std::unordered_map<const Node*, std::uint32_t> carried_, placeOf_, externalOf_;
  std::unordered_map<const Node*, bool> invariant_;
};

}  // namespace

bool DescribeStep(const StepLoop& step, const std::vector<NodePtr>& roots, TraceStep* out,
                  bool* rotated) {
  *rotated = false;
  out->depth = step.depth;
  return StepReader(step, out, rotated).Read(roots);
}

}  // namespace af::detail
