#pragma once
// The library's element types and their rules on the host: which type an
// operation gives, how a value converts into a type, and element-wise
// arithmetic and reductions in double precision rounded as the device
// rounds (f32 results to float, integers truncated, u32 wrapping, b8 as
// value != 0). The tests compute their expected values with it.
#include <arrayfire.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace host_model {

inline const std::vector<af::dtype>& Types() {
  static const std::vector<af::dtype> types = {f32, f64, s32, u32, b8, u8};
  return types;
}

inline const char* Name(af::dtype t) {
  switch (t) {
    case f32: return "f32";
    case f64: return "f64";
    case s32: return "s32";
    case u32: return "u32";
    case b8: return "b8";
    case u8: return "u8";
    default: return "?";
  }
}

inline bool IsFloating(af::dtype t) { return t == f32 || t == f64; }

// The promotion order: bytes lowest, f64 highest.
inline int Rank(af::dtype t) {
  switch (t) {
    case b8:
    case u8: return 0;
    case s32: return 1;
    case u32: return 2;
    case f32: return 3;
    default: return 4;
  }
}
inline af::dtype Promote(af::dtype a, af::dtype b) { return Rank(a) >= Rank(b) ? a : b; }
// + - * / min max: the wider operand; booleans and bytes give f32.
inline af::dtype ArithmeticType(af::dtype a, af::dtype b) {
  af::dtype t = Promote(a, b);
  return Rank(t) == 0 ? f32 : t;
}
// sqrt, exp, ...: f64 if an operand is f64, else f32.
inline af::dtype FloatingType(af::dtype a, af::dtype b) { return a == f64 || b == f64 ? f64 : f32; }
// Reductions: integers in s32 (u32 stays u32), floating values in their own type.
inline af::dtype AccumulatorType(af::dtype t) { return t == f32 || t == f64 || t == u32 ? t : s32; }

// v converted into t as the device converts (C conversions; b8: v != 0).
// Integers outside the target's range wrap, as the device's integer
// arithmetic does.
inline double Convert(double v, af::dtype t) {
  switch (t) {
    case f32: return static_cast<float>(v);
    case f64: return v;
    case b8: return v != 0 ? 1 : 0;
    default: break;
  }
  if (std::isnan(v)) return 0;
  const auto whole = static_cast<std::int64_t>(std::trunc(v));
  switch (t) {
    case s32: return static_cast<std::int32_t>(static_cast<std::uint32_t>(whole));
    case u32: return static_cast<std::uint32_t>(whole);
    default: return static_cast<std::uint8_t>(whole);
  }
}

enum class Binary { Add, Sub, Mul, Div, Min, Max, Lt, Gt, Eq, Ne };
inline const char* Spelling(Binary op) {
  static const char* const names[] = {"+", "-", "*", "/", "min", "max", "<", ">", "==", "!="};
  return names[static_cast<int>(op)];
}
inline bool IsComparison(Binary op) { return op >= Binary::Lt; }
inline bool IsFunction(Binary op) { return op == Binary::Min || op == Binary::Max; }
inline af::dtype ResultType(Binary op, af::dtype a, af::dtype b) {
  return IsComparison(op) ? b8 : ArithmeticType(a, b);
}

// a op b on values of types ta and tb: the operands converted to the
// operation's type (the result's, or the wider operand's for a
// comparison), the result rounded to its type.
inline double Apply(Binary op, double a, af::dtype ta, double b, af::dtype tb) {
  const af::dtype as = IsComparison(op) ? Promote(ta, tb) : ArithmeticType(ta, tb);
  const double x = Convert(a, as), y = Convert(b, as);
  double r = 0;
  switch (op) {
    case Binary::Add: r = x + y; break;
    case Binary::Sub: r = x - y; break;
    case Binary::Mul: r = x * y; break;
    case Binary::Div: r = IsFloating(as) ? x / y : std::trunc(x / y); break;
    case Binary::Min: r = std::fmin(x, y); break;
    case Binary::Max: r = std::fmax(x, y); break;
    case Binary::Lt: return x < y;
    case Binary::Gt: return x > y;
    case Binary::Eq: return x == y;
    case Binary::Ne: return x != y;
  }
  return Convert(r, as);
}

enum class Reduction { Sum, Product, Min, Max };
inline const char* Name(Reduction r) {
  static const char* const names[] = {"sum", "product", "min", "max"};
  return names[static_cast<int>(r)];
}

// The reduction of values of type t, in t's accumulator type.
inline double Reduce(Reduction r, const std::vector<double>& values, af::dtype t) {
  const af::dtype acc = AccumulatorType(t);
  double v = 0;
  switch (r) {
    case Reduction::Sum: v = 0; break;
    case Reduction::Product: v = 1; break;
    case Reduction::Min:
      v = IsFloating(acc) ? static_cast<double>(INFINITY)
          : acc == u32    ? static_cast<double>(std::numeric_limits<std::uint32_t>::max())
                          : static_cast<double>(std::numeric_limits<std::int32_t>::max());
      break;
    case Reduction::Max:
      v = IsFloating(acc) ? -static_cast<double>(INFINITY)
          : acc == u32    ? 0.0
                          : static_cast<double>(std::numeric_limits<std::int32_t>::min());
      break;
  }
  for (double x : values) {
    x = Convert(x, acc);
    switch (r) {
      case Reduction::Sum: v += x; break;
      case Reduction::Product: v *= x; break;
      case Reduction::Min: v = std::fmin(v, x); break;
      case Reduction::Max: v = std::fmax(v, x); break;
    }
    v = Convert(v, acc);
  }
  return v;
}

inline af::array Reduce(Reduction r, const af::array& a, int dim) {
  switch (r) {
    case Reduction::Sum: return af::sum(a, dim);
    case Reduction::Product: return af::product(a, dim);
    case Reduction::Min: return af::min(a, dim);
    default: return af::max(a, dim);
  }
}

inline af::array Apply(Binary op, const af::array& a, const af::array& b) {
  switch (op) {
    case Binary::Add: return a + b;
    case Binary::Sub: return a - b;
    case Binary::Mul: return a * b;
    case Binary::Div: return a / b;
    case Binary::Min: return af::min(a, b);
    case Binary::Max: return af::max(a, b);
    case Binary::Lt: return a < b;
    case Binary::Gt: return a > b;
    case Binary::Eq: return a == b;
    default: return a != b;
  }
}

// place = value, or place op= value (Add, Sub, Mul, Div) when compound:
// place an array or an index of one, value an array or a scalar.
template <typename Place, typename Value>
void Assign(Place&& place, bool compound, Binary op, const Value& value) {
  if (!compound) {
    place = value;
    return;
  }
  switch (op) {
    case Binary::Add: place += value; break;
    case Binary::Sub: place -= value; break;
    case Binary::Mul: place *= value; break;
    default: place /= value; break;
  }
}

// An array of type t holding the values (each within t's range).
template <typename E>
af::array Typed(const std::vector<double>& values, const af::dim4& dims) {
  std::vector<E> held(values.begin(), values.end());
  return af::array(dims, held.data());
}
inline af::array MakeArray(const std::vector<double>& values, af::dtype t, af::dim4 dims) {
  switch (t) {
    case f32: return Typed<float>(values, dims);
    case f64: return Typed<double>(values, dims);
    case s32: return Typed<int>(values, dims);
    case u32: return Typed<unsigned>(values, dims);
    case b8: return Typed<char>(values, dims);
    default: return Typed<unsigned char>(values, dims);
  }
}
inline af::array MakeArray(const std::vector<double>& values, af::dtype t) {
  return MakeArray(values, t, af::dim4(static_cast<dim_t>(values.size())));
}

// The array's values, each exact in double.
inline std::vector<double> Read(const af::array& a) {
  af::array wide = a.as(f64);
  std::vector<double> values(static_cast<std::size_t>(wide.elements()));
  if (!values.empty()) wide.host(values.data());
  return values;
}

// Equal within the margins of the type's arithmetic: absolute near zero,
// relative 1e-3 for f32 (1e-9 for f64), exact for integers.
inline bool Close(double expected, double actual, af::dtype t) {
  if (std::isnan(expected) || std::isnan(actual)) return std::isnan(expected) && std::isnan(actual);
  if (std::isinf(expected) || std::isinf(actual)) return expected == actual;
  if (!IsFloating(t)) return expected == actual;
  const double relative = t == f32 ? 1e-3 : 1e-9;
  return std::fabs(expected - actual) <= relative * std::fmax(1.0, std::fabs(expected));
}

}  // namespace host_model
