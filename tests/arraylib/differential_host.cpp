// The host interpreter of differential programs: every value in double,
// rounded and converted as the device does (host_model.hpp); a value that
// is not well defined makes the program ill (the generator then drops the
// operation).
#include "differential_run.hpp"

#include <cmath>

namespace differential {

namespace {

using host_model::Convert;
using host_model::IsFloating;

// The floor of 1 makes a tolerance built on this absolute for small values and relative for large
// ones: 0.2 gives 1, while 500 gives 500.
double Magnitude(double v) { return std::fmax(1.0, std::fabs(v)); }

}  // namespace

// Both the range check and the conversion happen here. A refused value sets the ill flag and comes
// back as 0, so callers carry on computing with that 0 and the flag is looked at later, in Run and
// Loop.
double HostRun::Checked(double v, af::dtype t) {
  // This cap comes before the integer ranges below, so the s32 limits and the u32 upper limit
  // cannot be reached there; what remains to refuse is a negative value for u32 and anything
  // outside 0 to 255 for the narrower types.
  if (!std::isfinite(v) || std::fabs(v) > 1e6) return Ill();
  if (IsFloating(t)) {
    if (v != 0 && std::fabs(v) < 1e-6) return Ill();  // denormals flush on some devices
    return Convert(v, t);
  }
  if (t == b8) {
    // A tiny nonzero value could round to zero on the device and flip the truth value.
    if (v != 0 && std::fabs(v) < 1e-3) return Ill();
    return Convert(v, t);
  }
  const double low = t == s32 ? -2147483648.0 : 0;
  const double high = t == s32 ? 2147483647.0 : (t == u32 ? 4294967295.0 : 255.0);
  if (v < low || v > high) return Ill();
  // Away from the edges where a little rounding truncates otherwise.
  const double fraction = std::fabs(v - std::trunc(v));
  // For 2.9995 the margin is about 0.003 and the fraction 0.9995 lies above 0.997, so the value is
  // ill, while 2.5 passes. From a magnitude of 500 up the margin reaches one half, so only whole
  // numbers pass.
  const double margin = 1e-3 * Magnitude(v);
  if (fraction != 0 && (fraction < margin || fraction > 1 - margin)) return Ill();
  return Convert(v, t);
}

// Both operands are first converted to the type the operator works in. An arithmetic result is
// checked in that type again; a comparison gives a truth value, which needs no second check.
double HostRun::Apply(Binary op, double a, af::dtype ta, double b, af::dtype tb) {
  const af::dtype as = host_model::IsComparison(op) ? host_model::Promote(ta, tb)
                                                    : host_model::ArithmeticType(ta, tb);
  const double x = Checked(a, as), y = Checked(b, as);
  // Equal operands are accepted and only near misses are refused: 100 against 100.05 differs by
  // 0.05, within the tolerance of 0.1, so rounding on the device could turn the answer round.
  if (host_model::IsComparison(op) && x != y && std::fabs(x - y) <= 1e-3 * Magnitude(x))
    return Ill();  // too close to call after rounding
  // For integer types the bound of 1 rules out a zero divisor. A divisor that Checked refused
  // arrives as 0 and stops here too, before the division.
  if (op == Binary::Div && std::fabs(y) < (IsFloating(as) ? 1e-3 : 1)) return Ill();
  const double r = host_model::Apply(op, x, as, y, as);
  return host_model::IsComparison(op) ? r : Checked(r, as);
}

double HostRun::Reduce(Reduction r, const std::vector<double>& values, af::dtype t) {
  const af::dtype acc = host_model::AccumulatorType(t);
  std::vector<double> taken;
  // The fold is repeated over each growing prefix, so for a, b, c it checks a, then a and b, then
  // all three. A sum that leaves the range halfway is ill even if its final value would be in
  // bounds.
  for (double v : values) {
    taken.push_back(Checked(v, acc));
    Checked(host_model::Reduce(r, taken, t), acc);  // every partial value in bounds
  }
  return host_model::Reduce(r, taken, t);
}

}  // namespace differential

namespace differential {

namespace {

// A one-element value answers for any k, which is how broadcasting works here; otherwise k must
// lie within the values, which Fits has made sure of.
double At(const Value& v, std::size_t k) {
  return v.values.size() == 1 ? v.values[0] : v.values[k];
}

}  // namespace

std::vector<int> Positions(const Place& p, int n, int j) {
  // The second modulo brings negative positions into range: with m = 4, -1 gives -1, then 3.
  auto wrap = [](int v, int m) { return ((v % m) + m) % m; };
  std::vector<int> positions;
  const int count = p.where == Where::Span ? n : p.count;
  switch (p.where) {
    case Where::Integer:
    // One position that moves by the shift at each step and wraps: at 0 with shift 1 and n = 4,
    // steps 0 to 4 give 0, 1, 2, 3, 0.
    case Where::OneIndexArray: return {wrap(p.at + j * p.shift, n)};
    case Where::IndexArray: {
      const int start = wrap(p.at + j * p.shift, n);
      // The index array runs downwards and may wrap past the end: n = 4, count = 3 and start = 3
      // give 1, 0, 3.
      for (int k = 0; k < count; ++k) positions.push_back((start + count - 1 - k) % n);
      return positions;
    }
    default: break;
  }
  // Wrapping by n - count + 1 keeps the whole window inside the variable: n = 4 and count = 2
  // allow starts 0 to 2. PlaceFits must hold beforehand, or this modulus could be zero or
  // negative.
  const int start = p.where == Where::Span ? 0 : wrap(p.at + j * p.shift, n - count + 1);
  for (int k = 0; k < count; ++k)
    positions.push_back(p.where == Where::Reversed ? start + count - 1 - k : start + k);
  return positions;
}

namespace {

bool PlaceFits(const Place& p, std::size_t n) {
  return p.where == Where::Span || (p.count >= 1 && static_cast<std::size_t>(p.count) <= n);
}

// Whether the operation's variables have the lengths it needs.
bool Fits(const Op& op, const Snapshot& vars, std::size_t n) {
  // The lengths are read whatever the kind, so a, b and dst must be valid variable numbers even in
  // an operation that does not use them.
  auto length = [&vars](int v) { return vars[static_cast<std::size_t>(v)].values.size(); };
  const std::size_t a = length(op.a), b = length(op.b), dst = length(op.dst);
  switch (op.kind) {
    case Kind::Operation: return op.reduced || a == b || a == 1 || b == 1;
    case Kind::Gather: return PlaceFits(op.place, a);
    case Kind::Assign: {
      if (!PlaceFits(op.place, dst)) return false;
      // A scalar, a reduction or a one-element variable supplies one value for all places, so
      // there is no source count to match.
      if (op.right != Right::Values || a == 1) return true;
      const std::size_t count = op.place.where == Where::Span ? dst : op.place.count;
      const std::size_t from = op.from.where == Where::Span ? a : op.from.count;
      return PlaceFits(op.from, a) && from == count;
    }
    case Kind::Gfor: return n > 1 && a == n && b == n && dst == n;
    default: return true;
  }
}

}  // namespace

bool HostRun::Run(const Op& op, int j) {
  const auto n = static_cast<std::size_t>(p_->n);
  // Data and Constant replace the whole variable, so the old lengths do not matter to them.
  if (op.kind != Kind::Data && op.kind != Kind::Constant && !Fits(op, vars_, n)) Ill();
  // The flag is never cleared: after one ill operation each later call returns here.
  if (ill_) return false;
  switch (op.kind) {
    case Kind::Data: vars_[op.dst] = {op.type, op.data}; break;
    case Kind::Constant:
      vars_[op.dst] = {op.type, std::vector<double>(n, Checked(ScalarAt(op, j), op.type))};
      break;
    case Kind::Assign: Assign(op, j); break;
    case Kind::Gfor: Gfor(op); break;
    case Kind::Loop: Loop(op); break;
    case Kind::Read: reads.push_back(vars_); break;
    case Kind::Copy: vars_[op.dst] = vars_[op.a]; break;
    default: Elementwise(op, j);
  }
  // An operation that turned ill has still stored its result, with zeros in place of refused
  // values, so the state means nothing once this returns false.
  return !ill_;
}

void HostRun::Elementwise(const Op& op, int j) {
  const Value a = vars_[op.a];
  Value out{a.type, {}};
  // A scalar beside a b8 array is taken as f32, since a value such as 2.5 could not survive in b8.
  const af::dtype scalarType = a.type == b8 ? f32 : a.type;
  switch (op.kind) {
    case Kind::Operation: {
      const Value b = op.reduced ? ReducedOperand(op, j) : vars_[op.b];
      out.type = host_model::ResultType(op.op, a.type, b.type);
      for (std::size_t k = 0; k < std::max(a.values.size(), b.values.size()); ++k)
        out.values.push_back(Apply(op.op, At(a, k), a.type, At(b, k), b.type));
      break;
    }
    case Kind::WithScalar: {
      const double s = Checked(ScalarAt(op, j), scalarType);
      out.type = host_model::ResultType(op.op, a.type, scalarType);
      for (double x : a.values)
        out.values.push_back(op.scalarFirst ? Apply(op.op, s, scalarType, x, a.type)
                                            : Apply(op.op, x, a.type, s, scalarType));
      break;
    }
    case Kind::Cast:
      out.type = op.type;
      for (double x : a.values) out.values.push_back(Checked(x, op.type));
      break;
    case Kind::Abs:
      out.type = a.type == f64 ? f64 : f32;
      for (double x : a.values)
        out.values.push_back(Checked(std::fabs(Checked(x, out.type)), out.type));
      break;
    case Kind::Reduce:
      out.type = host_model::AccumulatorType(a.type);
      out.values = {Reduce(op.reduction, a.values, a.type)};
      break;
    default:  // Gather
      for (int p : Positions(op.place, static_cast<int>(a.values.size()), j))
        out.values.push_back(a.values[static_cast<std::size_t>(p)]);
  }
  // The result is stored only now, so dst may name the same variable as an operand.
  vars_[op.dst] = out;
}

Value HostRun::ReducedOperand(const Op& op, int j) {
  const Value& b = vars_[op.b];
  const af::dtype scalarType = b.type == b8 ? f32 : b.type;
  const double s = Checked(ScalarAt(op, j), scalarType);
  // Each product is rounded in its own type before the reduction, whose accumulator type follows
  // from the product's type and not from b's.
  Value scaled{host_model::ResultType(Binary::Mul, b.type, scalarType), {}};
  for (double x : b.values) scaled.values.push_back(Apply(Binary::Mul, x, b.type, s, scalarType));
  return {host_model::AccumulatorType(scaled.type),
          {Reduce(op.reduction, scaled.values, scaled.type)}};
}

void HostRun::Assign(const Op& op, int j) {
  const Value target = vars_[op.dst];
  const std::vector<int> places = Positions(op.place, static_cast<int>(target.values.size()), j);
  // The right side is collected in full before the first write, so a variable can be assigned from
  // itself: reversing {1, 2, 3} gives {3, 2, 1}, where reading during the writes would give {3, 2,
  // 3}.
  Value right{target.type, {}};
  if (op.right == Right::Scalar) {
    // The scalar takes the target's type before a compound operator sees it, unlike a variable or
    // a reduction, which keeps its own type until the final conversion.
    right.values = {Checked(ScalarAt(op, j), target.type)};
  } else {
    const Value& a = vars_[op.a];
    right.type = op.right == Right::Reduced ? host_model::AccumulatorType(a.type) : a.type;
    if (op.right == Right::Reduced)
      right.values = {Reduce(op.reduction, a.values, a.type)};
    else if (a.values.size() == 1)
      right.values = a.values;
    else
      for (int p : Positions(op.from, static_cast<int>(a.values.size()), j))
        right.values.push_back(a.values[static_cast<std::size_t>(p)]);
  }
  Value& out = vars_[op.dst];
  for (std::size_t k = 0; k < places.size(); ++k) {
    double& place = out.values[static_cast<std::size_t>(places[k])];
    const double v = At(right, k);
    place = Checked(op.compound ? Apply(op.op, place, target.type, v, right.type) : v, target.type);
  }
}

void HostRun::Gfor(const Op& op) {
  const Value a = vars_[op.a];
  // Empty values mark the scalar form for the loop below. A variable cannot be mistaken for it,
  // because Fits demands n elements and n above 1.
  const Value b = op.right == Right::Scalar ? Value{a.type == b8 ? f32 : a.type, {}} : vars_[op.b];
  const double s = op.right == Right::Scalar ? Checked(op.scalar, b.type) : 0;
  const af::dtype valueType = host_model::ResultType(op.inner, a.type, b.type);
  Value& out = vars_[op.dst];
  for (std::size_t i = 0; i < out.values.size(); ++i) {
    const double v =
        Apply(op.inner, a.values[i], a.type, b.values.empty() ? s : b.values[i], b.type);
    double& place = out.values[i];
    // The inner operator's result keeps its own type as the operand of the compound operator; the
    // conversion to the target's type comes last.
    place = Checked(op.compound ? Apply(op.op, place, out.type, v, valueType) : v, out.type);
  }
}

void HostRun::Loop(const Op& op) {
  for (int j = 0; j < op.steps && !ill_; ++j) {
    // Steps before changeAt run the body, the rest the changed body: 40 steps with changeAt 9 give
    // 9 and then 31. A changeAt of at least the step count leaves the changed body unused.
    for (const Op& o : j >= op.changeAt ? op.changed : op.body)
      if (!Run(o, j)) return;
    // The snapshot shows the variables after this step's operations; a readAt outside the steps
    // records nothing.
    if (j == op.readAt) reads.push_back(vars_);
  }
}

}  // namespace differential
