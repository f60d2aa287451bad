// The kernel's loop over a chain of equal steps.
#include <string>

#include "kernel_params.hpp"
#include "kernel_parts.hpp"
#include "node_words.hpp"

namespace af::detail {

namespace {

std::string Carried(std::size_t c) { return "c" + std::to_string(c) + "[l]"; }

// The loop over a work-item's elements, its body written by body after
// the element's coordinates (what the body does not read, the compiler drops).
template <typename Body>
void EachLane(KernelLines& k, std::size_t lanes, Body body) {
  k.out() << "  for (int l = 0; l < " << lanes << "; ++l) {\n";
  ItemCoordinates(k, "p", "(int)get_global_id(0) * " + std::to_string(lanes) + " + l");
  body();
  k.out() << "  }\n";
}

// Step k of one lane, its parameters read through q.
void Step(KernelLines& k) {
  const StepLoop& loop = k.plan().loop;
  const Launch& l = k.launch();
  std::ostringstream& s = k.out();
  for (std::size_t i = 0; i < loop.order.size(); ++i)
    if (!loop.invariant[i]) k.Seek(loop.starts[i]), k.Line(*loop.order[i]);
  // The values of the steps before move one step back, then the step's own come in.
  const std::size_t outputs = loop.carried.size() / loop.depth;
  for (std::size_t c = loop.carried.size(); c-- > outputs;)
    s << "  " << Carried(c) << " = " << Carried(c - outputs) << ";\n";
  for (std::size_t o = 0; o < outputs; ++o)
    s << "  " << Carried(o) << " = " << k.Var(*l.outputs[o].root) << ";\n";
}

// The arrays of the values a work-item keeps for each of its elements: the
// carried values and what every step computes alike.
void Declare(KernelLines& k, std::size_t lanes) {
  const StepLoop& loop = k.plan().loop;
  std::ostringstream& s = k.out();
  for (std::size_t c = 0; c < loop.carried.size(); ++c)
    s << "  " << KernelLines::RegisterType(loop.carried[c]->type) << " c" << c << "[" << lanes
      << "];\n";
  for (std::size_t i = 0; i < loop.order.size(); ++i)
    if (loop.invariant[i])
      s << "  " << KernelLines::RegisterType(loop.order[i]->type) << " w" << i << "[" << lanes
        << "];\n";
}

}  // namespace

// The chain of equal steps: each work-item takes `lanes` consecutive
// elements, lane l's values in arrays indexed by l. Carried value c starts
// as its base value (see StepLoop), each step reads its parameters through
// q and updates every c<c> at once. Output o stores c<o>.
//
// The loop over the lanes inside the loop over the steps is what lets the
// device run the lanes side by side (in vector lanes): its trip count is
// known and its iterations are independent. Every lane reads the same
// parameters, so they are loaded once. The step is written once, not
// unrolled: the compiler's time grows with the kernel's length.
void WriteStepLoop(KernelLines& k, std::size_t lanes) {
  const KernelPlan& plan = k.plan();
  const StepLoop& loop = plan.loop;
  const Launch& l = k.launch();
  std::ostringstream& s = k.out();
  Declare(k, lanes);
  s << "  __global const int* restrict h = p + " << loop.loopAt + params::kLoopBlocks << ";\n";
  EachLane(k, lanes, [&] {
    Number(plan.order, {});
    WriteOrder(k);
    for (std::size_t c = 0; c < loop.carried.size(); ++c)
      s << "  " << Carried(c) << " = " << k.Operand(*loop.base[c], loop.carried[c]->type) << ";\n";
    // What every step computes alike is computed once, from the first step's parameters.
    Number(loop.order, loop.carried);
    k.NameVariables("w"), k.ReadFrom("h"), k.KeepInLanes(&loop.invariant);
    for (std::size_t i = 0; i < loop.order.size(); ++i)
      if (loop.invariant[i]) k.Seek(loop.starts[i]), k.Line(*loop.order[i]);
  });
  s << "  for (int k = 0; k < steps; ++k) {\n"
    << "  __global const int* restrict q = h + k * " << loop.stepParams << ";\n";
  k.ReadFrom("q");
  EachLane(k, lanes, [&] { Step(k); });
  s << "  }\n";
  k.ReadFrom("p");
  EachLane(k, lanes, [&] {
    for (std::size_t o = 0; o < l.outputs.size(); ++o)
      k.Seek(plan.outputStarts[o]), k.Store(l.outputs[o], Carried(o));
  });
  s << "}\n";
}

}  // namespace af::detail
