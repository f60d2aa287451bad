// Differential programs as code, and the comparison of the two walks.
#include <sstream>

#include "differential_run.hpp"

namespace differential {

namespace {

using host_model::Name;

// Default stream formatting drops trailing zeros and keeps six significant digits, so 0.125 prints
// as 0.125 but 2.0 prints as 2.
std::string Number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

std::string V(int v) { return "v" + std::to_string(v); }

// Gives the start position as text only; the legend that Code prints explains P. With at 2 and
// shift 1, step 3 means 2 + 1 * 3 = 5, wrapped to a permitted start.
std::string Start(const Place& p) {
  return "P(" + std::to_string(p.at) + ", " + std::to_string(p.shift) + ")";
}

std::string IndexCode(const Place& p) {
  // The last position is inclusive, hence count - 1: a Seq of three from at 1 without shift prints
  // as af::seq(P(1, 0), P(1, 0) + 2).
  std::string start = Start(p), last = " + " + std::to_string(p.count - 1);
  switch (p.where) {
    case Where::Integer: return start;
    case Where::Seq: return "af::seq(" + start + ", " + start + last + ")";
    case Where::OneIndexArray: return "af::array({" + start + "})";
    // An abbreviation for the reader, not compilable C++: the positions are listed from the
    // highest down and wrap modulo n.
    case Where::IndexArray: return "af::array({" + start + last + ", ..., " + start + "} (mod n))";
    case Where::Reversed: return "af::seq(" + start + last + ", " + start + ", -1)";
    default: return "af::span";
  }
}

std::string ScalarCode(const Op& op) {
  // A step-dependent scalar is parenthesised so that it can stand as an operand. With scalar 0.5
  // and perStep 0.25, step 6 gives 0.5 + 2 * 0.25 = 1.
  if (op.perStep == 0) return Number(op.scalar);
  return "(" + Number(op.scalar) + " + j % 4 * " + Number(op.perStep) + ")";
}

// The result gets no outer parentheses, so callers must place it where precedence cannot regroup
// it, such as a call argument or the whole right side of an assignment.
std::string Infix(Binary op, const std::string& a, const std::string& b) {
  if (host_model::IsFunction(op))
    return std::string("af::") + Spelling(op) + "(" + a + ", " + b + ")";
  return a + " " + Spelling(op) + " " + b;
}

std::string Assigned(const Op& op) {
  return op.compound ? std::string(" ") + Spelling(op.op) + "= " : " = ";
}

// Declared ahead because Write and WriteLoop call each other: a loop body may itself hold loops.
void Write(std::ostringstream& s, const Op& op, const std::string& indent);

void WriteLoop(std::ostringstream& s, const Op& op, const std::string& indent) {
  s << indent << "for (int j = 0; j < " << op.steps << "; ++j) {\n";
  // With changeAt equal to steps the changed list never runs, so the branch is left out and the
  // body is printed one level less deep.
  const bool changes = op.changeAt < op.steps;
  if (changes) s << indent << "  if (j < " << op.changeAt << ") {\n";
  for (const Op& o : op.body) Write(s, o, indent + (changes ? "    " : "  "));
  if (changes) {
    s << indent << "  } else {\n";
    for (const Op& o : op.changed) Write(s, o, indent + "    ");
    s << indent << "  }\n";
  }
  // The read is printed after the operations of its step, the same order as in DeviceRun::Loop.
  if (op.readAt >= 0) s << indent << "  if (j == " << op.readAt << ") read();\n";
  s << indent << "}\n";
}

void Write(std::ostringstream& s, const Op& op, const std::string& indent) {
  const std::string dst = V(op.dst), a = V(op.a), b = V(op.b);
  s << indent;
  switch (op.kind) {
    case Kind::Data: {
      s << dst << " = array<" << Name(op.type) << ">({";
      for (std::size_t k = 0; k < op.data.size(); ++k) s << (k ? ", " : "") << op.data[k];
      s << "});\n";
      return;
    }
    case Kind::Constant:
      s << dst << " = af::constant(" << ScalarCode(op) << ", n, " << Name(op.type) << ");\n";
      return;
    case Kind::Operation: {
      // The second operand is either a plain variable or a complete call, so it needs no
      // parentheses after the operator, not even after a subtraction.
      const std::string right = op.reduced ? std::string("af::") + Name(op.reduction) + "(" +
                                                 Infix(Binary::Mul, b, ScalarCode(op)) + ", 0)"
                                           : b;
      s << dst << " = " << Infix(op.op, a, right) << ";\n";
      return;
    }
    case Kind::WithScalar:
      s << dst << " = "
        << (op.scalarFirst ? Infix(op.op, ScalarCode(op), a) : Infix(op.op, a, ScalarCode(op)))
        << ";\n";
      return;
    case Kind::Cast: s << dst << " = " << a << ".as(" << Name(op.type) << ");\n"; return;
    case Kind::Abs: s << dst << " = af::abs(" << a << ");\n"; return;
    case Kind::Reduce: s << dst << " = af::" << Name(op.reduction) << "(" << a << ", 0);\n"; return;
    case Kind::Gather: s << dst << " = " << a << "(" << IndexCode(op.place) << ");\n"; return;
    case Kind::Assign: {
      // The source is printed with its index even where DeviceRun::Right takes a one-element array
      // whole. A from left at its defaults prints as P(0, 0), which is that one element.
      std::string right = op.right == Right::Scalar ? ScalarCode(op)
                          : op.right == Right::Reduced
                              ? std::string("af::") + Name(op.reduction) + "(" + a + ", 0)"
                              : a + "(" + IndexCode(op.from) + ")";
      s << dst << "(" << IndexCode(op.place) << ")" << Assigned(op) << right << ";\n";
      return;
    }
    case Kind::Gfor: {
      // Uses Number rather than ScalarCode because a gfor body ignores perStep: DeviceRun::Gfor is
      // not given the step and uses the bare scalar.
      const std::string second = op.right == Right::Scalar ? Number(op.scalar) : b + "(i)";
      s << "gfor (af::seq i, n) " << dst << "(i)" << Assigned(op)
        << Infix(op.inner, a + "(i)", second) << ";\n";
      return;
    }
    case Kind::Loop: WriteLoop(s, op, indent); return;
    case Kind::Read: s << "read();\n"; return;
    case Kind::Copy: s << dst << " = " << a << ";\n"; return;
  }
}

// What differs between the host's and arraylib's values at one read.
std::string Differences(const Snapshot& host, const Snapshot& device, const std::string& when) {
  std::ostringstream s;
  // The host's snapshot sets the number of variables, so the device's must hold at least as many,
  // in the same order.
  for (std::size_t v = 0; v < host.size(); ++v) {
    const Value& h = host[v];
    const Value& d = device[v];
    // A wrong type or length is reported once and the elements are skipped, since comparing them
    // could index past the end of the shorter one.
    if (h.type != d.type || h.values.size() != d.values.size()) {
      s << when << ": " << V(static_cast<int>(v)) << " is " << Name(d.type) << " of "
        << d.values.size() << ", want " << Name(h.type) << " of " << h.values.size() << "\n";
      continue;
    }
    // Every differing element gets its own line, and the host's type is passed to Close with each
    // pair. A line reads like "read 2: v1[3] is 5, want 4", followed by the type.
    for (std::size_t k = 0; k < h.values.size(); ++k)
      if (!host_model::Close(h.values[k], d.values[k], h.type))
        s << when << ": " << V(static_cast<int>(v)) << "[" << k << "] is " << d.values[k]
          << ", want " << h.values[k] << " (" << Name(h.type) << ")\n";
  }
  return s.str();
}

}  // namespace

std::string Code(const Program& p) {
  std::ostringstream s;
  s << "// seed " << p.seed << "; n = " << p.n
    << "; P(a, s) is a + s * j modulo the positions an index can start at; read() reads every "
       "variable\n";
  for (const Op& op : p.ops) Write(s, op, "");
  return s.str();
}

// Only the snapshots taken by reads are compared, so a difference in a variable that is
// overwritten before the next read goes unnoticed. Generate closes its programs with a read to
// cover the final values.
std::string Compare(const Program& p) {
  HostRun host(p);
  for (const Op& op : p.ops) host.Run(op);
  // Checked before arraylib runs anything, because a mismatch on an ill-defined program would
  // prove nothing. The text is not empty, so a caller sees this as a failure.
  if (host.ill()) return "the host finds the program ill defined\n";
  DeviceRun device(p);
  try {
    for (const Op& op : p.ops) device.Run(op);
  } catch (const af::exception& e) {
    // An arraylib exception becomes an ordinary result, so the caller can still print the program;
    // other exception types pass through.
    return std::string("arraylib throws: ") + e.what() + "\n";
  }
  // The reads are paired by position below, so both lists must have the same length before either
  // is indexed.
  if (device.reads.size() != host.reads.size()) return "the reads differ in number\n";
  std::string differences;
  for (std::size_t r = 0; r < host.reads.size(); ++r)
    differences += Differences(host.reads[r], device.reads[r], "read " + std::to_string(r + 1));
  // Stays empty when every pair of snapshots agrees, which is how callers recognise success.
  return differences;
}

}  // namespace differential
