// The arraylib executor of differential programs: each operation as a
// user writes it in the documented API.
#include "differential_run.hpp"

namespace differential {

namespace {

// The operand order is kept even for commutative operators, so that both the scalar-first and the
// array-first overloads get exercised.
af::array WithScalar(Binary op, const af::array& a, double s, bool scalarFirst) {
  switch (op) {
    case Binary::Add: return scalarFirst ? s + a : a + s;
    case Binary::Sub: return scalarFirst ? s - a : a - s;
    case Binary::Mul: return scalarFirst ? s * a : a * s;
    case Binary::Div: return scalarFirst ? s / a : a / s;
    case Binary::Min: return scalarFirst ? af::min(s, a) : af::min(a, s);
    case Binary::Max: return scalarFirst ? af::max(s, a) : af::max(a, s);
    case Binary::Lt: return scalarFirst ? s < a : a < s;
    case Binary::Gt: return scalarFirst ? s > a : a > s;
    case Binary::Eq: return scalarFirst ? s == a : a == s;
    // The default stands for "not equal"; a value added to Binary without its own case would
    // silently run as that comparison.
    default: return scalarFirst ? s != a : a != s;
  }
}

// The index of a place at step j in a variable of length n.
af::index IndexOf(const Place& p, int n, int j) {
  // The positions must not be empty, since front and back are read at once. Both ends of a seq are
  // inclusive: positions 2, 3, 4 become seq(2, 4), and 4, 3, 2 become seq(4, 2, -1).
  const std::vector<int> positions = Positions(p, n, j);
  const int first = positions.front(), last = positions.back();
  switch (p.where) {
    case Where::Integer: return af::index(first);
    case Where::Seq: return af::seq(first, last);
    case Where::Reversed: return af::seq(first, last, -1);
    case Where::Span: return af::span;
    // Both index-array kinds end here, so a single position also goes through an array instead of
    // an integer. The constructor copies the host data, so the local vector may go away
    // afterwards.
    default: return af::array(static_cast<dim_t>(positions.size()), positions.data());
  }
}

}  // namespace

void DeviceRun::Run(const Op& op, int j) {
  const auto n = static_cast<dim_t>(p_.n);
  // The destination and the operands may be the same variable, as in v0 = v0 + v1. Each case
  // finishes its right side before assigning to out.
  af::array& out = vars_[static_cast<std::size_t>(op.dst)];
  const af::array& a = vars_[static_cast<std::size_t>(op.a)];
  switch (op.kind) {
    case Kind::Data: out = host_model::MakeArray(op.data, op.type); break;
    case Kind::Constant: out = af::constant(ScalarAt(op, j), n, op.type); break;
    case Kind::Operation: {
      const af::array& b = vars_[static_cast<std::size_t>(op.b)];
      if (op.reduced)
        out = host_model::Apply(
            op.op, a,
            host_model::Reduce(op.reduction, WithScalar(Binary::Mul, b, ScalarAt(op, j), false),
                               0));
      else
        out = host_model::Apply(op.op, a, b);
      break;
    }
    case Kind::WithScalar: out = WithScalar(op.op, a, ScalarAt(op, j), op.scalarFirst); break;
    case Kind::Cast: out = a.as(op.type); break;
    case Kind::Abs: out = af::abs(a); break;
    case Kind::Reduce: out = host_model::Reduce(op.reduction, a, 0); break;
    // The length comes from the array and not from p_.n, because a variable may hold a single
    // element, for instance after a reduction.
    case Kind::Gather: out = a(IndexOf(op.place, static_cast<int>(a.elements()), j)); break;
    case Kind::Assign: Assign(op, j); break;
    case Kind::Gfor: Gfor(op); break;
    case Kind::Loop: Loop(op); break;
    case Kind::Read: reads.push_back(State()); break;
    // The kept value must survive later writes to the source: in a loop that reads values from
    // steps before, the source is overwritten in the next step.
    case Kind::Copy: out = a; break;
  }
}

af::array DeviceRun::Right(const Op& op, int j) const {
  const af::array& a = vars_[static_cast<std::size_t>(op.a)];
  // Scalar never gets here because Assign handles it first; what remains after this line is
  // Right::Values.
  if (op.right == Right::Reduced) return host_model::Reduce(op.reduction, a, 0);
  // A single element is returned unindexed and serves all the positions written, whatever from
  // says.
  if (a.elements() == 1) return a;
  return a(IndexOf(op.from, static_cast<int>(a.elements()), j));
}

void DeviceRun::Assign(const Op& op, int j) {
  af::array& target = vars_[static_cast<std::size_t>(op.dst)];
  const af::index where = IndexOf(op.place, static_cast<int>(target.elements()), j);
  if (op.right == Right::Scalar) {
    // The view is passed on directly so that the write reaches the variable; stored in an
    // af::array first, it would be a separate value and the variable would stay unchanged.
    host_model::Assign(target(where), op.compound, op.op, ScalarAt(op, j));
    return;
  }
  // Both arguments are complete before the callee starts, so an assignment from a variable to
  // itself takes its right side before the write begins.
  host_model::Assign(target(where), op.compound, op.op, Right(op, j));
}

void DeviceRun::Gfor(const Op& op) {
  af::array& out = vars_[static_cast<std::size_t>(op.dst)];
  const af::array& a = vars_[static_cast<std::size_t>(op.a)];
  const af::array& b = vars_[static_cast<std::size_t>(op.b)];
  // The body runs once with i standing for all positions, not once per element, so out, a and b
  // need p_.n elements each; the generator picks variables of that length.
  gfor(af::seq i, p_.n) {
    af::array value = op.right == Right::Scalar ? WithScalar(op.inner, a(i), op.scalar, false)
                                                : host_model::Apply(op.inner, a(i), b(i));
    host_model::Assign(out(i), op.compound, op.op, value);
  }
}

void DeviceRun::Loop(const Op& op) {
  for (int j = 0; j < op.steps; ++j) {
    // With steps 5 and changeAt 2, steps 0 and 1 run body and steps 2 to 4 run changed. A nested
    // loop counts its own j from 0 and does not see the outer step.
    for (const Op& o : j >= op.changeAt ? op.changed : op.body) Run(o, j);
    if (j == op.readAt) reads.push_back(State());
  }
}

Snapshot DeviceRun::State() const {
  Snapshot s;
  // The type is taken from the array itself, so Differences can notice a wrong result type even
  // when the values agree.
  for (const af::array& v : vars_) s.push_back({v.type(), host_model::Read(v)});
  return s;
}

}  // namespace differential
