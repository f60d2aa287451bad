// The kernel's batch of element-wise writes: one group of work-items takes
// them in order, a round at a time, each write from its own block of
// parameters.
#include <string>

#include "kernel_params.hpp"
#include "kernel_parts.hpp"
#include "node_words.hpp"

namespace af::detail {

namespace {

// One write: it reads its operands, then (after a barrier: every work-item
// has read what it needs) stores, then waits again, so that the next write
// reads what this one stored, wherever the two overlap. The global fence
// orders the group's memory. Its variables live in a block of their own,
// with coordinates of its own from its header where ownCoordinates says so.
void WriteInOrder(KernelLines& k, const std::string& block, const std::vector<const Node*>& order,
                  const std::vector<std::size_t>& starts,
                  const std::vector<std::size_t>& outputStarts, bool ownCoordinates) {
  const Launch& l = k.launch();
  std::ostringstream& s = k.out();
  s << "  {\n";
  if (ownCoordinates) ItemCoordinates(k, block);
  k.ReadFrom(block);
  Number(order, {});
  for (std::size_t i = 0; i < order.size(); ++i) k.Seek(starts[i]), k.Line(*order[i]);
  s << "  barrier(CLK_GLOBAL_MEM_FENCE);\n";
  for (std::size_t o = 0; o < l.outputs.size(); ++o)
    k.Seek(outputStarts[o]), k.Store(l.outputs[o], k.Var(*l.outputs[o].root));
  s << "  barrier(CLK_GLOBAL_MEM_FENCE);\n  }\n";
}

// A later write of the round: its lines read the batch's buffers.
void WritePart(KernelLines& k, const RoundPart& part, const std::string& block) {
  KernelPlan plan;
  plan.buffers = k.plan().buffers;
  plan.bufferTypes = k.plan().bufferTypes;
  Launch launch = k.launch();
  launch.shape = part.shape;
  launch.batch = part.batch;
  launch.outputs = part.outputs;
  KernelLines lines(launch, plan);
  WriteInOrder(lines, block, part.order, part.starts, part.outputStarts, part.ownCoordinates);
  k.out() << lines.out().str();
}

}  // namespace

// The coordinates before the loop are the round's first write's; a later
// one of another launch shape computes its own, from its header (the
// kernel runs as one group of the most work-items any write has).
void WriteBatchedWrites(KernelLines& k) {
  const KernelPlan& plan = k.plan();
  std::ostringstream& s = k.out();
  // Round u's block is at kBatchBlocks + u * roundParams, each write's
  // part of it at its `at`; a plan's own starts count the header, so the
  // blocks are read from kHeader back.
  const std::size_t shift = params::kBatchBlocks - params::kHeader;
  s << "  const int rounds = p[" << params::kBatchItems << "];\n"
    << "  for (int u = 0; u < rounds; ++u) {\n"
    << "  __global const int* restrict q = p + " << shift << " + u * p[" << params::kBatchItemParams
    << "];\n";
  WriteInOrder(k, "q", plan.order, plan.starts, plan.outputStarts, false);
  for (const RoundPart& part : plan.roundParts)
    WritePart(k, part, "(q + " + std::to_string(part.at) + ")");
  s << "  }\n}\n";
  // A node the parts share (an array both writes read) gets back the id
  // the plan's order gives it.
  Number(plan.order, {});
}

}  // namespace af::detail
