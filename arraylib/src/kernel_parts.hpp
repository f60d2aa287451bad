#pragma once
// The parts of a generated kernel after its coordinates, each to the
// kernel's end: the chain of equal steps, a reduction, a batch of them,
// a batch of writes.
#include "kernel_lines.hpp"

namespace af::detail {

// The work-item's element of the launch, from the header of the block
// named header: `live` (it stores), `it`, the coordinates e0 .. e3.
void ItemCoordinates(KernelLines& k, const std::string& header);

// After the chain's base: the loop over the steps and the outputs' stores.
void WriteStepLoop(KernelLines& k);
// The reduction of the launch's one output along its dimension.
void WriteReduction(KernelLines& k);
// A batch of reductions of one structure (see ReductionBatch).
void WriteBatchedReduction(KernelLines& k);
// A batch of element-wise writes, in order: rounds of one or more structures.
void WriteBatchedWrites(KernelLines& k);

}  // namespace af::detail
