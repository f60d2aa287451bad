#pragma once
// The nodes behind arrays, for the library's own functions.
#include <af/array.h>

#include "node.hpp"

namespace af::detail {

// The array's value in memory (evaluated now if pending).
const NodePtr& Materialise(const array& a);
// The array's node as an operand of an element-wise operation: a pending sum is computed first.
const NodePtr& Fusable(const array& a);
// Evaluates every pending array of the calling thread (those of one shape together).
void EvaluatePending();

}  // namespace af::detail
