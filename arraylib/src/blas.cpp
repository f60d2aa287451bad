// Matrix products through CLBlast on the library's queue.
#include <af/functions.h>

#include <clblast.h>

#include <string>

#include "array_nodes.hpp"
#include "evaluator.hpp"
#include "runtime.hpp"
#include "schedule.hpp"

namespace af {

using namespace detail;

namespace {

// A column-major operand in memory: buffer, offset and leading dimension.
struct Matrix {
  NodePtr node;
  dim_t rows, cols, ld;
};

Matrix Operand(const array& a, dtype type) {
  if (!NodeOf(a)) Fail("Empty array");
  if (NodeOf(a)->batch > 1) Fail("matmul of gfor-dependent values is not supported");
  if (a.dims(2) != 1 || a.dims(3) != 1) Fail("matmul of arrays with more than two dimensions");
  NodePtr node = NodeOf(a);
  if (node->type != type) node = UnaryNode(Op::Cast, Fusable(a), type);
  node = Evaluate(node);
  bool columnMajor = node->access.lookupDim < 0 &&
                     (node->shape[0] == 1 || node->access.strides[0] == 1) &&
                     node->access.strides[1] >= node->shape[0];
  if (!columnMajor) node = Evaluate(std::vector<NodePtr>{node})[0];
  dim_t ld = node->shape[1] > 1 ? node->access.strides[1] : node->shape[0];
  return {node, node->shape[0], node->shape[1], ld < 1 ? 1 : ld};
}

template <typename T>
void Gemm(bool transL, bool transR, const Matrix& l, const Matrix& r, dim_t m, dim_t n, dim_t k,
          const NodePtr& out) {
  for (const NodePtr* operand : {&l.node, &r.node, &out})
    CheckOnActiveDevice(*(*operand)->access.buffer);
  RunWaitingWork();  // an operand may be a sum still waiting to be batched
  cl_command_queue queue = Queue();
  EngineLock lock(EngineMutex());
  clblast::StatusCode status = clblast::Gemm<T>(
      clblast::Layout::kColMajor, transL ? clblast::Transpose::kYes : clblast::Transpose::kNo,
      transR ? clblast::Transpose::kYes : clblast::Transpose::kNo, m, n, k, T(1),
      l.node->access.buffer->mem, l.node->access.offset, l.ld, r.node->access.buffer->mem,
      r.node->access.offset, r.ld, T(0), out->access.buffer->mem, 0, m, &queue, nullptr);
  if (status != clblast::StatusCode::kSuccess)
    Fail("CLBlast Gemm failed with status " + std::to_string(static_cast<int>(status)));
}

}  // namespace

array matmul(const array& lhs, const array& rhs, matProp optLhs, matProp optRhs) {
  dtype type = lhs.type() == f64 || rhs.type() == f64 ? f64 : f32;
  Matrix l = Operand(lhs, type), r = Operand(rhs, type);
  bool transL = optLhs != AF_MAT_NONE, transR = optRhs != AF_MAT_NONE;
  dim_t m = transL ? l.cols : l.rows, kl = transL ? l.rows : l.cols;
  dim_t kr = transR ? r.cols : r.rows, n = transR ? r.rows : r.cols;
  if (kl != kr)
    Fail("Incompatible dimensions for matmul: [" + std::to_string(m) + "," + std::to_string(kl) +
         "] times [" + std::to_string(kr) + "," + std::to_string(n) + "]");
  NodePtr out = MemoryNode(AllocateBuffer(static_cast<std::size_t>(m * n) * TypeSize(type)),
                           dim4(m, n), type);
  if (m * n == 0) return AsArray(out);
  if (kl == 0) return AsArray(Evaluate(ScalarNode(0, dim4(m, n), type)));
  if (type == f64)
    Gemm<double>(transL, transR, l, r, m, n, kl, out);
  else
    Gemm<float>(transL, transR, l, r, m, n, kl, out);
  return AsArray(out);
}

}  // namespace af
