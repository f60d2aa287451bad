// af::matmul: operands in dense memory, one CLBlast product (gemm.cpp).
#include <af/functions.h>

#include <string>

#include "array_nodes.hpp"
#include "blas.hpp"
#include "deferred.hpp"
#include "evaluator.hpp"
#include "runtime.hpp"

namespace af {

using namespace detail;

namespace {

// A column-major operand in memory: buffer, offset and leading dimension.
struct Matrix {
  NodePtr node;
  dim_t rows, cols, ld;
};

// Brings an operand into memory in the product's type. A replayed node is settled first, so that
// the batch and shape checks look at a real one.
Matrix Operand(const array& a, dtype type) {
  if (!Settled(a)) Fail("Empty array");
  if (NodeOf(a)->batch > 1) Fail("matmul of gfor-dependent values is not supported");
  if (a.dims(2) != 1 || a.dims(3) != 1) Fail("matmul of arrays with more than two dimensions");
  NodePtr node = NodeOf(a);
  if (node->type != type) node = UnaryNode(Op::Cast, Fusable(a), type);
  node = Evaluate(node);
  // A view is used in place if its rows are adjacent and its columns do not overlap: a 3 x 4 block
  // of a 10-row array has strides 1 and 10 and passes, while one taking every second row has
  // stride 2 and is copied.
  bool columnMajor = node->access.lookupDim < 0 &&
                     (node->shape[0] == 1 || node->access.strides[0] == 1) &&
                     node->access.strides[1] >= node->shape[0];
  // The vector overload writes a new dense buffer even for a Memory node, which the single-node
  // overload would hand back unchanged.
  if (!columnMajor) node = Evaluate(std::vector<NodePtr>{node})[0];
  // With one column the column stride is never stepped over, so the row count serves; an empty
  // operand still gets at least 1.
  dim_t ld = node->shape[1] > 1 ? node->access.strides[1] : node->shape[0];
  return {node, node->shape[0], node->shape[1], ld < 1 ? 1 : ld};
}

void CheckedGemm(bool transL, bool transR, const Matrix& l, const Matrix& r, dim_t m, dim_t n,
                 dim_t k, const NodePtr& out, dtype type) {
  for (const NodePtr* operand : {&l.node, &r.node, &out})
    CheckOnActiveDevice(*(*operand)->access.buffer);
  RunWaitingWork();  // an operand may be a sum still waiting to be batched
  auto operand = [](const Matrix& x, bool transposed) {
    return GemmMatrix{x.node->access.buffer->mem, static_cast<std::size_t>(x.node->access.offset),
                      static_cast<std::size_t>(x.ld), transposed};
  };
  GemmMatrix c{out->access.buffer->mem, 0, static_cast<std::size_t>(m), false};
  int status = Gemm(type, static_cast<std::size_t>(m), static_cast<std::size_t>(n),
                    static_cast<std::size_t>(k), operand(l, transL), operand(r, transR), c);
  if (status != 0) Fail("CLBlast Gemm failed with status " + std::to_string(status));
}

}  // namespace

array matmul(const array& lhs, const array& rhs, matProp optLhs, matProp optRhs) {
  dtype type = lhs.type() == f64 || rhs.type() == f64 ? f64 : f32;
  Matrix l = Operand(lhs, type), r = Operand(rhs, type);
  bool transL = optLhs != AF_MAT_NONE, transR = optRhs != AF_MAT_NONE;
  // Sizes as they are after transposing: a 2 x 3 left operand, transposed, gives m = 3 and kl = 2.
  dim_t m = transL ? l.cols : l.rows, kl = transL ? l.rows : l.cols;
  dim_t kr = transR ? r.cols : r.rows, n = transR ? r.rows : r.cols;
  if (kl != kr)
    Fail("Incompatible dimensions for matmul: [" + std::to_string(m) + "," + std::to_string(kl) +
         "] times [" + std::to_string(kr) + "," + std::to_string(n) + "]");
  NodePtr out = MemoryNode(AllocateBuffer(static_cast<std::size_t>(m * n) * TypeSize(type)),
                           dim4(m, n), type);
  if (m * n == 0) return AsArray(out);
  // An empty inner dimension sums nothing: 3 x 0 times 0 x 2 is a 3 x 2 matrix of zeros, filled
  // without calling CLBlast.
  if (kl == 0) return AsArray(Evaluate(ScalarNode(0, dim4(m, n), type)));
  CheckedGemm(transL, transR, l, r, m, n, kl, out, type);
  return AsArray(out);
}

}  // namespace af
