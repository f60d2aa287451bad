/*
 * Records the first step of a chain as a table of places and binds the nodes of each later step to
 * them. A successful Matches leaves its bindings in bound_, which AppendTo then reads, so the two
 * run in that order for every step. AppendTo also marks leaves whose words changed, and Invariants
 * carries those marks up to the operations.
 */
#include "step_pattern.hpp"

#include <algorithm>

namespace af::detail {

StepPattern::StepPattern(const std::vector<const Node*>& order,
                         const std::vector<const Node*>& roots,
                         const std::vector<std::size_t>& starts, std::size_t stepParams)
    : stepParams_(stepParams), bound_(order.size()), varies_(order.size(), 0) {
  places_.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Node& n = *order[i];
    Place place;
    place.node = &n;
    place.op = n.op;
    place.type = n.type;
    // Ids are copied at construction, so they must already be this step's places, or negative for
    // carried values.
    place.a = n.a ? n.a->id : kNoOperand;
    place.b = n.b ? n.b->id : kNoOperand;
    place.start = starts[i];
    place.end = i + 1 < order.size() ? starts[i + 1] : stepParams;
    if (n.op == Op::Memory) {
      place.flags = AccessFlags(n.access, n.elements() > 1, n.batch > 1);
      place.buffer = n.access.buffer->mem;
      if (n.access.lookupDim >= 0) place.indices = n.access.indices->mem;
    } else if (n.op == Op::Iota) {
      place.flags = n.batch > 1 ? 1u : 0u;
    }
    places_.push_back(place);
    if (!n.a) leaves_.push_back(i);
  }
  for (const Node* r : roots) outputs_.push_back(r->id);
}

bool StepPattern::Matches(const std::vector<const Node*>& roots,
                          const std::vector<const Node*>& carried) {
  mark_ = NextMark();
  carried_ = &carried;
  // Marking the carried values first makes Bind refuse them at ordinary places.
  for (const Node* c : carried) c->mark = mark_;
  std::fill(bound_.begin(), bound_.end(), nullptr);
  for (std::size_t o = 0; o < roots.size(); ++o)
    if (!Bind(outputs_[o], roots[o])) return false;
  // Going backwards, each operation binds its operands before the walk gets to them. A place still
  // null here was reached by no user or output, so the step differs.
  for (std::size_t i = places_.size(); i-- > 0;) {
    const Node* n = bound_[i];
    const Place& place = places_[i];
    if (!n || !place.Holds(*n)) return false;
    if (n->a && !Bind(place.a, n->a.get())) return false;
    if (n->b && !Bind(place.b, n->b.get())) return false;
  }
  return true;
}

void StepPattern::AppendTo(std::vector<std::int32_t>& words) {
  const std::size_t at = words.size();
  words.resize(at + stepParams_);
  std::int32_t* block = words.data() + at;
  // Taken after the resize, which may move the storage. The first step's block must already be at
  // the front of words.
  const std::int32_t* first = words.data();
  for (std::size_t i : leaves_) {
    const Place& place = places_[i];
    // The first step's own node has the first step's parameters.
    if (bound_[i] == place.node) {
      std::copy(first + place.start, first + place.end, block + place.start);
      continue;
    }
    LeafWords(*bound_[i], block + place.start);
    // Once a leaf has varied it stays marked, so later steps skip the comparison.
    if (!varies_[i])
      varies_[i] = static_cast<char>(
          !std::equal(block + place.start, block + place.end, first + place.start));
  }
}

std::vector<char> StepPattern::Invariants() const {
  std::vector<char> invariant(places_.size(), 0);
  auto holds = [&invariant](int at) {
    return at >= 0 && invariant[static_cast<std::size_t>(at)] != 0;
  };
  for (std::size_t i = 0; i < places_.size(); ++i) {
    const Place& p = places_[i];
    // Operands have lower places, so their entries are already final. A carried operand has a
    // negative place, for which holds is false, so its users are never invariant.
    invariant[i] = static_cast<char>(
        p.a != kNoOperand ? holds(p.a) && (p.b == kNoOperand || holds(p.b)) : !varies_[i]);
  }
  return invariant;
}

bool StepPattern::Bind(int at, const Node* n) {
  // Place -1 means carried[0] and -3 means carried[2].
  if (at < 0) return at != kNoOperand && n == (*carried_)[static_cast<std::size_t>(-1 - at)];
  const Node*& held = bound_[static_cast<std::size_t>(at)];
  // An operand used twice must be the same node both times.
  if (held) return held == n;
  if (n->mark == mark_) return false;  // carried, or at another place
  n->mark = mark_;
  held = n;
  return true;
}

}  // namespace af::detail
