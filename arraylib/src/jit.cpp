#include "jit.hpp"

#include <cstring>
#include <sstream>

#include "runtime.hpp"

namespace af::detail {

namespace {

std::uint64_t NextMark() {
  static std::uint64_t mark = 0;
  return ++mark;
}

std::int32_t Int32(dim_t v) {
  if (v > INT32_MAX || v < INT32_MIN) Fail("Array too large for 32-bit indexing: " + std::to_string(v));
  return static_cast<std::int32_t>(v);
}

class Planner {
 public:
  explicit Planner(KernelPlan& plan) : plan_(plan), mark_(NextMark()) {}

  void Header(const Launch& l) {
    plan_.key.push_back(static_cast<std::uint32_t>(l.outputs.size()));
    plan_.key.push_back(static_cast<std::uint32_t>(l.reduceDim + 1));
    for (int d = 0; d < 3; ++d) plan_.params.push_back(Int32(l.shape[d]));
    plan_.params.push_back(Int32(l.shape.elements()));
    plan_.params.push_back(Int32(l.reduceLength));
    plan_.params.push_back(Int32(l.shape.elements() * l.batch));
    plan_.workItems = static_cast<std::size_t>(l.shape.elements() * l.batch);
  }

  void Visit(const Node* n) {
    if (n->mark == mark_) return;
    if (n->a) Visit(n->a.get());
    if (n->b) Visit(n->b.get());
    n->mark = mark_;
    n->id = static_cast<int>(plan_.order.size());
    plan_.order.push_back(n);
    std::uint32_t word = static_cast<std::uint32_t>(n->op) | (static_cast<std::uint32_t>(n->type) << 8);
    plan_.key.push_back(word);
    switch (n->op) {
      case Op::Memory: AddAccess(n->access, n->type, n->elements() > 1, n->batch > 1); break;
      case Op::Scalar: AddScalar(n->value, n->type); break;
      case Op::Iota:
        plan_.key.push_back(n->batch > 1);
        AddScalar(n->value, f32);
        AddScalar(n->step, f32);
        break;
      default:
        plan_.key.push_back(static_cast<std::uint32_t>(n->a->id));
        if (n->b) plan_.key.push_back(static_cast<std::uint32_t>(n->b->id));
    }
  }

  void AddOutput(const Output& o, bool elems, bool batched) {
    plan_.key.push_back(static_cast<std::uint32_t>(o.root->id));
    AddAccess(o.out, o.type, elems, batched);
  }

 private:
  // Key: buffer slot, which address terms exist, lookup dimension.
  void AddAccess(const Access& a, dtype type, bool elems, bool batched) {
    elems |= a.lookupDim >= 0;
    plan_.key.push_back(Slot(a.buffer->mem, type));
    plan_.key.push_back((elems ? 1u : 0u) | (batched ? 2u : 0u) | (static_cast<std::uint32_t>(a.lookupDim + 1) << 2));
    plan_.params.push_back(Int32(a.offset));
    if (elems)
      for (int d = 0; d < 4; ++d) plan_.params.push_back(Int32(a.strides[d]));
    if (batched) plan_.params.push_back(Int32(a.batchStride));
    if (a.lookupDim >= 0) {
      plan_.key.push_back(Slot(a.indices->mem, s32));
      plan_.params.push_back(Int32(a.indicesOffset));
    }
  }

  void AddScalar(double value, dtype type) {
    if (type == f64) {
      std::int32_t words[2];
      std::memcpy(words, &value, sizeof value);
      plan_.params.push_back(words[0]);
      plan_.params.push_back(words[1]);
    } else if (type == f32) {
      float f = static_cast<float>(value);
      std::int32_t word;
      std::memcpy(&word, &f, sizeof word);
      plan_.params.push_back(word);
    } else {
      plan_.params.push_back(static_cast<std::int32_t>(static_cast<long long>(value)));
    }
  }

  std::uint32_t Slot(cl_mem mem, dtype type) {
    for (std::size_t s = 0; s < plan_.buffers.size(); ++s)
      if (plan_.buffers[s] == mem && plan_.bufferTypes[s] == type) return static_cast<std::uint32_t>(s);
    plan_.buffers.push_back(mem);
    plan_.bufferTypes.push_back(type);
    return static_cast<std::uint32_t>(plan_.buffers.size() - 1);
  }

  KernelPlan& plan_;
  std::uint64_t mark_;
};

// Writes the source in the same order as the planner consumed parameters.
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
    s_ << ") {\n"
       << "  // Work-items past the end compute the last element again but store nothing.\n"
       << "  const int live = (int)get_global_id(0) < p[5];\n"
       << "  int r = live ? (int)get_global_id(0) : p[5] - 1;\n"
       << "  const int n0 = p[0], n1 = p[1], n2 = p[2], per = p[3];\n"
       << "  const int it = r / per; r -= it * per;\n"
       << "  int e0 = r % n0; r /= n0; int e1 = r % n1; r /= n1; int e2 = r % n2; int e3 = r / n2;\n";
    next_ = 6;
    std::string loopVar;
    if (l_.reduceDim >= 0) {
      loopVar = "e" + std::to_string(l_.reduceDim);
      const char* acc = TypeName(l_.outputs[0].type);
      s_ << "  " << acc << " acc = 0;\n"
         << "  for (int k = 0; k < p[4]; ++k) {\n"
         << "  " << loopVar << " = k;\n";
    }
    for (const Node* n : plan_.order) Line(*n);
    if (l_.reduceDim >= 0) {
      // The barrier makes the work-items of a group step through k together,
      // so that neighbouring work-items read neighbouring memory at each step.
      s_ << "  acc += v" << l_.outputs[0].root->id << ";\n  barrier(CLK_LOCAL_MEM_FENCE);\n  }\n  " << loopVar
         << " = 0;\n";
      Store(l_.outputs[0], "acc");
    } else {
      for (const Output& o : l_.outputs) Store(o, "v" + std::to_string(o.root->id));
    }
    s_ << "}\n";
    return s_.str();
  }

 private:
  std::string Param() { return "p[" + std::to_string(next_++) + "]"; }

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

  std::size_t SlotOf(cl_mem mem, dtype type) const {
    for (std::size_t s = 0; s < plan_.buffers.size(); ++s)
      if (plan_.buffers[s] == mem && plan_.bufferTypes[s] == type) return s;
    return 0;
  }

  static std::string Operand(const Node& child, dtype as) {
    std::string v = "v" + std::to_string(child.id);
    if (child.type == as) return v;
    return std::string("(") + TypeName(as) + ")" + v;
  }

  void Line(const Node& n) {
    s_ << "  const " << TypeName(n.type) << " v" << n.id << " = ";
    if (n.op == Op::Memory) {
      s_ << Address(n.access, n.type, n.elements() > 1, n.batch > 1);
    } else if (n.op == Op::Scalar) {
      s_ << Scalar(n.type);
    } else if (n.op == Op::Iota) {
      std::string first = Scalar(f32), step = Scalar(f32);
      s_ << first << " + (float)" << (n.batch > 1 ? "it" : "e0") << " * " << step;
    } else if (IsBinary(n.op)) {
      dtype t = Promote(n.a->type, n.b->type);
      if (n.type != b8) t = n.type;
      std::string a = Operand(*n.a, t), b = Operand(*n.b, t);
      static const char* symbols[] = {"+", "-", "*", "/", "==", "!=", "<", "<=", ">", ">=", "&&", "||"};
      const char* symbol = symbols[static_cast<int>(n.op) - static_cast<int>(Op::Add)];
      if (n.type == b8)
        s_ << "(" << a << " " << symbol << " " << b << ") ? 1 : 0";
      else
        s_ << a << " " << symbol << " " << b;
    } else {
      Unary(n);
    }
    s_ << ";\n";
  }

  void Unary(const Node& n) {
    std::string a = "v" + std::to_string(n.a->id);
    switch (n.op) {
      case Op::Not: s_ << "(" << a << " == 0) ? 1 : 0"; break;
      case Op::Neg: s_ << "-" << a; break;
      case Op::Cast:
        if (n.type == b8)
          s_ << "(" << a << " != 0) ? 1 : 0";
        else
          s_ << "(" << TypeName(n.type) << ")" << a;
        break;
      default: {
        static const char* names[] = {"sqrt", "fabs", "exp", "log", "sin", "cos"};
        s_ << names[static_cast<int>(n.op) - static_cast<int>(Op::Sqrt)] << "(" << Operand(*n.a, n.type) << ")";
      }
    }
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
};

}  // namespace

KernelPlan PlanKernel(const Launch& launch) {
  KernelPlan plan;
  Planner planner(plan);
  planner.Header(launch);
  for (const Output& o : launch.outputs) planner.Visit(o.root.get());
  for (const Output& o : launch.outputs) planner.AddOutput(o, launch.shape.elements() > 1, launch.batch > 1);
  for (dtype t : plan.bufferTypes) plan.key.push_back(static_cast<std::uint32_t>(t));
  return plan;
}

std::string KernelSource(const Launch& launch, const KernelPlan& plan) { return Writer(launch, plan).Source(); }

}  // namespace af::detail
