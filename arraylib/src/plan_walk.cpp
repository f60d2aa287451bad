// The planner's walk: the key and parameter words of the header, the nodes
// and the outputs.
#include "plan_walk.hpp"

#include "kernel_params.hpp"

namespace af::detail {

void PlanWalk::Header(const Launch& l) {
  plan_.key.push_back(static_cast<std::uint32_t>(l.outputs.size()));
  const std::uint32_t accumulator = l.reduceDim >= 0 ? l.accumulator : 0;
  // The dimension plus one sits in the low byte (0: no reduction), the reduction from bit 8, the
  // accumulator from bit 16: Maximum along dimension 0 gives 1 + 3 * 256 = 769 before the
  // accumulator is added.
  plan_.key.push_back(static_cast<std::uint32_t>(l.reduceDim + 1) |
                      static_cast<std::uint32_t>(l.reduction) << 8 | accumulator << 16);
  plan_.key.push_back(UnitExtents(l.shape));
  std::vector<std::int32_t>& p = plan_.params;
  // Assigning drops earlier parameters, so Header has to run before Visit and AddOutput.
  p.assign(params::kHeader, 0);
  for (std::size_t d = 0; d < 3; ++d) p[params::kExtents + d] = Int32(l.shape[static_cast<int>(d)]);
  p[params::kIterationElements] = Int32(l.shape.elements());
  p[params::kReduceLength] = Int32(l.reduceLength);
  p[params::kWorkItems] = Int32(l.shape.elements() * l.batch);
  plan_.workItems = static_cast<std::size_t>(l.shape.elements() * l.batch);
}

void PlanWalk::Visit(const Node* n) {
  if (n->mark == mark_) return;
  // Nodes already entered when the limit is reached are still appended, with operand ids that may
  // be stale, so the target is usable only if Back returns true.
  if (order_->size() >= limit_) {
    overflow_ = true;
    return;
  }
  // Operands go first: their ids must be set before this node's key words read them.
  if (n->a) Visit(n->a.get());
  if (n->b) Visit(n->b.get());
  n->mark = mark_;
  n->id = static_cast<int>(order_->size());
  order_->push_back(n);
  if (starts_) starts_->push_back(params_->size());
  std::uint32_t word =
      static_cast<std::uint32_t>(n->op) | (static_cast<std::uint32_t>(n->type) << 8);
  key_->push_back(word);
  switch (n->op) {
    case Op::Memory: AccessKey(n->access, n->type, n->elements() > 1, n->batch > 1); break;
    // The value is a parameter only, so trees that differ just in constants share a key.
    case Op::Scalar: break;
    case Op::Iota: key_->push_back(n->batch > 1); break;
    default:
      // A carried operand (see ChainPlanner::PlanLoop) has the id -1 - output.
      const std::uint32_t operands[2] = {static_cast<std::uint32_t>(n->a->id),
                                         n->b ? static_cast<std::uint32_t>(n->b->id) : 0u};
      key_->insert(key_->end(), operands, operands + (n->b ? 2 : 1));
  }
  if (!n->a) AppendWords(*params_, [n](std::int32_t* out) { return LeafWords(*n, out); });
}

// The value and the start go straight to the plan, the access through the current target, so
// outputs belong outside an Into and Back pair.
void PlanWalk::AddOutput(const Output& o, std::uint32_t value, bool elems, bool batched) {
  plan_.key.push_back(value);
  plan_.outputStarts.push_back(plan_.params.size());
  AddAccess(o.out, o.type, elems, batched);
}

// Marking the carried nodes as visited is what makes Visit stop at them. Buffer slots still come
// from the plan, so its steps number buffers alike.
void PlanWalk::Into(const WalkTarget& target, const std::vector<const Node*>& carried) {
  mark_ = NextMark();
  for (const Node* c : carried) c->mark = mark_;
  Number({}, carried);
  key_ = target.key, params_ = target.params, order_ = target.order, starts_ = target.starts;
  limit_ = target.limit, overflow_ = false;
}

bool PlanWalk::Back() {
  key_ = &plan_.key, params_ = &plan_.params, order_ = &plan_.order, starts_ = nullptr;
  limit_ = SIZE_MAX;
  // A new mark lets the plan visit nodes that the target already took.
  mark_ = NextMark();
  return !overflow_;
}

void PlanWalk::AddAccess(const Access& a, dtype type, bool elems, bool batched) {
  AccessKey(a, type, elems, batched);
  AccessParams(a, elems, batched);
}

void PlanWalk::AccessKey(const Access& a, dtype type, bool elems, bool batched) {
  key_->push_back(Slot(a.buffer->mem, type));
  key_->push_back(AccessFlags(a, elems, batched));
  if (a.lookupDim >= 0) key_->push_back(Slot(a.indices->mem, s32));
}

void PlanWalk::AccessParams(const Access& a, bool elems, bool batched) {
  AppendWords(*params_, [&](std::int32_t* out) { return AccessWords(a, elems, batched, out); });
}

// Slots are numbered by first use, per buffer and type: A as f32, B as f32, A as f32, A as s32
// give 0, 1, 0, 2.
std::uint32_t PlanWalk::Slot(cl_mem mem, dtype type) {
  for (std::size_t s = 0; s < plan_.buffers.size(); ++s)
    if (plan_.buffers[s] == mem && plan_.bufferTypes[s] == type)
      return static_cast<std::uint32_t>(s);
  plan_.buffers.push_back(mem);
  plan_.bufferTypes.push_back(type);
  return static_cast<std::uint32_t>(plan_.buffers.size() - 1);
}

}  // namespace af::detail
