// The kernel writer: the OpenCL source of a plan, each node and output
// reading its parameters where the planner put them.
#include <cctype>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include "errors.hpp"
#include "jit.hpp"
#include "kernel_params.hpp"
#include "node_words.hpp"

namespace af::detail {

namespace {

// The pattern with each $name replaced by its value in words.
std::string Spell(const char* pattern,
                  std::initializer_list<std::pair<const char*, std::string>> words) {
  std::string text;
  for (const char* c = pattern; *c;) {
    if (*c != '$') {
      text += *c++;
      continue;
    }
    const char* end = ++c;
    while (std::isalpha(static_cast<unsigned char>(*end))) ++end;
    const std::string name(c, end);
    bool found = false;
    for (const auto& [key, value] : words)
      if (name == key) text += value, found = true;
    if (!found) Fail("Unknown name $" + name + " in the spelling " + pattern);
    c = end;
  }
  return text;
}

// Writes the source; each node and output reads its parameters where the planner recorded them.
class Writer {
 public:
  Writer(const Launch& l, const KernelPlan& plan) : l_(l), plan_(plan) {}

  std::string Source() {
    bool doubles = false;
    for (dtype t : plan_.bufferTypes) doubles |= t == f64;
    for (const Node* n : plan_.order) doubles |= n->type == f64;
    if (doubles) s_ << "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n";
    s_ << "__kernel void " << kKernelName << "(__global const int* restrict p";
    for (std::size_t b = 0; b < plan_.buffers.size(); ++b)
      s_ << ", __global " << TypeName(plan_.bufferTypes[b]) << "* b" << b;
    // The step count comes as a value argument: the device then knows that
    // every work-item loops alike.
    if (plan_.loop.steps) s_ << ", const int steps";
    s_ << ") {\n"
       << "  // Work-items past the end compute the last element again but store nothing.\n"
       << "  const int live = (int)get_global_id(0) < p[" << params::kWorkItems << "];\n"
       << "  int r = live ? (int)get_global_id(0) : p[" << params::kWorkItems << "] - 1;\n"
       << "  int e0 = 0, e1 = 0, e2 = 0, e3 = 0;\n";
    Coordinates();
    Number(plan_.order, {});
    std::string loopVar;
    if (plan_.reductions.count) {
      BatchedReduction("e" + std::to_string(l_.reduceDim));
      return s_.str();
    }
    if (l_.reduceDim >= 0) {
      loopVar = "e" + std::to_string(l_.reduceDim);
      const dtype acc = l_.outputs[0].type;
      s_ << "  " << TypeName(acc) << " acc = " << IdentityOf(l_.reduction, acc) << ";\n"
         << "  for (int k = 0; k < p[" << params::kReduceLength << "]; ++k) {\n"
         << "  " << loopVar << " = k;\n";
    }
    for (std::size_t i = 0; i < plan_.order.size(); ++i)
      Seek(plan_.starts[i]), Line(*plan_.order[i]);
    if (plan_.loop.steps) {
      Loop();
      return s_.str();
    }
    if (l_.reduceDim >= 0) {
      // The barrier makes the work-items of a group step through k together,
      // so that neighbouring work-items read neighbouring memory at each step.
      s_ << "  " << Combine("acc", Var(*l_.outputs[0].root))
         << ";\n  barrier(CLK_LOCAL_MEM_FENCE);\n  }\n  " << loopVar << " = 0;\n";
      Seek(plan_.outputStarts[0]), Store(l_.outputs[0], "acc");
    } else {
      for (std::size_t o = 0; o < l_.outputs.size(); ++o)
        Seek(plan_.outputStarts[o]), Store(l_.outputs[o], Var(*l_.outputs[o].root));
    }
    s_ << "}\n";
    return s_.str();
  }

 private:
  // The iteration and the coordinates of the work-item's element; extents
  // of 1 (known from the key) leave their coordinate 0.
  void Coordinates() {
    const std::uint32_t units = UnitExtents(l_.shape);
    if (units == 0xf) {
      s_ << "  const int it = r;\n";
      return;
    }
    const std::size_t elements = params::kIterationElements;
    s_ << "  const int it = r / p[" << elements << "]; r -= it * p[" << elements << "];\n";
    for (std::size_t d = 0; d < 3; ++d) {
      const std::size_t extent = params::kExtents + d;
      if (!(units & (1u << d)))
        s_ << "  e" << d << " = r % p[" << extent << "]; r /= p[" << extent << "];\n";
    }
    if (!(units & 8u)) s_ << "  e3 = r;\n";
  }

  std::string Param() { return param_ + "[" + std::to_string(next_++) + "]"; }
  // The next parameter read is the one at index at of the current block.
  void Seek(std::size_t at) { next_ = static_cast<int>(at); }

  // The reduction's combine step of the value into the accumulator.
  std::string Combine(const std::string& acc, const std::string& value) const {
    return Spell(RowOf(l_.reduction).combine, {{"acc", acc}, {"v", value}});
  }

  static constexpr int kBatchUnroll = 4;

  // One step, number ks[k & 1], in a block of its own.
  void Step() {
    const StepLoop& loop = plan_.loop;
    s_ << "  {\n  __global const int* restrict q = h + ks[k & 1] * " << loop.stepParams << ";\n";
    param_ = "q";
    for (std::size_t i = 0; i < loop.order.size(); ++i)
      if (!loop.invariant[i]) Seek(loop.starts[i]), Line(*loop.order[i]);
    for (std::size_t o = 0; o < l_.outputs.size(); ++o)
      s_ << "  c" << o << " = " << Var(*l_.outputs[o].root) << ";\n";
    s_ << "  }\n";
  }

  std::string Var(const Node& n) const {
    return n.id < 0 ? "c" + std::to_string(-1 - n.id) : var_ + std::to_string(n.id);
  }

  // The chain of equal steps: c<o> starts as output o's base value, each
  // step reads its parameters through q and updates every c<o> at once.
  void Loop() {
    const StepLoop& loop = plan_.loop;
    for (std::size_t o = 0; o < l_.outputs.size(); ++o)
      s_ << "  " << RegisterType(l_.outputs[o].root->type) << " c" << o << " = "
         << Operand(*loop.base[o], l_.outputs[o].root->type) << ";\n";
    Number(loop.order, loop.carried);
    // What every step computes alike is computed once, from the first step's parameters.
    s_ << "  __global const int* restrict h = p + " << loop.loopAt + params::kLoopBlocks << ";\n";
    var_ = "w", param_ = "h";
    for (std::size_t i = 0; i < loop.order.size(); ++i)
      if (loop.invariant[i]) Seek(loop.starts[i]), Line(*loop.order[i]);
    // As in reductions: the barrier makes a group's work-items take the steps
    // together, which lets the device run them side by side (in vector
    // lanes). The step number comes from local memory (ks), so the device
    // sees every work-item read the same parameters and loads them once
    // instead of gathering them per lane. Two slots need one barrier a step:
    // step k + 2 rewrites slot k & 1 only after every work-item has passed
    // the barrier of step k + 1, so after its reads of step k. The step is
    // written once, not unrolled: the compiler's time grows with the
    // kernel's length.
    s_ << "  __local int ks[2];\n  int k = 0;\n"
       << "  for (; k < steps; ++k) {\n"
       << "  if (get_local_id(0) == 0) ks[k & 1] = k;\n  barrier(CLK_LOCAL_MEM_FENCE);\n";
    Step();
    s_ << "  }\n";
    param_ = "p";
    for (std::size_t o = 0; o < l_.outputs.size(); ++o)
      Seek(plan_.outputStarts[o]), Store(l_.outputs[o], "c" + std::to_string(o));
    s_ << "}\n";
  }

  // Inside the reduction loop: what every item computes alike once, then
  // each item's own nodes from its block of parameters (q<u>) into its own
  // accumulator; items past the count are skipped (a branch alike in every
  // work-item), so that a few items cost no more than their share.
  // kBatchUnroll elements of the reduction share one barrier, which keeps a
  // group's work-items on neighbouring memory.
  void BatchedReduction(const std::string& loopVar) {
    const Output& out = l_.outputs[0];
    const char* acc = TypeName(out.type);
    const char* identity = IdentityOf(l_.reduction, out.type);
    for (std::size_t u = 0; u < kMaxBatchedReductions; ++u)
      s_ << "  " << acc << " acc" << u << " = " << identity << ";\n";
    // Item u's block is at kBatchBlocks + u * itemParams; its plan's own
    // starts count the header, so the blocks are read from kHeader back.
    const std::size_t shift = params::kBatchBlocks - params::kHeader;
    s_ << "  const int items = p[" << params::kBatchItems << "];\n"
       << "  __global const int* restrict h = p + " << shift << ";\n";
    for (std::size_t u = 0; u < kMaxBatchedReductions; ++u)
      s_ << "  __global const int* restrict q" << u << " = p + " << shift << " + " << u << " * p["
         << params::kBatchItemParams << "];\n";
    const std::string length = "p[" + std::to_string(params::kReduceLength) + "]";
    s_ << "  int k = 0;\n"
       << "  for (; k + " << kBatchUnroll << " <= " << length << "; k += " << kBatchUnroll
       << ") {\n";
    for (int step = 0; step < kBatchUnroll; ++step) BatchedElement(loopVar, step);
    s_ << "  barrier(CLK_LOCAL_MEM_FENCE);\n  }\n"
       << "  for (; k < " << length << "; ++k) {\n";
    BatchedElement(loopVar, 0);
    s_ << "  barrier(CLK_LOCAL_MEM_FENCE);\n  }\n  " << loopVar << " = 0;\n";
    for (std::size_t u = 0; u < kMaxBatchedReductions; ++u) {
      s_ << "  if (" << u << " < items) {\n";
      param_ = "q" + std::to_string(u), Seek(plan_.outputStarts.front());
      Store(out, "acc" + std::to_string(u));
      s_ << "  }\n";
    }
    s_ << "}\n";
  }

  // Element k + step of every item's reduction, in a block of its own.
  void BatchedElement(const std::string& loopVar, int step) {
    const ReductionBatch& batch = plan_.reductions;
    const Node& root = *l_.outputs[0].root;
    s_ << "  {\n  " << loopVar << " = k + " << step << ";\n";
    param_ = "h";
    for (std::size_t i = 0; i < plan_.order.size(); ++i)
      if (batch.invariant[i]) Seek(plan_.starts[i]), Line(*plan_.order[i]);
    for (std::size_t u = 0; u < kMaxBatchedReductions; ++u) {
      s_ << "  if (" << u << " < items) {\n";
      param_ = "q" + std::to_string(u);
      for (std::size_t i = 0; i < plan_.order.size(); ++i)
        if (!batch.invariant[i]) Seek(plan_.starts[i]), Line(*plan_.order[i]);
      s_ << "  " << Combine("acc" + std::to_string(u), Var(root)) << ";\n  }\n";
    }
    s_ << "  }\n";
  }

  std::string Scalar(dtype type) {
    if (type == f64) {
      std::string lo = Param(), hi = Param();
      return "as_double((int2)(" + lo + ", " + hi + "))";
    }
    if (type == f32) return "as_float(" + Param() + ")";
    return std::string("(") + TypeName(type) + ")" + Param();
  }

  std::string Address(const Access& a, dtype type, bool elems, bool batched) {
    elems |= a.lookupDim >= 0;
    std::string buffer = "b" + std::to_string(SlotOf(a.buffer->mem, type));
    std::string addr = Param();
    if (elems) {
      for (int d = 0; d < 4; ++d) {
        std::string coordinate = "e" + std::to_string(d);
        if (d == a.lookupDim) coordinate = "LOOKUP";
        addr += " + " + coordinate + " * " + Param();
      }
    }
    if (batched) addr += " + it * " + Param();
    if (a.lookupDim >= 0) {
      std::string table = "b" + std::to_string(SlotOf(a.indices->mem, s32));
      std::string lookup = table + "[" + Param() + " + e" + std::to_string(a.lookupDim) + "]";
      addr.replace(addr.find("LOOKUP"), 6, lookup);
    }
    return buffer + "[" + addr + "]";
  }

  // The kernel argument of the buffer: the planner gave every buffer of the
  // launch one, so a miss means the plan belongs to another launch.
  std::size_t SlotOf(cl_mem mem, dtype type) const {
    for (std::size_t s = 0; s < plan_.buffers.size(); ++s)
      if (plan_.buffers[s] == mem && plan_.bufferTypes[s] == type) return s;
    Fail(std::string("A buffer of type ") + TypeName(type) + " missing from the kernel's plan");
  }

  // Byte-sized values (booleans, 0 .. 255) are held in ints: the device
  // then keeps them in the lanes of the floats around them.
  static const char* RegisterType(dtype type) {
    return TypeSize(type) == 1 ? "int" : TypeName(type);
  }

  std::string Operand(const Node& child, dtype as) const {
    std::string v = Var(child);
    if (child.type == as) return v;
    return std::string("(") + TypeName(as) + ")" + v;
  }

  void Line(const Node& n) {
    s_ << "  const " << RegisterType(n.type) << " " << Var(n) << " = ";
    if (n.op == Op::Memory) {
      s_ << Address(n.access, n.type, n.elements() > 1, n.batch > 1);
    } else if (n.op == Op::Scalar) {
      s_ << Scalar(n.type);
    } else if (n.op == Op::Iota) {
      std::string first = Scalar(f32), step = Scalar(f32);
      s_ << first << " + (float)" << (n.batch > 1 ? "it" : "e0") << " * " << step;
    } else {
      Elementwise(n);
    }
    s_ << ";\n";
  }

  // An element-wise operation, spelled by its row.
  void Elementwise(const Node& n) {
    const auto& row = OperationOf(n.op);
    std::string a, b;
    if (row.operands == OperandRule::AsIs) {
      a = Var(*n.a);
    } else {
      dtype as = row.operands == OperandRule::Promoted ? Promote(n.a->type, n.b->type) : n.type;
      a = Operand(*n.a, as);
      if (n.b) b = Operand(*n.b, as);
    }
    const bool boolean = n.type == b8;
    // A boolean holds 0 or 1: a cast to it is a comparison with 0.
    const char* pattern = n.op == Op::Cast && boolean ? "$a != 0" : row.spelling;
    std::string text = Spell(pattern, {{"a", a}, {"b", b}, {"T", TypeName(n.type)}});
    s_ << (boolean ? "(" + text + ") ? 1 : 0" : text);
  }

  void Store(const Output& o, const std::string& value) {
    bool elems = l_.shape.elements() > 1, batched = l_.batch > 1;
    dtype from = l_.reduceDim >= 0 ? o.type : o.root->type;
    std::string v = from == o.type ? value : std::string("(") + TypeName(o.type) + ")" + value;
    s_ << "  if (live) " << Address(o.out, o.type, elems, batched) << " = " << v << ";\n";
  }

  const Launch& l_;
  const KernelPlan& plan_;
  std::ostringstream s_;
  int next_ = 0;
  std::string var_ = "v", param_ = "p";
};

}  // namespace

std::string KernelSource(const Launch& launch, const KernelPlan& plan) {
  return Writer(launch, plan).Source();
}

}  // namespace af::detail
