#include "gemm_handoff.hpp"

#include <atomic>
#include <optional>

#include <arraylib/internal/counters.h>

#include "blas.hpp"
#include "runtime.hpp"

namespace af::detail {

namespace {

using Strided = ProductTerm::Strided;

std::atomic<unsigned long long> handoffs{0};

// A Memory leaf read along the reduced dimension (length elements) and over
// the gfor iterations.
std::optional<Strided> LeafOf(const Node& n, const Launch& l) {
  if (!n.isMemory() || n.access.lookupDim >= 0 || n.type != l.outputs[0].type) return std::nullopt;
  if (n.shape[l.reduceDim] != l.reduceLength || n.elements() != l.reduceLength) return std::nullopt;
  Strided s;
  s.mem = n.access.buffer->mem;
  s.offset = n.access.offset;
  s.along = n.elements() > 1 ? n.access.strides[l.reduceDim] : 0;
  s.perIteration = n.batch > 1 ? n.access.batchStride : 0;
  return s;
}

// The launch as a sum of products of two leaves, one value per iteration.
std::optional<ProductTerm> TermOf(const Launch& l) {
  if (l.reduceDim < 0 || l.reduction != Reduction::Sum || l.outputs.size() != 1)
    return std::nullopt;
  const Output& o = l.outputs[0];
  if ((o.type != f32 && o.type != f64) || o.out.lookupDim >= 0 || l.shape.elements() != 1)
    return std::nullopt;
  const Node& root = *o.root;
  if (root.op != Op::Mul || root.type != o.type || !root.a || !root.b) return std::nullopt;
  std::optional<Strided> a = LeafOf(*root.a, l), b = LeafOf(*root.b, l);
  if (!a || !b) return std::nullopt;
  ProductTerm t;
  t.operands[0] = *a;
  t.operands[1] = *b;
  t.out.mem = o.out.buffer->mem;
  t.out.offset = o.out.offset;
  t.out.perIteration = l.batch > 1 ? o.out.batchStride : 0;
  t.length = l.reduceLength;
  t.iterations = l.batch;
  t.type = o.type;
  return t;
}

bool SameButOffset(const Strided& a, const Strided& b) {
  return a.mem == b.mem && a.along == b.along && a.perIteration == b.perIteration;
}

bool SameButOffsets(const ProductTerm& a, const ProductTerm& b) {
  return SameButOffset(a.operands[0], b.operands[0]) &&
         SameButOffset(a.operands[1], b.operands[1]) && SameButOffset(a.out, b.out) &&
         a.length == b.length && a.iterations == b.iterations && a.type == b.type;
}

// A rows x cols matrix whose element (r, c) is at offset + r * rowStep + c *
// colStep, as a column-major CLBlast operand: stored as it is (rows one
// element apart) or transposed (columns one element apart), its leading
// dimension covering the other extent. The step of an extent of 1 is free.
std::optional<GemmMatrix> Fit(cl_mem mem, dim_t offset, dim_t rows, dim_t cols, dim_t rowStep,
                              dim_t colStep) {
  if (rows == 1) rowStep = 1;
  if (cols == 1) colStep = rowStep == 1 ? rows : 1;
  if (offset < 0) return std::nullopt;
  auto at = static_cast<std::size_t>(offset);
  if (rowStep == 1 && colStep >= rows)
    return GemmMatrix{mem, at, static_cast<std::size_t>(colStep), false};
  if (colStep == 1 && rowStep >= cols)
    return GemmMatrix{mem, at, static_cast<std::size_t>(rowStep), true};
  return std::nullopt;
}

}  // namespace

struct ProductRun::Call {
  std::size_t m = 0, n = 0, k = 0;
  GemmMatrix a, b, c;
};

void ProductRun::Start(const Launch& launch) {
  std::optional<ProductTerm> t = TermOf(launch);
  product_ = t.has_value();
  rows_ = 1;
  if (t) first_ = *t;
}

bool ProductRun::Extend(const Launch& launch) {
  ++rows_;
  if (!product_) return false;
  std::optional<ProductTerm> t = TermOf(launch);
  product_ = t && SameButOffsets(first_, *t);
  if (!product_) return false;
  const dim_t u = static_cast<dim_t>(rows_ - 1);
  dim_t steps[2] = {t->operands[0].offset - first_.operands[0].offset,
                    t->operands[1].offset - first_.operands[1].offset};
  dim_t outStep = t->out.offset - first_.out.offset;
  if (rows_ == 2) {
    // Exactly one operand moves, and it does not vary with the iterations.
    moving_ = steps[0] != 0 ? 0 : 1;
    movingStep_ = steps[moving_];
    outStep_ = outStep;
    product_ =
        steps[1 - moving_] == 0 && movingStep_ != 0 && first_.operands[moving_].perIteration == 0;
  } else {
    product_ =
        steps[moving_] == u * movingStep_ && steps[1 - moving_] == 0 && outStep == u * outStep_;
  }
  product_ = product_ && Plan(rows_, nullptr);
  return product_;
}

// C (rows x iterations) = P (rows x length) Q (length x iterations), or its
// transpose when that is how C lies in memory. Passes that step backwards
// are the same product read from the last pass.
bool ProductRun::Plan(std::size_t rows, Call* call) const {
  const Strided& p = first_.operands[moving_];
  const Strided& q = first_.operands[1 - moving_];
  const dim_t m = static_cast<dim_t>(rows), n = first_.iterations, k = first_.length;
  dim_t pStep = movingStep_, cStep = outStep_, pOffset = p.offset, cOffset = first_.out.offset;
  if (cStep < 0) {
    pOffset += (m - 1) * pStep, cOffset += (m - 1) * cStep;
    pStep = -pStep, cStep = -cStep;
  }
  Call plan;
  std::optional<GemmMatrix> c = Fit(first_.out.mem, cOffset, m, n, cStep, first_.out.perIteration);
  std::optional<GemmMatrix> a, b;
  if (c && !c->transposed) {
    plan.m = static_cast<std::size_t>(m), plan.n = static_cast<std::size_t>(n);
    a = Fit(p.mem, pOffset, m, k, pStep, p.along);
    b = Fit(q.mem, q.offset, k, n, q.along, q.perIteration);
  } else {
    c = Fit(first_.out.mem, cOffset, n, m, first_.out.perIteration, cStep);
    if (!c || c->transposed) return false;
    plan.m = static_cast<std::size_t>(n), plan.n = static_cast<std::size_t>(m);
    a = Fit(q.mem, q.offset, n, k, q.perIteration, q.along);
    b = Fit(p.mem, pOffset, k, m, p.along, pStep);
  }
  if (!a || !b) return false;
  if (call) {
    plan.k = static_cast<std::size_t>(k);
    plan.a = *a, plan.b = *b, plan.c = *c;
    *call = plan;
  }
  return true;
}

bool ProductRun::RunGemm(const Launch& first) const {
  Call call;
  if (!product_ || rows_ < 2 || !Plan(rows_, &call)) return false;
  const Node& root = *first.outputs[0].root;
  CheckOnActiveDevice(*root.a->access.buffer);
  CheckOnActiveDevice(*root.b->access.buffer);
  CheckOnActiveDevice(*first.outputs[0].out.buffer);
  if (Gemm(first_.type, call.m, call.n, call.k, call.a, call.b, call.c) != 0) return false;
  ++handoffs;
  return true;
}

}  // namespace af::detail

unsigned long long arraylib::internal::GemmHandoffCount() { return af::detail::handoffs.load(); }
