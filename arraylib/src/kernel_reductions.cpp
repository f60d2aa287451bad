// The kernel's reductions: one along a dimension, or a batch of them.
#include "kernel_params.hpp"
#include "kernel_parts.hpp"

namespace af::detail {

namespace {

constexpr int kBatchUnroll = 4;

// The reduction's combine step of the root's value, in the accumulator's
// type, into the accumulator.
std::string Combine(const KernelLines& k, const std::string& acc) {
  const Launch& l = k.launch();
  const std::string value = k.Operand(*l.outputs[0].root, l.accumulator);
  return Spell(RowOf(l.reduction).combine, {{"acc", acc}, {"v", value}});
}

// Element k + step of every item's reduction, in a block of its own.
void BatchedElement(KernelLines& k, const std::string& loopVar, int step) {
  const KernelPlan& plan = k.plan();
  const ReductionBatch& batch = plan.reductions;
  std::ostringstream& s = k.out();
  s << "  {\n  " << loopVar << " = k + " << step << ";\n";
  k.ReadFrom("h");
  for (std::size_t i = 0; i < plan.order.size(); ++i)
    if (batch.invariant[i]) k.Seek(plan.starts[i]), k.Line(*plan.order[i]);
  for (std::size_t u = 0; u < kReductionsAtOnce; ++u) {
    s << "  if (g + " << u << " < items) {\n";
    k.ReadFrom("q" + std::to_string(u));
    for (std::size_t i = 0; i < plan.order.size(); ++i)
      if (!batch.invariant[i]) k.Seek(plan.starts[i]), k.Line(*plan.order[i]);
    s << "  " << Combine(k, "acc" + std::to_string(u)) << ";\n  }\n";
  }
  s << "  }\n";
}

}  // namespace

void WriteReduction(KernelLines& k) {
  const KernelPlan& plan = k.plan();
  const Launch& l = k.launch();
  std::ostringstream& s = k.out();
  const std::string loopVar = "e" + std::to_string(l.reduceDim);
  const dtype acc = l.accumulator;
  s << "  " << TypeName(acc) << " acc = " << IdentityOf(l.reduction, acc) << ";\n"
    << "  for (int k = 0; k < p[" << params::kReduceLength << "]; ++k) {\n"
    << "  " << loopVar << " = k;\n";
  for (std::size_t i = 0; i < plan.order.size(); ++i)
    k.Seek(plan.starts[i]), k.Line(*plan.order[i]);
  // The barrier makes the work-items of a group step through k together,
  // so that neighbouring work-items read neighbouring memory at each step.
  s << "  " << Combine(k, "acc") << ";\n  barrier(CLK_LOCAL_MEM_FENCE);\n  }\n  " << loopVar
    << " = 0;\n";
  k.Seek(plan.outputStarts[0]), k.Store(l.outputs[0], "acc");
  s << "}\n";
}

// Inside the reduction loop: what every item computes alike once, then
// each item's own nodes from its block of parameters (q<u>) into its own
// accumulator; items past the count are skipped (a branch alike in every
// work-item), so that a few items cost no more than their share.
// kBatchUnroll elements of the reduction share one barrier, which keeps a
// group's work-items on neighbouring memory. The items run kReductionsAtOnce
// at a time (g: the first of them), so that the kernel's size, and its
// build, stay the same however many items a batch holds.
void WriteBatchedReduction(KernelLines& k) {
  const KernelPlan& plan = k.plan();
  const Launch& l = k.launch();
  std::ostringstream& s = k.out();
  const std::string loopVar = "e" + std::to_string(l.reduceDim);
  const Output& out = l.outputs[0];
  const char* acc = TypeName(l.accumulator);
  const char* identity = IdentityOf(l.reduction, l.accumulator);
  // Item u's block is at kBatchBlocks + u * itemParams; its plan's own
  // starts count the header, so the blocks are read from kHeader back.
  const std::size_t shift = params::kBatchBlocks - params::kHeader;
  s << "  const int items = p[" << params::kBatchItems << "];\n"
    << "  __global const int* restrict h = p + " << shift << ";\n"
    << "  for (int g = 0; g < items; g += " << kReductionsAtOnce << ") {\n";
  for (std::size_t u = 0; u < kReductionsAtOnce; ++u)
    s << "  " << acc << " acc" << u << " = " << identity << ";\n";
  for (std::size_t u = 0; u < kReductionsAtOnce; ++u)
    s << "  __global const int* restrict q" << u << " = p + " << shift << " + (g + " << u
      << ") * p[" << params::kBatchItemParams << "];\n";
  const std::string length = "p[" + std::to_string(params::kReduceLength) + "]";
  s << "  int k = 0;\n"
    << "  for (; k + " << kBatchUnroll << " <= " << length << "; k += " << kBatchUnroll << ") {\n";
  for (int step = 0; step < kBatchUnroll; ++step) BatchedElement(k, loopVar, step);
  s << "  barrier(CLK_LOCAL_MEM_FENCE);\n  }\n"
    << "  for (; k < " << length << "; ++k) {\n";
  BatchedElement(k, loopVar, 0);
  s << "  barrier(CLK_LOCAL_MEM_FENCE);\n  }\n  " << loopVar << " = 0;\n";
  for (std::size_t u = 0; u < kReductionsAtOnce; ++u) {
    s << "  if (g + " << u << " < items) {\n";
    k.ReadFrom("q" + std::to_string(u)), k.Seek(plan.outputStarts.front());
    k.Store(out, "acc" + std::to_string(u));
    s << "  }\n";
  }
  s << "  }\n}\n";
}

}  // namespace af::detail
