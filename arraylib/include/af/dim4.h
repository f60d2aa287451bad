/*
 * Derives element count and rank from the four stored lengths on each call, so writes through
 * operator[] leave nothing stale.
 */
#pragma once
// The extents of an array: up to four dimensions, unused ones 1.
#include <af/defines.h>

namespace af {

class dim4 {
 public:
  dim_t dims[4];

  // With no arguments the shape is empty, as d0 is 0.
  dim4(dim_t d0 = 0, dim_t d1 = 1, dim_t d2 = 1, dim_t d3 = 1) : dims{d0, d1, d2, d3} {}

  dim_t elements() const { return dims[0] * dims[1] * dims[2] * dims[3]; }
  dim_t ndims() const {
    if (elements() == 0) return 0;
    // Searching from the last dimension counts inner lengths of 1: {5, 1, 3, 1} gives 3.
    for (int d = 3; d > 0; --d)
      if (dims[d] != 1) return d + 1;
    return 1;
  }
  dim_t& operator[](unsigned d) { return dims[d]; }
  const dim_t& operator[](unsigned d) const { return dims[d]; }
  bool operator==(const dim4& o) const {
    return dims[0] == o.dims[0] && dims[1] == o.dims[1] && dims[2] == o.dims[2] &&
           dims[3] == o.dims[3];
  }
  bool operator!=(const dim4& o) const { return !(*this == o); }
};

}  // namespace af
