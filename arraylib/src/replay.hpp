#pragma once
// Record and replay: once a loop's trees end in a chain of equal steps, the
// thread's later operations are checked one by one against the step, as
// the program made its nodes; a matching operation stores only what differs
// (scalars, the leaves it reads) and returns a node of kind Replayed, which
// holds no operands. The steps run as chunks of one kernel (the planner's
// chain of steps); an operation that does not match is built as usual, and
// anything else that needs a replayed node's value makes it real first
// (Resolve): every node of the trace becomes the node the program would
// have built, so results are the same either way. The leaves a step makes
// anew (views, constants, the gfor variable) are checked against the step
// as they are made and replayed alike.
#include <vector>

#include "jit.hpp"
#include "node.hpp"

namespace af::detail {

class Trace;
extern thread_local Trace* activeTrace;  // the calling thread's, if any

// Replays the steps after the one the roots end in (step: the planner's
// last step of their chain). The roots are evaluated first and their
// values returned in their places; empty when the step cannot be replayed
// (nothing is evaluated then), *retry when the roots end in the middle of
// the program's loop body, so that the next operation may end it.
std::vector<NodePtr> StartReplay(const StepLoop& step, const std::vector<NodePtr>& roots,
                                 bool* retry);

// The node of the next operation of the thread's replayed step, or null
// when the operation is not that one (b null: one operand; given: the
// result type of a cast or negation).
NodePtr ReplayOperation(Trace& trace, Op op, const Node& a, const Node* b, dtype given);
// The same for an operation of a node and a scalar (scalarFirst: the scalar is the left operand).
NodePtr ReplayWithScalar(Trace& trace, Op op, const Node& a, double value, bool scalarFirst);
// The same for a reduction of a along dim.
NodePtr ReplayReduction(Trace& trace, const Node& a, int dim, Reduction reduction);
// The replayed node of a leaf the step makes anew, or null when the leaf is
// not the step's next one: a view of base (in memory) by seqs or integers,
// a constant, the indices of a seq (the gfor variable's among them).
NodePtr ReplayView(Trace& trace, const Node& base, const index* const* indices, int count);
NodePtr ReplayConstant(Trace& trace, double value, const dim4& shape, dtype type);
NodePtr ReplayIota(Trace& trace, double first, double step, dim_t count, bool batched);
inline Trace* ActiveTrace() { return activeTrace; }

// A reduction's value as an operand of an element-wise operation, taken
// as the program's own operations take it (array.cpp: it waits to be
// batched); a trace that builds its steps' nodes reads its reductions so.
NodePtr ReductionOperand(const NodePtr& reduce);
// Makes the replayed node real. A leaf becomes the leaf the program would
// have made, and the trace goes on. An operation's node is made real with
// every other live node of its trace: at the end of a step, the outputs
// become memory (the chunk runs) and the trace goes on; otherwise they
// become the nodes the program would have built, and the trace ends.
void Resolve(Node& replayed);
// Resolve for the calling thread's trace.
void ResolveReplay();

}  // namespace af::detail
