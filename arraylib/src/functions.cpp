// Creation, element-wise functions, reductions and transposes.
#include <af/functions.h>

#include <string>

#include "array_nodes.hpp"
#include "evaluator.hpp"
#include "runtime.hpp"

namespace af {

using namespace detail;

// The shorter overloads forward here, so this is the one place where a constant meets an active
// trace. A null from the replay is no error: the ordinary node is built instead.
array constant(double value, const dim4& dims, dtype type) {
  if (Trace* trace = ActiveTrace())
    if (NodePtr n = ReplayConstant(*trace, value, dims, type)) return AsArray(std::move(n));
  // No buffer is filled: the node holds the value, and a kernel that reads it gets it as a
  // parameter.
  return AsArray(ScalarNode(value, dims, type));
}
array constant(double value, dim_t d0, dtype type) { return constant(value, dim4(d0), type); }
array constant(double value, dim_t d0, dim_t d1, dtype type) {
  return constant(value, dim4(d0, d1), type);
}
array constant(double value, dim_t d0, dim_t d1, dim_t d2, dtype type) {
  return constant(value, dim4(d0, d1, d2), type);
}

namespace {

array Unary(Op op, const array& a) {
  // ResultType takes two operand types, so the single operand stands for both.
  const dtype type = ResultType(op, a.type(), a.type());
  if (NodePtr n = ReplayedUnary(op, a, type)) return AsArray(std::move(n));
  return Wrap(UnaryNode(op, Fusable(a), type));
}

// An operand of an operation with a floating result: integers become f32
// first, so that a scalar beside them keeps its fraction.
array FloatingOperand(Op op, const array& a) {
  bool floating = a.type() == f32 || a.type() == f64;
  // Anything but f32 and f64 counts as an integer here, b8 included. Operations with another
  // result rule get their operand unchanged.
  return OperationOf(op).result == ResultRule::Floating && !floating ? a.as(f32) : a;
}

array Elementwise(Op op, const array& a, const array& b) {
  return Binary(op, FloatingOperand(op, a), FloatingOperand(op, b), true, true);
}
array Elementwise(Op op, const array& a, double b) {
  return Binary(op, FloatingOperand(op, a), b, false, true);
}
array Elementwise(Op op, double a, const array& b) {
  // The array goes first here too, so the flag after the scalar is all that tells pow(2.0, x) from
  // pow(x, 2.0): true when the scalar is the left operand.
  return Binary(op, FloatingOperand(op, b), a, true, true);
}

// The dimension a reduction runs along: -1 is the first whose length is not 1.
int ReducedDimension(const array& a, int dim, Reduction reduction) {
  if (!NodeOf(a)) Fail("Empty array");
  const dim4& shape = NodeOf(a)->shape;
  if (dim < -1 || dim > 3)
    Fail("Invalid dimension " + std::to_string(dim) + " for " + RowOf(reduction).name);
  if (dim == -1) {
    // The search stops at dimension 3 at the latest. Shape (1, 1, 5, 1) gives 2; shape (1, 1, 1,
    // 1) ends at 3 with length 1 and falls back to 0. A dimension given explicitly is kept even if
    // its length is 1.
    dim = 0;
    while (dim < 3 && shape[dim] == 1) ++dim;
    if (shape[dim] == 1) dim = 0;
  }
  return dim;
}

array Reduce(const array& a, int dim, Reduction reduction) {
  // Resolved before either path, so that the replay and the new node get a dimension from 0 to 3,
  // never -1.
  dim = ReducedDimension(a, dim, reduction);
  if (Trace* trace = ActiveTrace())
    if (const NodePtr& node = NodeOf(a))
      if (NodePtr n = ReplayReduction(*trace, *node, dim, reduction)) return AsArray(std::move(n));
  return AsArray(ReduceNode(Fusable(a), dim, reduction));
}

// The reduction of every element, on the host.
double ReduceAll(const array& a, Reduction reduction) {
  // A reduction covers one dimension, so everything must lie along the first. Shape (4, 1) already
  // does; shape (1, 5) has 5 elements but dims(0) of 1 and is flattened.
  array flat = a.elements() == a.dims(0) ? a : a(span);
  // The conversion follows the reduction, so it does not change the type in which the values are
  // accumulated.
  return Reduce(flat, 0, reduction).as(f64).scalar<double>();
}

}  // namespace

array sqrt(const array& a) { return Unary(Op::Sqrt, a); }
array abs(const array& a) { return Unary(Op::Abs, a); }
array exp(const array& a) { return Unary(Op::Exp, a); }
array log(const array& a) { return Unary(Op::Log, a); }
array sin(const array& a) { return Unary(Op::Sin, a); }
array cos(const array& a) { return Unary(Op::Cos, a); }

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are a function name and a type
#define AF_DEFINE_ELEMENTWISE(function, op)                                        \
  array function(const array& a, const array& b) { return Elementwise(op, a, b); } \
  array function(const array& a, double b) { return Elementwise(op, a, b); }       \
  array function(double a, const array& b) { return Elementwise(op, a, b); }
// min and max also get a reduction overload taking an int dimension below. By overload resolution
// min(a, 2) reduces along dimension 2, while min(a, 2.0) compares each element with 2.
AF_DEFINE_ELEMENTWISE(pow, Op::Pow)
AF_DEFINE_ELEMENTWISE(min, Op::Min)
AF_DEFINE_ELEMENTWISE(max, Op::Max)
#undef AF_DEFINE_ELEMENTWISE

#define AF_DEFINE_REDUCTION(function, reduction)                                \
  array function(const array& a, int dim) { return Reduce(a, dim, reduction); } \
  template <typename T>                                                         \
  T function(const array& a) {                                                  \
    return static_cast<T>(ReduceAll(a, reduction));                             \
  }                                                                             \
  template float function<float>(const array&);                                 \
  template double function<double>(const array&);                               \
  template int function<int>(const array&);
AF_DEFINE_REDUCTION(sum, Reduction::Sum)
AF_DEFINE_REDUCTION(product, Reduction::Product)
AF_DEFINE_REDUCTION(min, Reduction::Minimum)
AF_DEFINE_REDUCTION(max, Reduction::Maximum)
#undef AF_DEFINE_REDUCTION
// NOLINTEND(bugprone-macro-parentheses)

array transpose(const array& a, bool) {
  if (!NodeOf(a)) Fail("Empty array");
  if (NodeOf(a)->shape[2] != 1 || NodeOf(a)->shape[3] != 1)
    Fail("Transpose of an array with more than two dimensions");
  // The view below copies the node's access, which describes a buffer only once the array is in
  // memory.
  a.eval();
  const NodePtr& m = NodeOf(a);
  // A new node, because the array still reads its own with the old shape and strides.
  NodePtr node = NewNode();
  Node& view = *node;
  view.op = Op::Memory;
  view.type = m->type;
  view.access = m->access;
  view.shape = dim4(m->shape[1], m->shape[0]);
  view.batch = m->batch;
  // Swapping the strides along with the shape transposes without moving data. A dense 2 x 3 array
  // has strides 1 and 2; its 3 x 2 view has 2 and 1, so view element (2, 1) is at 2 * 2 + 1 * 1 =
  // 5, where the source keeps (1, 2).
  view.access.strides[0] = m->access.strides[1];
  view.access.strides[1] = m->access.strides[0];
  if (view.access.lookupDim >= 0) view.access.lookupDim = 1 - view.access.lookupDim;
  // Evaluating the view copies it into a dense buffer, so the result does not share the source's
  // memory.
  return AsArray(Evaluate(std::vector<NodePtr>{node})[0]);
}

}  // namespace af
