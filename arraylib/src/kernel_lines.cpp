// The lines of a generated kernel: node values, addresses and stores.
#include "kernel_lines.hpp"

#include <cctype>

#include "errors.hpp"

namespace af::detail {

// The text is scanned once, so a substituted value is not searched for names itself. A name is the
// longest run of letters after the $: "$a != 0" with a = "v3" gives "v3 != 0". An unknown or empty
// name fails.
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

bool KernelLines::Held(const Node& n) const {
  // A negative id is tested first because it cannot index the marks; without marks no node is
  // held.
  return held_ && (n.id < 0 || (*held_)[static_cast<std::size_t>(n.id)]);
}

std::string KernelLines::Var(const Node& n) const {
  // Id -1 spells c0 and id -3 spells c2.
  std::string name = n.id < 0 ? "c" + std::to_string(-1 - n.id) : var_ + std::to_string(n.id);
  return Held(n) ? name + "[l]" : name;
}

std::string KernelLines::Scalar(dtype type) {
  if (type == f64) {
    // Two declarators run in order, so lo takes the earlier parameter; two calls within one
    // expression could run in either order.
    std::string lo = Param(), hi = Param();
    return "as_double((int2)(" + lo + ", " + hi + "))";
  }
  // This reinterprets the parameter's bits, where the cast below converts its number.
  if (type == f32) return "as_float(" + Param() + ")";
  return std::string("(") + TypeName(type) + ")" + Param();
}

// Parameters are consumed in a fixed order: offset, four strides if elems, batch stride if
// batched, then the lookup's offset. From p[6], a plain element read takes p[6] to p[10].
std::string KernelLines::Address(const Access& a, dtype type, bool elems, bool batched) {
  // A lookup needs the coordinate terms even for one element, since that loop places the LOOKUP
  // marker replaced below.
  elems |= a.lookupDim >= 0;
  std::string buffer = "b" + std::to_string(SlotOf(a.buffer->mem, type));
  std::string addr = Param();
  if (elems) {
    for (int d = 0; d < 4; ++d) {
      std::string coordinate = "e" + std::to_string(d);
      // A marker stands in because the lookup's own parameter comes after the strides; reading it
      // here would shift the cursor.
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

std::size_t KernelLines::SlotOf(cl_mem mem, dtype type) const {
  // Both must match, so one buffer read as two types needs two slots.
  for (std::size_t s = 0; s < plan_.buffers.size(); ++s)
    if (plan_.buffers[s] == mem && plan_.bufferTypes[s] == type) return s;
  Fail(std::string("A buffer of type ") + TypeName(type) + " missing from the kernel's plan");
}

const char* KernelLines::RegisterType(dtype type) {
  return TypeSize(type) == 1 ? "int" : TypeName(type);
}

std::string KernelLines::Operand(const Node& child, dtype as) const {
  return Converted(Var(child), child.type, as);
}

// The caller must first move the cursor to the node's parameters and write its operands' lines, as
// operands appear here by variable name.
void KernelLines::Line(const Node& n) {
  if (Held(n))
    s_ << "  " << Var(n) << " = ";
  else
    s_ << "  const " << RegisterType(n.type) << " " << Var(n) << " = ";
  if (n.op == Op::Memory) {
    s_ << Address(n.access, n.type, n.elements() > 1, n.batch > 1);
  } else if (n.op == Op::Scalar) {
    s_ << Scalar(n.type);
  } else if (n.op == Op::Iota) {
    std::string first = Scalar(f32), step = Scalar(f32);
    // A batched iota has one element per iteration, so it counts by it.
    s_ << first << " + (float)" << (n.batch > 1 ? "it" : "e0") << " * " << step;
  } else {
    Elementwise(n);
  }
  s_ << ";\n";
}

void KernelLines::Elementwise(const Node& n) {
  const auto& row = OperationOf(n.op);
  std::string a, b;
  if (row.operands == OperandRule::AsIs) {
    a = Var(*n.a);
  } else {
    // Promoted operands share a type that can differ from the result's, and this case needs both
    // operands.
    dtype as = row.operands == OperandRule::Promoted ? Promote(n.a->type, n.b->type) : n.type;
    a = Operand(*n.a, as);
    if (n.b) b = Operand(*n.b, as);
  }
  const bool boolean = n.type == b8;
  // A boolean holds 0 or 1: a cast to it is a comparison with 0.
  const char* pattern = n.op == Op::Cast && boolean ? "$a != 0" : row.spelling;
  std::string text = Spell(pattern, {{"a", a}, {"b", b}, {"T", TypeName(n.type)}});
  // Any nonzero result becomes 1, keeping booleans at 0 or 1.
  s_ << (boolean ? "(" + text + ") ? 1 : 0" : text);
}

std::string Converted(const std::string& value, dtype from, dtype to) {
  if (from == to) return value;
  // A boolean holds 0 or 1: a conversion to it is a comparison with 0.
  if (to == b8) return "(uchar)(" + value + " != 0)";
  // The cast binds to the first term of value, so callers pass a single variable or array element.
  return std::string("(") + TypeName(to) + ")" + value;
}

void KernelLines::Store(const Output& o, const std::string& value) {
  bool elems = l_.shape.elements() > 1, batched = l_.batch > 1;
  // A reduction stores its accumulator, whose type can differ from the root's.
  dtype from = l_.reduceDim >= 0 ? l_.accumulator : o.root->type;
  s_ << "  if (live) " << Address(o.out, o.type, elems, batched) << " = "
     << Converted(value, from, o.type) << ";\n";
}

}  // namespace af::detail
