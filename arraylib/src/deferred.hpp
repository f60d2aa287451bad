#pragma once
// Sums written into views wait here, so that consecutive ones of one
// structure (a host loop that fills a row of results per pass) run as one
// kernel that reads the operands they share once; so do element-wise
// writes through an index (a loop's assignment), which run in order in
// one kernel. When a sum waits and
// when the waiting ones must run is decided in schedule.cpp.
#include "jit.hpp"
#include "node.hpp"

namespace af::detail {

// Whether the planned reduction or write (one output, a view) can run in one kernel
// with the waiting ones: same structure, operands and layout, on the same
// device, writing elements none of them writes. True when none waits.
bool JoinsWaiting(const Launch& launch, const KernelPlan& plan);
// Adds the launch to the waiting ones; returns whether they are a full
// batch that must run now (a run that forms one matrix product grows on).
// It takes the plan (moved), or only its parameters where a waiting write
// of the first round has its structure (the caller's plan keeps its room).
bool Hold(Launch launch, KernelPlan& plan);
// Runs what waits, as one GEMM when it forms a matrix product (see
// gemm_handoff.hpp), else as batches of one kernel each (on the device it
// was planned for). Whoever queues work that may read their results (a
// read, a copy, a product, a wait for the device) calls it first.
void RunWaitingWork();
// The waiting reduction whose output is exactly the memory node's elements
// (its launch, valid while the caller holds the engine lock), or null.
const Launch* WaitingReductionInto(const Node& place);
// How many holds of the buffer belong to waiting work alone: its outputs,
// and the reads of its trees that nothing else holds (they do not make it
// shared: the waiting work reads and writes in the program's order).
long DeferredWrites(const BufferPtr& buffer);

}  // namespace af::detail
