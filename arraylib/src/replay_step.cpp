#include "replay_step.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "deferred.hpp"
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
    for (std::size_t i = 0, count = made.size(); i < count; ++i) AddReduction(*made[i], made);
    // A reduction's place follows its operand's (the program reduces what it just made).
    auto order = [this](const Node* n) {
      auto r = reductionOf_.find(n);
      if (r == reductionOf_.end()) return std::make_pair(n->serial, 0);
      const Node& operand = *r->second->outputs[0].root;
      return operand.serial > threshold_ ? std::make_pair(operand.serial, 1)
                                         : std::make_pair(n->serial, -1);
    };
    std::sort(made.begin(), made.end(),
              [&order](const Node* x, const Node* y) { return order(x) < order(y); });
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

  // The nodes of a reduction's operand tree made in this step, or false
  // when it reads what a trace cannot stand for there: a value of a step
  // before (a chain through the reduction), a replayed node, a pending or
  // waiting reduction. A node made before reads the same in every step.
  bool OperandNodes(const Node& n, std::vector<const Node*>& nodes) {
    if (carried_.count(&n) || n.op == Op::Replayed || n.op == Op::Reduce) return false;
    if (n.serial <= threshold_) {
      auto i = invariant_.find(&n);  // the chain's own reading of it stands
      return i == invariant_.end() || i->second;
    }
    if (n.op == Op::Memory && WaitingReductionInto(n)) return false;
    nodes.push_back(&n);
    for (const NodePtr* operand : {&n.a, &n.b})
      if (*operand && !OperandNodes(**operand, nodes)) return false;
    return true;
  }

  // A memory leaf that a waiting reduction writes becomes the reduction's
  // place, and its operand tree part of the step.
  void AddReduction(const Node& leaf, std::vector<const Node*>& made) {
    if (leaf.op != Op::Memory) return;
    const Launch* reduction = WaitingReductionInto(leaf);
    std::vector<const Node*> nodes;
    if (!reduction || !OperandNodes(*reduction->outputs[0].root, nodes)) return;
    reductionOf_[&leaf] = reduction;
    for (const Node* n : nodes) {
      if (std::find(made.begin(), made.end(), n) == made.end()) made.push_back(n);
      invariant_.emplace(n, false);
    }
    MarkExternals(*reduction->outputs[0].root);
  }

  // The nodes made before the loop that a reduction's operand reads: the
  // same in every step.
  void MarkExternals(const Node& n) {
    if (n.serial <= threshold_) {
      invariant_.emplace(&n, true);
      return;
    }
    for (const NodePtr* operand : {&n.a, &n.b})
      if (*operand) MarkExternals(**operand);
  }

  bool AddReductionPlace(const Node& leaf, const Launch& reduction, TracePlace& p) {
    p.op = Op::Reduce;
    p.reduceDim = reduction.reduceDim;
    p.reduction = reduction.reduction;
    if (!Classify(reduction.outputs[0].root, &p.a)) return false;
    // The words of its value in the chunk's buffer, as a leaf's: the step
    // kernel reads it so (replay_chunk.cpp).
    std::int32_t words[kMaxLeafWords];
    p.word = static_cast<std::uint32_t>(out_.recordWords);
    p.words = static_cast<std::uint32_t>(DenseWords(leaf, words) - words);
    p.like = NodePtr(const_cast<Node*>(&leaf));
    out_.recordWords += p.words;
    out_.ops.push_back(static_cast<std::uint32_t>(out_.places.size()));
    placeOf_[&leaf] = static_cast<std::uint32_t>(out_.places.size());
    out_.places.push_back(std::move(p));
    return true;
  }

  bool Add(const Node& n) {
    out_.varies.push_back(static_cast<char>(!invariant_[&n]));
    TracePlace p;
    p.op = n.op;
    p.type = n.type;
    p.shape = n.shape;
    p.batch = n.batch;
    if (auto r = reductionOf_.find(&n); r != reductionOf_.end())
      return AddReductionPlace(n, *r->second, p);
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
  // By memory leaf: the waiting reduction that writes it, which becomes its place.
  std::unordered_map<const Node*, const Launch*> reductionOf_;
};

}  // namespace

bool DescribeStep(const StepLoop& step, const std::vector<NodePtr>& roots, TraceStep* out,
                  bool* rotated) {
  *rotated = false;
  out->depth = step.depth;
  return StepReader(step, out, rotated).Read(roots);
}

}  // namespace af::detail
