#pragma once
// The timed part of gforMatMul, shared with the tests that run it at small sizes.
#include <arrayfire.h>

// C = B . A for kOrder x kOrder matrices, as a gfor loop over the columns i of
// C: each host pass j fills row j, C(j, i) = sum over k of A(k, i) B(j, k).
// A is replaced by its transpose.
template <int kOrder>
void GforMatMul(af::array& A, const af::array& B, af::array& C) {
  A = A.T();
  gfor(af::seq i, kOrder) {
    for (int j = 0; j < kOrder; j++) {
      af::array b = B(af::seq(j, j), af::span);
      af::array a = A(i, af::span);
      af::array s = af::sum(a * b, -1);
      C(af::seq(j, j), i) = s;
    }
  }
}
