#pragma once
// Views through indices: where the indexed part of an array lives.
#include <af/array.h>

#include "node.hpp"

namespace af::detail {

// A Memory node of base's type reading base through one (linear) or two indices.
NodePtr MakeView(const NodePtr& base, const index* const* indices, int count);

}  // namespace af::detail
