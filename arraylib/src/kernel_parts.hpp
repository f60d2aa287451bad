#pragma once
// The parts of a generated kernel, each to the kernel's end: the chain of
// equal steps (after the signature), a reduction, a batch of them, a batch
// of writes (after the coordinates).
#include "kernel_lines.hpp"

namespace af::detail {

// The element at index (an expression of the kernel: by default the
// work-item's) of the launch, from the header of the block named header:
// `live` (it stores), `it`, the coordinates e0 .. e3.
void ItemCoordinates(KernelLines& k, const std::string& header,
                     const std::string& index = "(int)get_global_id(0)");

// The values of the plan's order (numbered), each read or computed in turn.
void WriteOrder(KernelLines& k);
// After the signature: the chain of steps, each work-item taking `lanes`
// elements, and the outputs' stores.
void WriteStepLoop(KernelLines& k, std::size_t lanes);
// The reduction of the launch's one output along its dimension.
void WriteReduction(KernelLines& k);
// A batch of reductions of one structure (see ReductionBatch).
void WriteBatchedReduction(KernelLines& k);
// A batch of element-wise writes, in order: rounds of one or more structures.
void WriteBatchedWrites(KernelLines& k);

}  // namespace af::detail
