#pragma once
// The planner's walk over a launch's trees: what the header, each node and
// each output add to a kernel's cache key and parameter block, written into
// the plan itself or into one step of a chain (see step_chain.hpp).
#include <climits>
#include <cstdint>
#include <vector>

#include "jit.hpp"
#include "node_words.hpp"

namespace af::detail {

// Where a walk writes: one step of a chain instead of the plan.
struct WalkTarget {
  std::vector<std::uint32_t>* key;
  std::vector<std::int32_t>* params;
  std::vector<const Node*>* order;
  std::vector<std::size_t>* starts;  // where each visited node's parameters begin
  std::size_t limit;                 // the most nodes it takes
};

class PlanWalk {
 public:
  explicit PlanWalk(KernelPlan& plan) : plan_(plan), mark_(NextMark()) {}

  KernelPlan& plan() { return plan_; }

  // The launch's shape and kind into the key, the header of the parameters.
  void Header(const Launch& l);
  // The node and its operands not visited yet, in evaluation order.
  void Visit(const Node* n);
  void RecordStarts(std::vector<std::size_t>* starts) { starts_ = starts; }
  // An output into the key (value: its root or its carried value) and the parameters.
  void AddOutput(const Output& o, std::uint32_t value, bool elems, bool batched);

  // Visits go into target, anew, and stop before carried (numbered as carried values).
  void Into(const WalkTarget& target, const std::vector<const Node*>& carried);
  // Visits go into the plan again, anew; whether the walk into the target
  // stayed within its limit.
  bool Back();

 private:
  void AddAccess(const Access& a, dtype type, bool elems, bool batched);
  // Key: buffer slot, which address terms exist, lookup dimension.
  void AccessKey(const Access& a, dtype type, bool elems, bool batched);
  void AccessParams(const Access& a, bool elems, bool batched);
  std::uint32_t Slot(cl_mem mem, dtype type);

  KernelPlan& plan_;
  std::uint64_t mark_;
  // Where Visit writes: the plan itself, or one step of a chain.
  std::vector<std::uint32_t>* key_ = &plan_.key;
  std::vector<std::int32_t>* params_ = &plan_.params;
  std::vector<const Node*>* order_ = &plan_.order;
  std::vector<std::size_t>* starts_ = nullptr;  // where each visited node's parameters begin
  std::size_t limit_ = SIZE_MAX;
  bool overflow_ = false;
};

}  // namespace af::detail
