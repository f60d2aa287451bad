#pragma once
// Values that launches compute and do not keep. A tree that a launch read
// and that then grows (a loop's write reading an array that gains an
// operation each step) would be computed again by every later launch, in a
// kernel of another structure each step, until the height limit: such a
// value is put in memory the second time a launch would compute it, so
// that the loop's launches read it there and keep their structures.
#include "jit.hpp"

namespace af::detail {

// Marks the nodes below the launch's roots as computed by it; those that an
// earlier launch computed are evaluated in place first (one launch each),
// and the heights of the nodes above them follow. Under the engine lock,
// before the launch is planned.
void StoreRecomputedValues(const Launch& launch);

}  // namespace af::detail
