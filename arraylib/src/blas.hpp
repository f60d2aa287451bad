#pragma once
// CLBlast's matrix product on the active device's queue, for the library's
// own callers (matmul and the hand-off of deferred sums).
#include <CL/cl.h>
#include <af/defines.h>

#include <cstddef>

namespace af::detail {

// A column-major operand of CLBlast: its buffer, offset and leading
// dimension in elements, stored transposed or not.
struct GemmMatrix {
  cl_mem mem = nullptr;
  std::size_t offset = 0, ld = 1;
  bool transposed = false;
};

// C (m x n, never transposed) = A (m x k) times B (k x n), in f32 or f64.
// Returns CLBlast's status: 0 is success.
int Gemm(dtype type, std::size_t m, std::size_t n, std::size_t k, const GemmMatrix& a,
         const GemmMatrix& b, const GemmMatrix& c);

}  // namespace af::detail
