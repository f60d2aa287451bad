// The kernel's batch of element-wise writes: one group of work-items takes
// them in order, each from its own block of parameters.
#include "kernel_params.hpp"
#include "kernel_parts.hpp"

namespace af::detail {

// Each write reads its operands, then (after a barrier: every work-item
// has read what it needs) stores, then waits again, so that the next write
// reads what this one stored, wherever the two overlap. The global fence
// orders the group's memory; the kernel is launched as one group.
void WriteBatchedWrites(KernelLines& k) {
  const KernelPlan& plan = k.plan();
  const Launch& l = k.launch();
  std::ostringstream& s = k.out();
  // Item u's block is at kBatchBlocks + u * itemParams; its plan's own
  // starts count the header, so the blocks are read from kHeader back.
  const std::size_t shift = params::kBatchBlocks - params::kHeader;
  s << "  const int items = p[" << params::kBatchItems << "];\n"
    << "  for (int u = 0; u < items; ++u) {\n"
    << "  __global const int* restrict q = p + " << shift << " + u * p[" << params::kBatchItemParams
    << "];\n";
  k.ReadFrom("q");
  for (std::size_t i = 0; i < plan.order.size(); ++i)
    k.Seek(plan.starts[i]), k.Line(*plan.order[i]);
  s << "  barrier(CLK_GLOBAL_MEM_FENCE);\n";
  for (std::size_t o = 0; o < l.outputs.size(); ++o)
    k.Seek(plan.outputStarts[o]), k.Store(l.outputs[o], k.Var(*l.outputs[o].root));
  s << "  barrier(CLK_GLOBAL_MEM_FENCE);\n  }\n}\n";
}

}  // namespace af::detail
