#pragma once
// Views through indices: where the indexed part of an array lives.
#include <af/array.h>

#include "node.hpp"

namespace af::detail {

struct View {
  Access access;
  dim4 shape{1};
  dim_t batch = 1;
};

// The view of the Memory node base through one (linear) or two indices.
View MakeView(const NodePtr& base, const index* const* indices, int count);
// A Memory node reading the view.
NodePtr ViewNode(View view, dtype type);

}  // namespace af::detail
