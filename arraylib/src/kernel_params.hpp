#pragma once
// The layout of a generated kernel's parameter block (the int array p): the
// planner fills it, the writer reads it by these indices and by the starts
// the planner records for every node and output.
#include <cstddef>

namespace af::detail::params {

// p[0] .. p[2]: extents 0 to 2 of the launch shape.
constexpr std::size_t kExtents = 0;
constexpr std::size_t kIterationElements = 3;  // elements of one iteration's value
constexpr std::size_t kReduceLength = 4;       // length of the reduced dimension
constexpr std::size_t kWorkItems = 5;          // every element of every iteration
constexpr std::size_t kHeader = 6;             // the nodes' parameters follow

// A batch of reductions (see ReductionBatch) keeps the header and replaces
// the rest with the item count, the size of one item's block and the blocks,
// each laid out as the parameters after the header of the item's own plan.
constexpr std::size_t kBatchItems = 6;
constexpr std::size_t kBatchItemParams = 7;
constexpr std::size_t kBatchBlocks = 8;

// A chain of equal steps (see StepLoop): at loopAt the step count, then the
// size of a step's block, then the blocks.
constexpr std::size_t kLoopBlocks = 2;  // from loopAt

}  // namespace af::detail::params
