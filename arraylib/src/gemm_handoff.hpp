#pragma once
// Deferred sums that together form a matrix product: pass u writes
// C(u, it) = sum over k of P(u, k) Q(k, it), P's rows one after another at a
// fixed step and Q the same in every pass (indexed by the gfor variable).
// Such a run is handed to CLBlast as one GEMM instead of row reductions.
#include <cstddef>

#include "jit.hpp"

namespace af::detail {

// One reduction as a sum of products of two strided operands.
struct ProductTerm {
  struct Strided {
    cl_mem mem = nullptr;
    dim_t offset = 0, along = 0, perIteration = 0;  // steps along k and the gfor iterations
  };
  Strided operands[2], out;
  dim_t length = 0, iterations = 1;
  dtype type = f32;
};

// A run of reductions of one structure, launch by launch, while they form
// one matrix product whose elements are all apart.
class ProductRun {
 public:
  // Starts a run with the launch.
  void Start(const Launch& launch);
  // Appends the launch; false (and the run is no product any more) when it
  // does not continue the product.
  bool Extend(const Launch& launch);
  bool IsProduct() const { return product_; }
  // Runs the whole run as one GEMM on the active device; false, with
  // nothing run, when it is not one or CLBlast refuses it.
  bool RunGemm(const Launch& first) const;

 private:
  struct Call;
  bool Plan(std::size_t rows, Call* call) const;

  bool product_ = false;
  std::size_t rows_ = 0;
  int moving_ = 0;  // the operand whose offset steps from pass to pass
  ProductTerm first_;
  dim_t movingStep_ = 0, outStep_ = 0;
};

}  // namespace af::detail
