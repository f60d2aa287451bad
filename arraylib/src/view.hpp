#pragma once
// Views through indices: where the indexed part of an array lives.
#include <af/array.h>

#include "node.hpp"

namespace af::detail {

// A Memory node of base's type reading base through one (linear) or two indices.
NodePtr MakeView(const NodePtr& base, const index* const* indices, int count);
// Whether MakeView reads base as it is (no copy into dense memory first).
bool ViewsInPlace(const Node& base, int count);
// The view's shape, batch and access but its buffers, as MakeView makes
// them from a source it reads in place.
void PlaceView(const Node& source, const index* const* indices, int count, Node& view);

}  // namespace af::detail
