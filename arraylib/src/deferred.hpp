#pragma once
// Sums written into views wait here, so that consecutive ones of one
// structure (a host loop that fills a row of results per pass) run as one
// kernel that reads the operands they share once.
#include "jit.hpp"
#include "node.hpp"

namespace af::detail {

// Queues the reduction launch (one output, a view); runs it now when it
// cannot wait: it reads its own target, writes through an index table or
// does not match the waiting ones.
void DeferReduction(Launch launch);
// Runs what waits. Every use of the queue calls it first, so that whatever
// comes next sees the results.
void FlushDeferred();
// How many waiting writes hold the buffer (they do not make it shared).
long DeferredWrites(const BufferPtr& buffer);

}  // namespace af::detail
