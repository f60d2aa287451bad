// The kernel's loop over a chain of equal steps.
#include "kernel_params.hpp"
#include "kernel_parts.hpp"
#include "node_words.hpp"

namespace af::detail {

namespace {

// One step, number ks[k & 1], in a block of its own.
void Step(KernelLines& k) {
  const StepLoop& loop = k.plan().loop;
  const Launch& l = k.launch();
  std::ostringstream& s = k.out();
  s << "  {\n  __global const int* restrict q = h + ks[k & 1] * " << loop.stepParams << ";\n";
  k.ReadFrom("q");
  for (std::size_t i = 0; i < loop.order.size(); ++i)
    if (!loop.invariant[i]) k.Seek(loop.starts[i]), k.Line(*loop.order[i]);
  // The values of the steps before move one step back, then the step's own come in.
  const std::size_t outputs = loop.carried.size() / loop.depth;
  for (std::size_t c = loop.carried.size(); c-- > outputs;)
    s << "  c" << c << " = c" << c - outputs << ";\n";
  for (std::size_t o = 0; o < outputs; ++o)
    s << "  c" << o << " = " << k.Var(*l.outputs[o].root) << ";\n";
  s << "  }\n";
}

}  // namespace

// The chain of equal steps: c<c> starts as carried value c's base value
// (see StepLoop), each step reads its parameters through q and updates
// every c<c> at once. Output o stores c<o>.
void WriteStepLoop(KernelLines& k) {
  const KernelPlan& plan = k.plan();
  const StepLoop& loop = plan.loop;
  const Launch& l = k.launch();
  std::ostringstream& s = k.out();
  for (std::size_t c = 0; c < loop.carried.size(); ++c)
    s << "  " << KernelLines::RegisterType(loop.carried[c]->type) << " c" << c << " = "
      << k.Operand(*loop.base[c], loop.carried[c]->type) << ";\n";
  Number(loop.order, loop.carried);
  // What every step computes alike is computed once, from the first step's parameters.
  s << "  __global const int* restrict h = p + " << loop.loopAt + params::kLoopBlocks << ";\n";
  k.NameVariables("w"), k.ReadFrom("h");
  for (std::size_t i = 0; i < loop.order.size(); ++i)
    if (loop.invariant[i]) k.Seek(loop.starts[i]), k.Line(*loop.order[i]);
  // As in reductions: the barrier makes a group's work-items take the steps
  // together, which lets the device run them side by side (in vector
  // lanes). The step number comes from local memory (ks), so the device
  // sees every work-item read the same parameters and loads them once
  // instead of gathering them per lane. Two slots need one barrier a step:
  // step k + 2 rewrites slot k & 1 only after every work-item has passed
  // the barrier of step k + 1, so after its reads of step k. The step is
  // written once, not unrolled: the compiler's time grows with the
  // kernel's length.
  s << "  __local int ks[2];\n  int k = 0;\n"
    << "  for (; k < steps; ++k) {\n"
    << "  if (get_local_id(0) == 0) ks[k & 1] = k;\n  barrier(CLK_LOCAL_MEM_FENCE);\n";
  Step(k);
  s << "  }\n";
  k.ReadFrom("p");
  for (std::size_t o = 0; o < l.outputs.size(); ++o)
    k.Seek(plan.outputStarts[o]), k.Store(l.outputs[o], "c" + std::to_string(o));
  s << "}\n";
}

}  // namespace af::detail
