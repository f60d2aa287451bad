#pragma once
// The element-wise operations and the reductions, one row each. The Op enum,
// the arity predicates, the result types and the kernel writer's spelling
// all come from these rows, so that they cannot disagree by position.
#include <af/defines.h>

#include <cstddef>
#include <cstdint>

namespace af::detail {

// How an operation's element type follows from its operands'.
enum class ResultRule : std::uint8_t {
  Arithmetic,  // the wider operand; booleans and bytes give f32
  Boolean,     // b8
  Floating,    // f64 if an operand is f64, else f32
  Given,       // chosen by the caller (casts, negation)
};

// What the writer substitutes for $a and $b in a spelling.
enum class OperandRule : std::uint8_t {
  AsResult,  // the operands converted to the result type
  Promoted,  // both converted to the wider operand type (comparisons)
  AsIs,      // the operand's own value
};

// name, arity, OpenCL spelling ($a, $b: the operands, $T: the result type), result, operands.
// A boolean result is written as (spelling) ? 1 : 0.
#define ARRAYLIB_ELEMENTWISE_OPERATIONS(X)       \
  X(Add, 2, "$a + $b", Arithmetic, AsResult)     \
  X(Sub, 2, "$a - $b", Arithmetic, AsResult)     \
  X(Mul, 2, "$a * $b", Arithmetic, AsResult)     \
  X(Div, 2, "$a / $b", Arithmetic, AsResult)     \
  X(Eq, 2, "$a == $b", Boolean, Promoted)        \
  X(Ne, 2, "$a != $b", Boolean, Promoted)        \
  X(Lt, 2, "$a < $b", Boolean, Promoted)         \
  X(Le, 2, "$a <= $b", Boolean, Promoted)        \
  X(Gt, 2, "$a > $b", Boolean, Promoted)         \
  X(Ge, 2, "$a >= $b", Boolean, Promoted)        \
  X(And, 2, "$a && $b", Boolean, Promoted)       \
  X(Or, 2, "$a || $b", Boolean, Promoted)        \
  X(Not, 1, "$a == 0", Boolean, AsIs)            \
  X(Neg, 1, "-$a", Given, AsIs)                  \
  X(Cast, 1, "($T)$a", Given, AsIs)              \
  X(Sqrt, 1, "sqrt($a)", Floating, AsResult)     \
  X(Abs, 1, "fabs($a)", Floating, AsResult)      \
  X(Exp, 1, "exp($a)", Floating, AsResult)       \
  X(Log, 1, "log($a)", Floating, AsResult)       \
  X(Sin, 1, "sin($a)", Floating, AsResult)       \
  X(Cos, 1, "cos($a)", Floating, AsResult)       \
  X(Pow, 2, "pow($a, $b)", Floating, AsResult)   \
  X(Min, 2, "min($a, $b)", Arithmetic, AsResult) \
  X(Max, 2, "max($a, $b)", Arithmetic, AsResult)

// Leaves and pending reductions first: they are not element-wise operations.
enum class Op : std::uint8_t {
  Memory,
  Scalar,
  Iota,
  Reduce,  // a pending reduction: evaluated as a root only (into a view or a buffer)
#define ARRAYLIB_ENUM(name, arity, spelling, result, operands) name,
  ARRAYLIB_ELEMENTWISE_OPERATIONS(ARRAYLIB_ENUM)
#undef ARRAYLIB_ENUM
};

struct Operation {
  const char* name;
  const char* spelling;
  int arity;  // 0: a leaf or a reduction
  ResultRule result;
  OperandRule operands;
};

inline constexpr Operation kOperations[] = {{"memory", "", 0, ResultRule::Given, OperandRule::AsIs},
                                            {"scalar", "", 0, ResultRule::Given, OperandRule::AsIs},
                                            {"iota", "", 0, ResultRule::Given, OperandRule::AsIs},
                                            {"reduce", "", 0, ResultRule::Given, OperandRule::AsIs},
#define ARRAYLIB_ROW(name, arity, spelling, result, operands) \
  {#name, spelling, arity, ResultRule::result, OperandRule::operands},
                                            ARRAYLIB_ELEMENTWISE_OPERATIONS(ARRAYLIB_ROW)
#undef ARRAYLIB_ROW
};
inline constexpr std::size_t kOperationCount = sizeof kOperations / sizeof kOperations[0];
// NOLINTNEXTLINE(bugprone-macro-parentheses): a term of the sum it is expanded into
#define ARRAYLIB_COUNT(...) +1
static_assert(kOperationCount == 4 + (0 ARRAYLIB_ELEMENTWISE_OPERATIONS(ARRAYLIB_COUNT)),
              "one row per operation, in the enum's order");

constexpr const Operation& OperationOf(Op op) { return kOperations[static_cast<std::size_t>(op)]; }
constexpr bool IsUnary(Op op) { return OperationOf(op).arity == 1; }
constexpr bool IsBinary(Op op) { return OperationOf(op).arity == 2; }
constexpr bool IsComparison(Op op) {
  return IsBinary(op) && OperationOf(op).result == ResultRule::Boolean;
}
static_assert(IsBinary(Op::Add) && IsUnary(Op::Not) && !IsUnary(Op::Reduce) &&
              IsComparison(Op::Or));

// A reduction: the accumulator starts at the identity (by element type) and
// takes each value with combine ($acc: the accumulator, $v: the value).
#define ARRAYLIB_REDUCTIONS(X)                                                 \
  X(Sum, "sum", "0", "0", "0", "$acc += $v")                                   \
  X(Product, "product", "1", "1", "1", "$acc *= $v")                           \
  X(Minimum, "min", "INFINITY", "INT_MAX", "UINT_MAX", "$acc = min($acc, $v)") \
  X(Maximum, "max", "-INFINITY", "INT_MIN", "0", "$acc = max($acc, $v)")

enum class Reduction : std::uint8_t {
#define ARRAYLIB_ENUM(name, api, floating, integer, unsigned_, combine) name,
  ARRAYLIB_REDUCTIONS(ARRAYLIB_ENUM)
#undef ARRAYLIB_ENUM
};

struct ReductionRow {
  const char* name;         // the API function
  const char* identity[3];  // floating, signed, unsigned accumulators
  const char* combine;
};

inline constexpr ReductionRow kReductions[] = {
#define ARRAYLIB_ROW(name, api, floating, integer, unsigned_, combine) \
  {api, {floating, integer, unsigned_}, combine},
    ARRAYLIB_REDUCTIONS(ARRAYLIB_ROW)
#undef ARRAYLIB_ROW
};
static_assert(sizeof kReductions / sizeof kReductions[0] == (0 ARRAYLIB_REDUCTIONS(ARRAYLIB_COUNT)),
              "one row per reduction");
#undef ARRAYLIB_COUNT

constexpr const ReductionRow& RowOf(Reduction r) {
  return kReductions[static_cast<std::size_t>(r)];
}
// The accumulator's start for an accumulator of the type.
const char* IdentityOf(Reduction r, dtype accumulator);
// The accumulator type of a reduction over values of the type.
dtype AccumulatorType(dtype values);

}  // namespace af::detail
