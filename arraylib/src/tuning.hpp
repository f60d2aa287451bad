#pragma once
// The engine's tuning numbers, each with what it bounds and the measurement
// that chose it (PoCL's CPU device on the 15-core AVX-512 machine unless
// said otherwise; arraylib/README.md lists them in a table). A number
// without a measurement says so.
#include <cstddef>

namespace af::detail::tuning {

// --- when a tree is evaluated (schedule.cpp) ---

// The tree height past which a growing tree is evaluated, unless
// AF_OPENCL_MAX_JIT_LEN sets another. arraylibHostCost with replay, medians
// of 5 repetitions at load 30 (31 Dec 2026, ns/op of add_mul,
// temporary_read_twice, compare_cast, index_assign): 50 gave 459, 322,
// 310, 34.6 k; 100 gave 404, 312, 222, 26.4 k; 200 gave 389, 252, 236,
// 25.3 k. 50 costs more; 100 and 200 differ within the load's noise, and
// a lower limit keeps the kernels of steps that cannot replay shorter.
constexpr int kHeightLimit = 100;

// How many operations past the height limit a tree waits for a shorter
// companion of its loop to reach the same step (and how many times a trace
// that starts in the middle of a loop body waits for a root at the end of
// one). It is to cover one loop body: gforNBody's has 20 operations, each
// accumulator 8 apart from the other. The replay still needs it: a trace
// starts only from roots that all end at one step (a value of an earlier
// step inside another root's tree is no companion, so it never waits for
// one). With 0 instead, one repetition each at load 10-20 (1 Jan 2027):
// gfor_nbody 257 ns/op against 176-196 with 8, two_steps_back did not end
// its first repetition in 100 s (143-160 ns/op with 8), add_mul 207
// (177-248 with 8). Not measured against other values than 0.
constexpr int kLagAllowance = 8;

// Equal steps a chain of trees must end in to start a replay (or to grow
// on past the height limit). Fewer risk a loop whose steps only begin
// alike; the planner itself needs kMinLoopSteps. Not measured against
// other values: a loop of thousands of steps spends 8 of them either way.
constexpr std::size_t kRepeatingSteps = 8;

// The tallest a repeating chain grows before it is evaluated, in multiples
// of the height limit (it doubles each time). The first step loops grew to
// 8 limits, the pooled nodes' round lowered it to 4; neither recorded a
// measurement. A replayed step no longer grows its tree: what still grows
// is a chain whose step a trace cannot stand for (a reduction inside the
// step, an operand replayed by another trace), which then launches once in
// more steps. Trees past it are never searched for a chain. Without the
// growth (such a chain evaluated at the limit), two alternating rounds of
// 3 repetitions at load 10-20 (1 Jan 2027): sum 2948, 2902 ns/op against
// 2817, 2041 with it; index_assign 859, 809 against 815, 773; the other
// shapes within the rounds' spread. So it stays.
constexpr int kChainHeights = 4;

// --- the planner (planner.cpp) ---

// The fewest equal steps the planner turns into a loop inside the kernel,
// and the most nodes it compares for one step. Not measured against other
// values: below 4 steps an unrolled tree is as short as the loop.
constexpr std::size_t kMinLoopSteps = 4;
constexpr std::size_t kMaxStepNodes = 1024;
// The most steps back a chain's step may read a value from (a loop that
// keeps the values of the steps before, before = acc; acc = next): each
// depth is one more register a work-item carries. Not measured otherwise.
constexpr std::size_t kMostCarriedSteps = 4;

// --- sums that wait to be batched (deferred.cpp, the kernel writer) ---

// The sums one batched kernel computes at a time: each work-item keeps one
// accumulator a sum, so the count bounds the kernel's registers, and the
// kernel's source holds each of them, so its build grows with the count.
// A program of 8192 steps `total = total + sum(x * s)` on an empty kernel
// cache, start to end (one warm pass, one counted; 1 Jan 2027): batches of
// 16, 32, 64 and 128 in one part each: 8.3-8.7, 15.8, 31.2, 74.9 s;
// batches of 256 in parts of 8: 8.7 s, of 4: 6.9 s; batches of 64-256 in
// parts of 16: 12.3-13.7 s.
constexpr std::size_t kReductionsAtOnce = 8;

// The most waiting sums one batched kernel computes, kReductionsAtOnce
// after another; the kernel is the same for any count. (A replayed chunk
// reduces all its steps' operands, up to kChunkSteps, in one such kernel.)
// arraylibHostCost `sum`, ns/op, three alternating rounds of 5 repetitions
// at load 4-10: batches of 16 (one part) 3354, 2722, 2449; 256 in parts of
// 8: 1517, 1183, 1277; of 4: 1813, 1201, 1575; 64 in parts of 16: 2286,
// 1359, 1668; 256 in parts of 16: 1787, 1247, 1604. Launches in a pass of
// 8192 steps: 531 with 16, 147 with 64, 83 with 128, 53 with 256.
constexpr std::size_t kMaxBatchedReductions = 256;

// The most element-wise writes (assignments through an index) that wait to
// run in order in one kernel, and the most work-items such a write may
// have: the kernel runs as one group (bounded by the device's group size
// too), whose work-items take the writes one after another.
// arraylibHostCost index_assign (8192 steps of one write), two alternating
// rounds of 3 repetitions at load 13-17 (1 Jan 2027), ns/op: 64 gave 1646
// and 1572, 256 gave 1275 and 1424, 1024 gave 1304 and 1376 (one launch a
// step before: 27,220). 256 keeps a batch's parameters and its last run,
// whose time the host does not hide, shorter. The most work-items is not
// measured: it is the largest group Oclgrind allows.
constexpr std::size_t kMaxBatchedWrites = 256;
constexpr std::size_t kMostWriteItems = 1024;
// The most writes of a loop body's round (writes of several structures
// that repeat in turn) that wait together: each is
// written out once in the batch's kernel. Not measured against other
// values: it bounds the kernel's size.
constexpr std::size_t kMostWritesARound = 8;

// --- record and replay (replay.cpp) ---

// Steps of one replayed chunk: each launch costs the host 85-250 us while
// PoCL's workers run the chunk before, and the last chunk's time is not
// hidden behind the host's work. acc = acc + x * s on 1024 floats, 8192
// steps: 4.8 ms a pass in chunks of 400 steps, 1.5 ms in chunks of 1024,
// 2.4 ms in chunks of 2048.
constexpr std::size_t kChunkSteps = 1024;
// A trace's first chunk, so that the device starts early; each next chunk
// doubles, up to kChunkSteps (NextChunkSteps; the same in every run, so
// that launch counts do not depend on the device's pace). With the
// submission thread, at load 7-9 (31 Dec 2026): gforNBody's pass, seven
// alternating runs, median 0.0334 s from 128 against 0.0362 s from 1024;
// arraylibHostCost add_mul, three alternating rounds of 5 repetitions,
// 256, 231, 205 ns/op from 128 against 195, 165, 189 from 1024
// (compare_cast and gfor_nbody within 10 % either way); on the 2-core
// stand-in at load 13, gforNBody 0.288 s from 128 against 0.365 s from
// 1024 (medians of 5). Its cost: a trace that lasts a few hundred steps
// launches more often (interleaved, 1494 ns/op from 128 against 934).
constexpr std::size_t kFirstChunkSteps = 128;
// A trace whose chunk cannot run (a value of an earlier step is still held)
// ends past this many steps: its replayed nodes then become real ones, and
// a longer wait holds more of them.
constexpr std::size_t kMostTraceSteps = 4 * kChunkSteps;

// Traces a thread keeps (replay.cpp): loops whose steps alternate each
// replay with their own, and an operation that does not continue the active
// one's step is checked against the others' first. Beyond the bound the
// least recently matched one goes. Two loops in turn, 250 steps a run,
// 2000 steps: 1851 replayed against 1404 with one trace a thread; three
// loops in turn: 1754 against 1359. Not measured against other counts.
constexpr std::size_t kTracesPerThread = 4;

// --- launches (evaluator.cpp) and the program cache ---

// Work-items of a group: element-wise kernels, reductions (whose items step
// through their loop together) and step chains on a device that is not a
// CPU. On a CPU a chain runs in groups of the preferred float vector width
// (16 with AVX-512), each work-item taking as many elements. Measured when a
// group stepped together with a barrier a step: gforNBody's kernels took
// 0.084 s for six passes, against 0.098 s in groups of 8, 0.211 s of 64 and
// 0.315 s of 4.
constexpr std::size_t kGroupSize = 64;
constexpr std::size_t kReductionGroupSize = 16;
constexpr std::size_t kStepGroupOffCpu = 64;
// The most elements a chain's work-item may be made to take
// (ARRAYLIB_STEP_LANES, a knob for tests and tuning): the kernel keeps an
// array of that length for each carried value. Not measured: it keeps a
// mistyped value from asking for a kernel of huge arrays.
constexpr std::size_t kMostStepLanes = 64;

// Parameter blocks in the ring the launches fill in turn: a block is
// reused once its last kernel has run, so this many launches may be on the
// device's queue before one waits. Not measured against other values: a
// replayed loop launches once in 1024 steps.
constexpr std::size_t kParamSlots = 32;

// Pieces of work (launches, copies) a device's submission thread may hold
// before the thread that submits waits for it: it bounds the memory of
// work in flight (a replayed loop submits one launch in hundreds of
// steps; a loop of writes through an index one in 256 steps). Not measured against
// other values.
constexpr unsigned long long kMostSubmitted = 64;

// The most kernels a new context loads from the list of the executable's
// last run (a few ms each, before the timed pass): gforNBody lists 1; the
// bound keeps a long list from costing seconds. Not measured otherwise.
constexpr std::size_t kMaxWarmKernels = 32;

}  // namespace af::detail::tuning
