// Creation, element-wise functions, sums and transposes.
#include <af/functions.h>

#include <string>

#include "array_nodes.hpp"
#include "evaluator.hpp"
#include "runtime.hpp"
#include "view.hpp"

namespace af {

using namespace detail;

array constant(double value, const dim4& dims, dtype type) {
  return array(ScalarNode(value, dims, type));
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
  if (!a.node()) Fail("Empty array");
  dtype type = a.type() == f64 ? f64 : f32;
  NodePtr node = UnaryNode(op, Fusable(a), type);
  return array(node->height > HeightLimit() ? Evaluate(node) : node);
}

}  // namespace

array sqrt(const array& a) { return Unary(Op::Sqrt, a); }
array abs(const array& a) { return Unary(Op::Abs, a); }
array exp(const array& a) { return Unary(Op::Exp, a); }
array log(const array& a) { return Unary(Op::Log, a); }
array sin(const array& a) { return Unary(Op::Sin, a); }
array cos(const array& a) { return Unary(Op::Cos, a); }

array sum(const array& a, int dim) {
  if (!a.node()) Fail("Empty array");
  const dim4& shape = a.node()->shape;
  if (dim < -1 || dim > 3) Fail("Invalid dimension " + std::to_string(dim) + " for sum");
  if (dim == -1) {
    dim = 0;
    while (dim < 3 && shape[dim] == 1) ++dim;
    if (shape[dim] == 1) dim = 0;
  }
  return array(ReduceNode(Fusable(a), dim));
}

template <typename T>
T sum(const array& a) {
  array flat = a.elements() == a.dims(0) ? a : a(span);
  return sum(flat, 0).as(f64).scalar<double>();
}
template float sum<float>(const array&);
template double sum<double>(const array&);
template int sum<int>(const array&);

array transpose(const array& a, bool) {
  if (!a.node()) Fail("Empty array");
  if (a.node()->shape[2] != 1 || a.node()->shape[3] != 1)
    Fail("Transpose of an array with more than two dimensions");
  a.eval();
  const NodePtr& m = a.node();
  View view;
  view.access = m->access;
  view.shape = dim4(m->shape[1], m->shape[0]);
  view.batch = m->batch;
  view.access.strides[0] = m->access.strides[1];
  view.access.strides[1] = m->access.strides[0];
  if (view.access.lookupDim >= 0) view.access.lookupDim = 1 - view.access.lookupDim;
  return array(Evaluate(std::vector<NodePtr>{ViewNode(view, m->type)})[0]);
}

}  // namespace af
