#pragma once
// The element-wise operations and the reductions, one row each. The Op enum,
// the result types and the kernel writer's spelling all come from these
// rows, so that they cannot disagree by position.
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

// name, OpenCL spelling ($a, $b: the operands, $T: the result type), result, operands.
// A boolean result is written as (spelling) ? 1 : 0.
#define ARRAYLIB_ELEMENTWISE_OPERATIONS(X)    \
  X(Add, "$a + $b", Arithmetic, AsResult)     \
  X(Sub, "$a - $b", Arithmetic, AsResult)     \
  X(Mul, "$a * $b", Arithmetic, AsResult)     \
  X(Div, "$a / $b", Arithmetic, AsResult)     \
  X(Eq, "$a == $b", Boolean, Promoted)        \
  X(Ne, "$a != $b", Boolean, Promoted)        \
  X(Lt, "$a < $b", Boolean, Promoted)         \
  X(Le, "$a <= $b", Boolean, Promoted)        \
  X(Gt, "$a > $b", Boolean, Promoted)         \
  X(Ge, "$a >= $b", Boolean, Promoted)        \
  X(And, "$a && $b", Boolean, Promoted)       \
  X(Or, "$a || $b", Boolean, Promoted)        \
  X(Not, "$a == 0", Boolean, AsIs)            \
  X(Neg, "-$a", Given, AsIs)                  \
  X(Cast, "($T)$a", Given, AsIs)              \
  X(Sqrt, "sqrt($a)", Floating, AsResult)     \
  X(Abs, "fabs($a)", Floating, AsResult)      \
  X(Exp, "exp($a)", Floating, AsResult)       \
  X(Log, "log($a)", Floating, AsResult)       \
  X(Sin, "sin($a)", Floating, AsResult)       \
  X(Cos, "cos($a)", Floating, AsResult)       \
  X(Pow, "pow($a, $b)", Floating, AsResult)   \
  X(Min, "min($a, $b)", Arithmetic, AsResult) \
  X(Max, "max($a, $b)", Arithmetic, AsResult)

// Leaves and pending reductions first: they are not element-wise operations.
enum class Op : std::uint8_t {
  Memory,
  Scalar,
  Iota,
  Reduce,    // a pending reduction: evaluated as a root only (into a view or a buffer)
  Replayed,  // an operation of a replayed step, its value kept by the trace (replay.hpp)
#define ARRAYLIB_ENUM(name, spelling, result, operands) name,
  ARRAYLIB_ELEMENTWISE_OPERATIONS(ARRAYLIB_ENUM)
#undef ARRAYLIB_ENUM
};

struct Operation {
  const char* name;
  const char* spelling;
  ResultRule result;
  OperandRule operands;
};

inline constexpr Operation kOperations[] = {{"memory", "", ResultRule::Given, OperandRule::AsIs},
                                            {"scalar", "", ResultRule::Given, OperandRule::AsIs},
                                            {"iota", "", ResultRule::Given, OperandRule::AsIs},
                                            {"reduce", "", ResultRule::Given, OperandRule::AsIs},
                                            {"replayed", "", ResultRule::Given, OperandRule::AsIs},
#define ARRAYLIB_ROW(name, spelling, result, operands) \
  {#name, spelling, ResultRule::result, OperandRule::operands},
                                            ARRAYLIB_ELEMENTWISE_OPERATIONS(ARRAYLIB_ROW)
#undef ARRAYLIB_ROW
};
inline constexpr std::size_t kOperationCount = sizeof kOperations / sizeof kOperations[0];
// NOLINTNEXTLINE(bugprone-macro-parentheses): a term of the sum it is expanded into
#define ARRAYLIB_COUNT(...) +1
static_assert(kOperationCount == 5 + (0 ARRAYLIB_ELEMENTWISE_OPERATIONS(ARRAYLIB_COUNT)),
              "one row per operation, in the enum's order");

constexpr const Operation& OperationOf(Op op) { return kOperations[static_cast<std::size_t>(op)]; }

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
