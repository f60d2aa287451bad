// The generated kernel text depends on the trees' structure only: values
// travel as parameters, shared nodes are computed once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "jit.hpp"
#include "node.hpp"
#include "node_words.hpp"

namespace af::detail {
namespace {

// An output buffer that is never used on a device.
BufferPtr FakeBuffer(std::uintptr_t handle) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a distinct handle, never passed to OpenCL
  return BufferPtr(new DeviceBuffer(reinterpret_cast<cl_mem>(handle), 64, nullptr),
                   [](DeviceBuffer* b) {
                     // Cleared before the delete, so that the DeviceBuffer destructor finds a null
                     // handle and not the made-up number.
                     b->mem = nullptr;
                     delete b;
                   });
}

// Wraps a root, which must not be null, in a launch that writes it densely in its own type.
// Callers that need another launch shape, output type or output buffer overwrite those fields
// afterwards, before planning.
Launch OneOutput(const NodePtr& root) {
  Launch l;
  l.shape = root->shape;
  l.batch = root->batch;
  Access out;
  out.buffer = FakeBuffer(0x1000);
  DenseStrides(root->shape, out.strides);
  // Iterations of a batched root are stored one after another, a whole root's elements apart; with
  // a single iteration there is no distance to keep and the stride is 0.
  out.batchStride = root->batch > 1 ? root->elements() : 0;
  l.outputs.push_back({root, out, root->type});
  return l;
}

// Builds x * scale + shift with x = 0 .. n - 1, from fresh nodes on each call: Tree(2, 3, 8)
// stands for 3, 5, .. 17. Two calls thus share no node, and equal keys cannot come from equal
// pointers.
NodePtr Tree(double scale, double shift, dim_t n) {
  NodePtr x = IotaNode(0, 1, n, false);
  return BinaryNode(Op::Add, BinaryNode(Op::Mul, x, ScalarNode(scale, dim4(1), f32)),
                    ScalarNode(shift, dim4(1), f32));
}

// Parameters are 32-bit words whatever their type. Copying the bytes reads the float back without
// breaking the aliasing rules, as a pointer cast would.
float AsFloat(std::int32_t word) {
  float f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

TEST(ArraylibKernelText, ValuesAreParametersAndStructureIsTheKey) {
  // The two trees differ in both scalars and in length, 8 against 100, but in no operation, type
  // or sharing of nodes.
  Launch a = OneOutput(Tree(2, 3, 8)), b = OneOutput(Tree(-5, 0.25, 100));
  KernelPlan pa = PlanKernel(a), pb = PlanKernel(b);
  EXPECT_EQ(pa.key, pb.key);
  EXPECT_EQ(KernelSource(a, pa), KernelSource(b, pb));
  EXPECT_NE(pa.params, pb.params);
  // Each word is read as a float, offsets and sizes included. That does no harm, because the
  // search only asks whether -5 and 0.25 occur somewhere, not where.
  std::vector<float> floats;
  for (std::int32_t w : pb.params) floats.push_back(AsFloat(w));
  EXPECT_NE(std::find(floats.begin(), floats.end(), -5.0f), floats.end());
  EXPECT_NE(std::find(floats.begin(), floats.end(), 0.25f), floats.end());
  // One work item per element of b, so the length reaches the launch through the plan; the checks
  // below make sure that it does not reach the text.
  EXPECT_EQ(pb.workItems, 100u);
  std::string source = KernelSource(b, pb);
  EXPECT_EQ(source.find("0.25"), std::string::npos) << source;
  EXPECT_EQ(source.find("100"), std::string::npos) << source;

  struct Variant {
    const char* name;
    Launch launch;
  };
  const std::vector<Variant> variants = {
      {"another operation",
       OneOutput(BinaryNode(Op::Sub, IotaNode(0, 1, 8, false), ScalarNode(1, dim4(1), f32)))},
      {"a scalar of another type",
       OneOutput(BinaryNode(Op::Add, IotaNode(0, 1, 8, false), ScalarNode(1, dim4(1), f64)))},
      {"batched", OneOutput(Tree(2, 3, 1).get() ? BinaryNode(Op::Mul, IotaNode(0, 1, 8, true),
                                                             ScalarNode(2, dim4(1), f32))
                                                : nullptr)},
  };
  // The variant's name is the message, as two unequal keys alone would not tell which entry
  // failed.
  for (const Variant& v : variants) EXPECT_NE(PlanKernel(v.launch).key, pa.key) << v.name;
}

TEST(ArraylibKernelText, SharedNodesAreComputedOnceForEveryOutput) {
  // The product is one node that both roots point to. Its iotas have equal values but are two
  // nodes, and the plan counts them as two: sharing goes by identity, not by value.
  NodePtr shared = BinaryNode(Op::Mul, IotaNode(0, 1, 16, false), IotaNode(0, 1, 16, false));
  NodePtr first = BinaryNode(Op::Add, shared, ScalarNode(1, dim4(1), f32));
  NodePtr second = UnaryNode(Op::Sqrt, shared, f32);
  Launch l = OneOutput(first);
  Access out;
  out.buffer = FakeBuffer(0x2000);
  // The second root also has 16 elements, so it fits the launch shape that OneOutput took from the
  // first.
  DenseStrides(second->shape, out.strides);
  l.outputs.push_back({second, out, f32});
  KernelPlan plan = PlanKernel(l);
  EXPECT_EQ(plan.order.size(), 6u);  // two iotas, the product, a scalar, the sum, the root
  // Just the two output buffers, as iotas and scalars read none.
  EXPECT_EQ(plan.buffers.size(), 2u);
  std::string source = KernelSource(l, plan);
  EXPECT_NE(source.find("sqrt("), std::string::npos);
  // Each store in the kernel text begins with the guard "if (live) ", so counting the guard counts
  // the stores: one per output, though both use the same product.
  size_t stores = 0;
  for (size_t at = source.find("if (live) "); at != std::string::npos;
       at = source.find("if (live) ", at + 1))
    ++stores;
  EXPECT_EQ(stores, 2u) << source;
}

// acc = acc + x * k for k < steps, from 0; from step `changeAt` on the product becomes a
// difference.
NodePtr Chain(int steps, int changeAt = -1) {
  // One iota node serves all the steps, while each step gets a scalar node of its own for k. This
  // is what lets the planner treat x as the same in each step and k as a parameter.
  NodePtr x = IotaNode(0, 1, 8, false);
  NodePtr acc = ScalarNode(0, dim4(1), f32);
  for (int k = 0; k < steps; ++k) {
    // Steps before changeAt take the difference and the later ones the product. With the default
    // of -1 no k is smaller, so every step is a product; Chain(40, 10) has differences in steps 0
    // to 9 and products in 10 to 39.
    Op op = k < changeAt ? Op::Sub : Op::Mul;
    acc = BinaryNode(Op::Add, acc, BinaryNode(op, x, ScalarNode(k, dim4(1), f32)));
  }
  return acc;
}

TEST(ArraylibKernelText, RepeatedStepsBecomeOneLoopWhateverTheirCount) {
  struct Case {
    const char* name;
    NodePtr root;
    // The number of steps the plan should loop over, counted from the end of the chain; 0 means
    // that no loop is expected.
    std::size_t steps;
  };
  const std::vector<Case> cases = {
      {"20 steps", Chain(20), 20},
      {"50 steps", Chain(50), 50},
      {"the last 30 of 40 steps alike", Chain(40, 10), 30},
      {"too few to loop", Chain(3), 0},
  };
  // The chain of 20 steps is the reference: the chain of 50 must give its key and its source,
  // which shows that the count is a parameter too.
  Launch reference = OneOutput(cases[0].root);
  KernelPlan referencePlan = PlanKernel(reference);
  std::string referenceSource = KernelSource(reference, referencePlan);
  for (const Case& c : cases) {
    Launch l = OneOutput(c.root);
    KernelPlan plan = PlanKernel(l);
    EXPECT_EQ(plan.loop.steps, c.steps) << c.name;
    if (c.steps == 0) continue;
    // The parameters end with the loop's: two words at loopAt, then one block of stepParams words
    // for each step. With 20 steps the total is loopAt + 2 + 20 * stepParams, and nothing follows
    // the last block.
    EXPECT_EQ(plan.params.size(), plan.loop.loopAt + 2 + c.steps * plan.loop.stepParams) << c.name;
    std::string source = KernelSource(l, plan);
    EXPECT_NE(source.find("for (int k = 0; k < steps; ++k)"), std::string::npos) << source;
    // One step's code: a sum, a product and the update of the carried value.
    EXPECT_EQ(plan.loop.order.size(), 4u) << c.name;
    // The value carried from step to step lives in c0, which the end of the loop body overwrites
    // with the new sum.
    EXPECT_NE(source.find("c0[l] = w"), std::string::npos) << source;
    // The chain of 40 is left out, because its first 10 steps are differences that stay outside
    // the loop and make the rest of its kernel differ from the reference.
    if (c.steps != cases[2].steps) {
      EXPECT_EQ(plan.key, referencePlan.key) << c.name;
      EXPECT_EQ(source, referenceSource) << c.name;
    }
  }
  // The iota is the same in every step, the factor is not.
  const std::vector<char>& invariant = referencePlan.loop.invariant;
  // Of the four nodes of a step, the product depends on the changing factor and the sum on the
  // carried value, which leaves the iota as the one node flagged 1.
  EXPECT_EQ(std::count(invariant.begin(), invariant.end(), 1), 1);
  // Chain(20) has 20 steps alike, enough for the 8 asked for. In Chain(40, 35) only steps 35 to 39
  // match at the end, which is 5 and too few.
  EXPECT_EQ(RepeatsSteps({Chain(20)}, 8), true);
  EXPECT_EQ(RepeatsSteps({Chain(40, 35)}, 8), false);
}

// The planner records where every node's and output's parameters start;
// the kernel reads each of them there, in plain launches, reductions and
// the base of a loop over steps.
TEST(ArraylibKernelText, NodesAndOutputsReadTheirParametersWhereThePlanPutThem) {
  // OneOutput gives this launch the 8 elements of its root. The lines below turn them into the
  // reduced length and leave a result of one element.
  Launch reduction = OneOutput(BinaryNode(Op::Min, Tree(-1.5, 4, 8), ScalarNode(7, dim4(1), f32)));
  reduction.shape = dim4(1);
  reduction.reduceDim = 0;
  reduction.reduceLength = 8;
  reduction.reduction = Reduction::Maximum;
  struct Case {
    const char* name;
    Launch launch;
  };
  std::vector<Case> cases = {
      {"element-wise",
       OneOutput(BinaryNode(Op::Pow, Tree(2, 3, 8), ScalarNode(0.5, dim4(1), f32)))},
      {"reduction", reduction},
      {"loop over steps", OneOutput(Chain(20))},
  };
  for (Case& c : cases) {
    // An offset of 5 makes the output's first parameter easy to recognise; left at its default it
    // could be confused with other words. It is set before planning, since the plan copies the
    // parameters.
    c.launch.outputs[0].out.offset = 5;
    KernelPlan plan = PlanKernel(c.launch);
    std::string source = KernelSource(c.launch, plan);
    // The starts run parallel to the order, one per node. The test stops here if they do not,
    // because the loop below indexes both with i.
    ASSERT_EQ(plan.starts.size(), plan.order.size()) << c.name;
    std::size_t scalars = 0;
    for (std::size_t i = 0; i < plan.order.size(); ++i) {
      if (plan.order[i]->op != Op::Scalar) continue;
      ++scalars;
      // The index in params of the node's first word. All scalars in these launches are f32, so
      // that one word holds the whole value.
      const std::size_t at = plan.starts[i];
      EXPECT_EQ(AsFloat(plan.params[at]), static_cast<float>(plan.order[i]->value)) << c.name;
      // The text must read the very index where the plan stored the value. If planner and
      // generator counted differently, the kernel would still compile but compute with another
      // node's parameter.
      EXPECT_NE(source.find("as_float(p[" + std::to_string(at) + "])"), std::string::npos)
          << c.name << ": node " << i << " at " << at << "\n"
          << source;
    }
    // Without this the loop above could pass by finding no scalar at all. Chain(20) starts from a
    // scalar 0, so the loop's base has one as well.
    EXPECT_GT(scalars, 0u) << c.name;
    ASSERT_EQ(plan.outputStarts.size(), 1u) << c.name;
    const std::size_t out = plan.outputStarts[0];
    // The output's parameters begin with its offset, and the store in the text must add up from
    // that same index.
    EXPECT_EQ(plan.params[out], 5) << c.name;
    EXPECT_NE(source.find("if (live) b0[p[" + std::to_string(out) + "]"), std::string::npos)
        << c.name << "\n"
        << source;
  }
}

TEST(ArraylibKernelText, AKernelOfABufferItsPlanDoesNotHoldIsRefused) {
  Launch planned = OneOutput(Tree(2, 3, 8)), other = OneOutput(Tree(2, 3, 8));
  // The structure stays the same and only the output's buffer object changes. That is enough for
  // the refusal, because the source names buffers by their place in the plan's list.
  other.outputs[0].out.buffer = FakeBuffer(0x3000);
  KernelPlan plan = PlanKernel(planned);
  // The launch that was planned goes through, so the exception below comes from the foreign buffer
  // and not from the tree.
  EXPECT_NO_THROW(KernelSource(planned, plan));
  EXPECT_THROW(KernelSource(other, plan), af::exception);
}

TEST(ArraylibKernelText, MismatchedShapesAreRefused) {
  struct Case {
    const char* name;
    NodePtr a, b;
  };
  const std::vector<Case> cases = {
      {"3 and 4 elements", IotaNode(0, 1, 3, false), IotaNode(0, 1, 4, false)},
      {"different gfor counts", IotaNode(0, 1, 3, true), IotaNode(0, 1, 4, true)},
  };
  // The refusal comes from building the node, before there is any launch or plan.
  for (const Case& c : cases) EXPECT_THROW(BinaryNode(Op::Add, c.a, c.b), af::exception) << c.name;
  // A batched iota has one value per iteration, so it spreads over the 5 elements of the other
  // operand: 3 iterations and 5 elements are no mismatch.
  EXPECT_EQ(BinaryNode(Op::Add, IotaNode(0, 1, 3, true), ScalarNode(1, dim4(5), f32))->shape,
            dim4(5));
}

// The leaves of step k of a chain acc = acc + (m * s + x) * c: m reads a
// buffer at an offset that moves by 3 per step, s is a scalar of its own
// in every step, x is one node that every step shares and c a node of
// its own with the value 2 in every step.
struct StepLeaves {
  NodePtr m, s, x, c;
};

// Makes new m, s and c nodes on each call and passes x through unchanged. Step 4, for example,
// reads from offset 12 and has s = 4.5.
StepLeaves LeavesOf(int k, const BufferPtr& buffer, const NodePtr& x) {
  // k + 0.5 is never 2, so the tests can tell s from c by value alone, and it is exact as a float,
  // so they may compare with equality.
  StepLeaves leaves{MemoryNode(buffer, dim4(8), f32), ScalarNode(k + 0.5, dim4(1), f32), x,
                    ScalarNode(2, dim4(1), f32)};
  leaves.m->access.offset = 3 * k;
  return leaves;
}

NodePtr Term(const StepLeaves& l) {
  // The order of operands is part of the structure, so a case that builds this term by hand must
  // keep it, except where the swap is what it tests.
  return BinaryNode(Op::Mul, BinaryNode(Op::Add, BinaryNode(Op::Mul, l.m, l.s), l.x), l.c);
}

// How the steps before changeAt differ from the later ones: in structure,
// which ends the loop there, or (the one case that does not) in a stride.
struct StepChange {
  const char* name;
  // Steps 0 to changeAt - 1 are the changed ones; 0 means that none is.
  int changeAt;
  bool endsLoop;
  // The accumulator after step k (changed: k < changeAt).
  std::function<NodePtr(const NodePtr& acc, StepLeaves& l, bool changed)> step;
};

// Leaves are made anew in each step, so a case may edit or replace them without touching other
// steps. The exception is the node behind x, which all steps share: a case may point l.x elsewhere
// but must not write to the node.
NodePtr ChangingChain(const StepChange& c, int steps, const BufferPtr& buffer) {
  NodePtr x = IotaNode(0, 1, 8, false);
  NodePtr acc = ScalarNode(0, dim4(1), f32);
  for (int k = 0; k < steps; ++k) {
    StepLeaves leaves = LeavesOf(k, buffer, x);
    acc = c.step(acc, leaves, k < c.changeAt);
  }
  return acc;
}

// Later steps are checked against the first planned one without a key of
// their own: every difference of structure ends the loop there, however
// small, and the steps that loop keep each their own parameters.
TEST(ArraylibKernelText, AStepLoopsOnlyAsFarAsItsStructureRepeats) {
  // With a change at step 6, 14 steps remain alike, still above the 8 that RepeatsSteps is asked
  // for below.
  constexpr int kSteps = 20;
  BufferPtr buffer = FakeBuffer(0x2000), other = FakeBuffer(0x2100);
  auto same = [](const NodePtr& acc, StepLeaves& l, bool) {
    return BinaryNode(Op::Add, acc, Term(l));
  };
  const std::vector<StepChange> changes = {
      {"no change", 0, true, same},
      {"another buffer", 6, true,
       [other](const NodePtr& acc, StepLeaves& l, bool changed) {
         if (changed) l.m = MemoryNode(other, dim4(8), f32);
         return BinaryNode(Op::Add, acc, Term(l));
       }},
      {"another buffer, then the same at another place", 6, true,
       [other](const NodePtr& acc, StepLeaves& l, bool changed) {
         // Early steps read `other` in the first place and `buffer` in the second, later steps the
         // reverse. Both use the same two buffers, so only their places tell the steps apart. m2
         // must be made before l.m's buffer is overwritten, as it takes over the old one.
         NodePtr m2 = MemoryNode(changed ? l.m->access.buffer : other, dim4(8), f32);
         // m2 moves along with m, so the check that a memory node's offset is 3 * k holds for
         // both.
         m2->access.offset = l.m->access.offset;
         if (changed) l.m->access.buffer = other;
         return BinaryNode(Op::Add, acc, BinaryNode(Op::Mul, Term(l), m2));
       }},
      {"a column instead of a row", 6, false,
       [](const NodePtr& acc, StepLeaves& l, bool changed) {
         // A stride is a parameter, not structure. All 20 steps therefore loop, and the first 6
         // blocks carry a 0 where the others carry a 1.
         if (changed) l.m->access.strides[0] = 0;
         return BinaryNode(Op::Add, acc, Term(l));
       }},
      {"another operation", 6, true,
       [](const NodePtr& acc, StepLeaves& l, bool changed) {
         // The leaf becomes a difference, so early steps have one node more than the later ones.
         if (changed) l.m = BinaryNode(Op::Sub, l.m, l.s);
         return BinaryNode(Op::Add, acc, Term(l));
       }},
      {"operands swapped", 6, true,
       [](const NodePtr& acc, StepLeaves& l, bool changed) {
         NodePtr product = changed ? BinaryNode(Op::Mul, l.s, l.m) : BinaryNode(Op::Mul, l.m, l.s);
         return BinaryNode(Op::Add, acc,
                           BinaryNode(Op::Mul, BinaryNode(Op::Add, product, l.x), l.c));
       }},
      {"the accumulator on the other side", 6, true,
       [](const NodePtr& acc, StepLeaves& l, bool changed) {
         // The sum is the same number either way; what counts is the place in which the carried
         // value is read.
         return changed ? BinaryNode(Op::Add, Term(l), acc) : BinaryNode(Op::Add, acc, Term(l));
       }},
      {"a broadcast value instead of an array", 6, true,
       [](const NodePtr& acc, StepLeaves& l, bool changed) {
         // Same buffer and type, but one element that is spread over the 8, which the kernel has
         // to index differently.
         if (changed) l.m = MemoryNode(l.m->access.buffer, dim4(1), f32);
         return BinaryNode(Op::Add, acc, Term(l));
       }},
      {"a scalar of another type", 6, true,
       [](const NodePtr& acc, StepLeaves& l, bool changed) {
         if (changed) l.s = ScalarNode(l.s->value, dim4(1), s32);
         return BinaryNode(Op::Add, acc, Term(l));
       }},
      {"one node in two places", 6, true,
       [](const NodePtr& acc, StepLeaves& l, bool changed) {
         // The tree looks the same when written out, but s and c are now one node where later
         // steps have two.
         if (changed) l.c = l.s;
         return BinaryNode(Op::Add, acc, Term(l));
       }},
      {"two nodes in one place", 6, true,
       [](const NodePtr& acc, StepLeaves& l, bool changed) {
         // The reverse of the case above: later steps use s in both places, early ones two nodes
         // of equal value. Equal values must not pass for a shared node.
         NodePtr s2 = changed ? ScalarNode(l.s->value, dim4(1), f32) : l.s;
         return BinaryNode(Op::Add, acc, BinaryNode(Op::Mul, BinaryNode(Op::Mul, l.m, l.s), s2));
       }},
      {"the carried value read twice, then once", 6, true,
       [](const NodePtr& acc, StepLeaves& l, bool changed) {
         // Steps from 6 on read the accumulator in the sum and again as a factor, while earlier
         // ones read x in the factor's place.
         return BinaryNode(Op::Add, acc, BinaryNode(Op::Mul, Term(l), changed ? l.x : acc));
       }},
      {"the accumulator updated by two operations", 6, true,
       [](const NodePtr& acc, StepLeaves& l, bool changed) {
         // Early steps stop at the sum; later ones subtract c from it, so the carried value is the
         // result of the second operation.
         NodePtr sum = BinaryNode(Op::Add, acc, Term(l));
         return changed ? sum : BinaryNode(Op::Sub, sum, l.c);
       }},
      {"an iota over the iterations", 6, true,
       [](const NodePtr& acc, StepLeaves& l, bool changed) {
         if (changed) l.x = IotaNode(0, 1, 8, true);
         return BinaryNode(Op::Add, acc, Term(l));
       }},
  };
  for (const StepChange& c : changes) {
    Launch l = OneOutput(ChangingChain(c, kSteps, buffer));
    KernelPlan plan = PlanKernel(l);
    // The first step in the loop: 6 where the change ends it, leaving 20 - 6 = 14 steps, or 0
    // where the change is just a parameter and all 20 stay.
    const int first = c.endsLoop ? c.changeAt : 0;
    const std::size_t looped = static_cast<std::size_t>(kSteps - first);
    // The test must stop on a wrong count, because the blocks read below are addressed with it.
    ASSERT_EQ(plan.loop.steps, looped) << c.name;
    EXPECT_NO_THROW(KernelSource(l, plan)) << c.name;
    EXPECT_EQ(RepeatsSteps({l.outputs[0].root}, 8), true) << c.name;
    // Block b holds step first + b: m's offset, stride and s's value are its
    // own, x's first value and step those of every step.
    const StepLoop& loop = plan.loop;
    for (std::size_t i = 0; i < loop.order.size(); ++i) {
      const Node& n = *loop.order[i];
      for (std::size_t b = 0; b < looped; ++b) {
        const int k = first + static_cast<int>(b);
        // Blocks follow the loop's two leading words at a fixed distance. When the loop begins at
        // step 6, block 0 belongs to step 6 and its m has offset 18.
        const std::int32_t* words = &plan.params[loop.loopAt + 2 + b * loop.stepParams];
        // Starts inside the loop count from the beginning of a block, unlike those of the plan's
        // own nodes, which index params directly.
        const std::int32_t* word = words + loop.starts[i];
        if (n.isMemory()) {
          EXPECT_EQ(*word, 3 * k) << c.name << ", step " << k;
          // The word after the offset is the stride: 0 in the changed steps of the one case that
          // keeps looping, 1 everywhere else.
          EXPECT_EQ(word[1], k < c.changeAt && !c.endsLoop ? 0 : 1) << c.name << ", step " << k;
        } else if (n.op == Op::Scalar && n.value != 2) {
          // The condition above leaves out c, whose value is 2, so what remains is s.
          EXPECT_EQ(AsFloat(*word), static_cast<float>(k + 0.5)) << c.name << ", step " << k;
        } else if (n.op == Op::Iota) {
          EXPECT_TRUE(AsFloat(word[0]) == 0 && AsFloat(word[1]) == 1) << c.name << ", step " << k;
        }
      }
    }
  }
}

// A step's node is computed once, before the loop, when its value is the
// same in every step: a leaf that every step shares or whose parameters
// are equal in all of them, not one that differs in a single step.
TEST(ArraylibKernelText, OnlyWhatEveryStepComputesAlikeIsComputedOnce) {
  struct Case {
    const char* name;
    int differentAt;  // the step whose c differs (-1: none)
    bool cInvariant;
  };
  const std::vector<Case> cases = {
      {"c alike in every step", -1, true},
      {"c different in the earliest step", 0, false},
      {"c different in a middle step", 9, false},
      {"c different in the latest step", 19, false},
  };
  BufferPtr buffer = FakeBuffer(0x2000);
  for (const Case& c : cases) {
    NodePtr x = IotaNode(0, 1, 8, false);
    NodePtr acc = ScalarNode(0, dim4(1), f32);
    for (int k = 0; k < 20; ++k) {
      StepLeaves leaves = LeavesOf(k, buffer, x);
      // A new value in the same structure, so the loop still covers all 20 steps, as asserted
      // below; just the flag of c may change.
      if (k == c.differentAt) leaves.c = ScalarNode(3, dim4(1), f32);
      acc = BinaryNode(Op::Add, acc, Term(leaves));
    }
    Launch l = OneOutput(acc);
    KernelPlan plan = PlanKernel(l);
    ASSERT_EQ(plan.loop.steps, 20u) << c.name;
    const StepLoop& loop = plan.loop;
    for (std::size_t i = 0; i < loop.order.size(); ++i) {
      const Node& n = *loop.order[i];
      // m moves its offset and s its value from step to step, and the operations depend on those
      // or on the carried value. That leaves x, and c when it is alike in all steps, as the nodes
      // to compute ahead of the loop.
      bool expected = n.op == Op::Iota || (n.op == Op::Scalar && n.value == 2 && c.cInvariant);
      if (c.differentAt == 19 && n.op == Op::Scalar && n.value == 3) expected = false;
      EXPECT_EQ(loop.invariant[i] != 0, expected) << c.name << ", node " << i;
    }
  }
}

// Trees over every node kind and flag, each built twice: once as listed and
// once with other values (scalars, offsets, strides). The key is made beside
// the source, not from it, so two plans of equal keys must have equal
// sources: else one launch would reuse the other's kernel. A value alone
// never changes the key.
class EveryKind {
 public:
  // variant 0 or 1: the same structure with other values.
  std::vector<std::pair<std::string, Launch>> Launches(int variant) {
    // The helpers below read this member, so it has to be set before the first of them runs.
    variant_ = variant;
    // Twins are matched by position, so the entries and their order must not depend on the
    // variant.
    std::vector<std::pair<std::string, Launch>> all;
    const dtype types[] = {f32, f64, s32, u32, b8, u8};
    for (dtype t : types) {
      const std::string name = TypeName(t);
      all.emplace_back("memory " + name, OneOutput(Memory(t)));
      all.emplace_back("scalar " + name, OneOutput(Scalar(t)));
      // Only the output's type differs from the plain memory entry: the conversion happens in the
      // store, not in a node of the tree.
      all.emplace_back("memory " + name + " stored as f32", Stored(OneOutput(Memory(t)), f32));
      for (dtype to : types) {
        all.emplace_back("cast " + name + " to " + TypeName(to),
                         OneOutput(UnaryNode(Op::Cast, Memory(t), to)));
        // The type inside differs, the result's does not.
        all.emplace_back("f32 through " + name + " to " + TypeName(to),
                         OneOutput(UnaryNode(Op::Cast, UnaryNode(Op::Cast, Memory(f32), t), to)));
      }
    }
    for (bool batched : {false, true}) {
      all.emplace_back(std::string("iota") + (batched ? " batched" : ""),
                       OneOutput(IotaNode(Value(0), Value(1), 8, batched)));
      // The memory has 8 iterations to agree with the batched iota's 8; other counts would be
      // refused when the sum is built.
      all.emplace_back(std::string("iota") + (batched ? " batched" : "") + " beside batched memory",
                       OneOutput(BinaryNode(Op::Add, IotaNode(Value(0), Value(1), 8, batched),
                                            Memory(f32, dim4(8), 8))));
    }
    for (bool again : {false, true}) {
      NodePtr x = Memory(f32), s = Scalar(f32);
      // The sum takes up one of the product's own operands, the same node and not a copy, so the
      // two trees differ just in which node is shared.
      all.emplace_back(std::string("x * s + ") + (again ? "s" : "x"),
                       OneOutput(BinaryNode(Op::Add, BinaryNode(Op::Mul, x, s), again ? s : x)));
    }
    all.emplace_back("one element", OneOutput(Memory(f32, dim4(1))));
    all.emplace_back("a column", OneOutput(Memory(f32, dim4(1, 8))));
    all.emplace_back("a matrix", OneOutput(Memory(f32, dim4(2, 4))));
    all.emplace_back("batched memory", OneOutput(Memory(f32, dim4(8), 3)));
    for (int dim : {0, 1}) all.emplace_back("lookup", OneOutput(Lookup(dim)));
    // Goes through the operations listed after Replayed, so one added there is covered without a
    // change here, provided the choice of one or two operands below suits it.
    for (auto o = static_cast<std::size_t>(Op::Replayed) + 1; o < kOperationCount; ++o) {
      const Op op = static_cast<Op>(o);
      const std::string name = OperationOf(op).name;
      for (dtype t : {f32, f64, s32}) {
        // b has a buffer of its own, so the binary trees read two buffers, except where a is used
        // twice.
        NodePtr a = Memory(t), b = Memory(f32, dim4(8), 1, 0x1400);
        const ResultRule rule = OperationOf(op).result;
        // These take one operand: the three named ones and those with a floating result, apart
        // from Pow, which takes two. A new operation of one operand with another result rule has
        // to be named here.
        if (op == Op::Not || op == Op::Neg || op == Op::Cast ||
            (rule == ResultRule::Floating && op != Op::Pow)) {
          all.emplace_back(name + " of " + TypeName(t),
                           OneOutput(UnaryNode(op, a, op == Op::Not ? b8 : t)));
          continue;
        }
        // The types are tried in both orders, since the operand that has to be converted may stand
        // on either side.
        all.emplace_back(name + " of " + TypeName(t) + ", f32", OneOutput(BinaryNode(op, a, b)));
        all.emplace_back(name + " of f32, " + TypeName(t), OneOutput(BinaryNode(op, b, a)));
        all.emplace_back(name + " of " + TypeName(t) + ", a scalar",
                         OneOutput(BinaryNode(op, a, Scalar(t))));
        all.emplace_back(name + " of " + TypeName(t) + " twice", OneOutput(BinaryNode(op, a, a)));
        all.emplace_back(name + " of f32 cast to " + std::string(TypeName(t)) + ", f32",
                         OneOutput(BinaryNode(op, UnaryNode(Op::Cast, b, t), b)));
      }
    }
    // The numbers 0 to 3 are cast to Reduction, so this bound has to follow when a kind of
    // reduction is added.
    for (std::size_t r = 0; r < 4; ++r)
      for (int dim : {0, 1})
        for (dtype t : {f32, s32, u32})
          all.emplace_back("reduction " + std::to_string(r) + " along " + std::to_string(dim) +
                               " of " + TypeName(t),
                           Reduced(Memory(t, dim4(2, 4)), dim, static_cast<Reduction>(r)));
    all.emplace_back("minimum of f32 taken in f64", ReducedInto(f64));
    all.emplace_back("minimum of f32 taken in s32", ReducedInto(s32));
    all.emplace_back("two outputs", TwoOutputs(false));
    all.emplace_back("two outputs, one node", TwoOutputs(true));
    all.emplace_back("two outputs, one above the other", Stacked(false));
    all.emplace_back("two outputs, one below the other", Stacked(true));
    all.emplace_back("steps of products", OneOutput(Steps(Op::Mul, 20)));
    all.emplace_back("steps of differences", OneOutput(Steps(Op::Sub, 20)));
    all.emplace_back("steps of sums", OneOutput(Steps(Op::Add, 20)));
    all.emplace_back("steps of products, 5", OneOutput(Steps(Op::Mul, 5)));
    // The factor is a new node in every step but has the same value each time, so it can be
    // computed ahead of the loop, unlike in the entries above.
    all.emplace_back("steps of products by one value", OneOutput(Steps(Op::Mul, 20, false)));
    return all;
  }

 private:
  // Maps 0, 1, 2 to 0.5, 3.5, 6.5 in the twin. Different values stay different and equal ones
  // equal, which matters for steps: whether a leaf is alike in all of them shapes the kernel and
  // must not change between twins.
  double Value(double v) const { return variant_ ? v * 3 + 0.5 : v; }

  // Unless told otherwise, nodes read one common buffer at 0x1200. Each call makes a new node, so
  // the offset and stride set here affect no other tree.
  NodePtr Memory(dtype t, dim4 shape = dim4(8), dim_t batch = 1, std::uintptr_t handle = 0x1200) {
    NodePtr n = MemoryNode(Buffer(handle), shape, t, batch);
    n->access.offset = variant_ * 5;
    // A node of one element keeps its stride; the twin of the others steps by 2 along the first
    // dimension.
    if (variant_ && shape.elements() > 1) n->access.strides[0] = 2;
    return n;
  }
  NodePtr Scalar(dtype t) { return ScalarNode(Value(2), dim4(1), t); }
  NodePtr Lookup(int dim) {
    NodePtr n = Memory(f32, dim4(2, 4));
    n->access.indices = Buffer(0x1300);
    n->access.lookupDim = dim;
    // The offset into the index table is a parameter as well, 0 or 1, while the table and the
    // looked-up dimension are structure and stay the same.
    n->access.indicesOffset = variant_;
    return n;
  }
  // acc = acc + x op k for k < steps (k: 1 unless varying).
  NodePtr Steps(Op op, int steps, bool varying = true) {
    NodePtr x = Memory(f32), acc = Scalar(f32);
    for (int k = 0; k < steps; ++k) {
      // Made anew in each step even when the value repeats, so that a match between steps has to
      // come from the parameters and not from a shared node.
      NodePtr factor = ScalarNode(Value(varying ? k : 1), dim4(1), f32);
      acc = BinaryNode(Op::Add, acc, BinaryNode(op, x, factor));
    }
    return acc;
  }
  Launch Stored(Launch l, dtype type) {
    l.outputs[0].type = type;
    return l;
  }
  // Reduces along dim: 2 x 4 values along 0 give a 1 x 4 launch of length 2, along 1 a 2 x 1
  // launch of length 4. The shape set by OneOutput is replaced, as it describes the values and not
  // the result.
  Launch Reduced(const NodePtr& values, int dim, Reduction reduction) {
    Launch l = OneOutput(values);
    l.shape = values->shape;
    l.shape[dim] = 1;
    l.reduceDim = dim;
    l.reduceLength = values->shape[dim];
    l.reduction = reduction;
    l.accumulator = AccumulatorType(values->type);
    // OneOutput chose the type of the values; the result is stored in the accumulator's type
    // unless ReducedInto changes it back.
    l.outputs[0].type = l.accumulator;
    return l;
  }
  // The reduction taken in the accumulator's type, stored as f32.
  Launch ReducedInto(dtype accumulator) {
    Launch l = Reduced(Memory(f32, dim4(2, 4)), 0, Reduction::Minimum);
    l.accumulator = accumulator;
    l.outputs[0].type = f32;
    return l;
  }
  Launch TwoOutputs(bool shared) {
    NodePtr a = BinaryNode(Op::Add, Memory(f32), Scalar(f32));
    Launch l = OneOutput(a);
    // Copies strides and type from the first output, which fits because both roots are f32 with 8
    // elements. The root and the buffer are then replaced.
    Output second = l.outputs[0];
    second.root = shared ? a : BinaryNode(Op::Mul, Memory(f32), Scalar(f32));
    second.out.buffer = Buffer(0x1100);
    l.outputs.push_back(second);
    return l;
  }
  // x * s and x * s + s, the sum first or second.
  Launch Stacked(bool sumFirst) {
    NodePtr product = BinaryNode(Op::Mul, Memory(f32), Scalar(f32));
    // The added scalar is a node of its own, although its value equals the factor's.
    NodePtr sum = BinaryNode(Op::Add, product, Scalar(f32));
    // One root lies inside the other's tree, so a node is both stored and read on. The two orders
    // check that it does not matter to equal keys which output is listed first.
    Launch l = OneOutput(sumFirst ? sum : product);
    Output second = l.outputs[0];
    second.root = sumFirst ? product : sum;
    second.out.buffer = Buffer(0x1100);
    l.outputs.push_back(second);
    return l;
  }
  // One buffer per handle, so that the twins read the same buffers.
  BufferPtr Buffer(std::uintptr_t handle) {
    // A missing handle gets an empty entry here, which the next line fills. The entries last as
    // long as this object, across both calls of Launches.
    BufferPtr& b = buffers_[handle];
    if (!b) b = FakeBuffer(handle);
    return b;
  }

  int variant_ = 0;
  std::map<std::uintptr_t, BufferPtr> buffers_;
};

TEST(ArraylibKernelText, EqualKeysGiveEqualSourcesForEveryNodeKind) {
  EveryKind kinds;
  // The first list is complete before the second is begun, which is necessary because both calls
  // set and read the same variant_. One object makes both, so the twins find the same input
  // buffers.
  auto first = kinds.Launches(0), twins = kinds.Launches(1);
  ASSERT_EQ(first.size(), twins.size());
  std::vector<KernelPlan> plans;
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < first.size(); ++i) {
    plans.push_back(PlanKernel(first[i].second));
    // Planned and written from the same launch, since a plan is good just for the buffers it
    // holds.
    sources.push_back(KernelSource(first[i].second, plans.back()));
    KernelPlan twin = PlanKernel(twins[i].second);
    EXPECT_EQ(twin.key, plans.back().key) << first[i].first;
    EXPECT_EQ(KernelSource(twins[i].second, twin), sources.back()) << first[i].first;
  }
  // Compares different entries too. Two of them may share a key, but then the texts have to agree;
  // equal texts under different keys are allowed and would merely build a kernel twice.
  for (std::size_t i = 0; i < plans.size(); ++i)
    for (std::size_t j = i + 1; j < plans.size(); ++j) {
      if (plans[i].key != plans[j].key) continue;
      EXPECT_EQ(sources[i], sources[j]) << first[i].first << " and " << first[j].first;
    }
}

// A chain given as its first step and every step's leaf parameters (as the
// engine replays loops) must plan as the chain of nodes does: one kernel,
// the same parameters.
TEST(ArraylibKernelText, SeriesPlansAsTheChainOfItsNodes) {
  struct Series {
    const char* name;
    bool scaleVaries, offsetVaries;
  };
  const std::vector<Series> cases = {{"scalar varies", true, false},
                                     {"view moves", false, true},
                                     {"both", true, true},
                                     {"neither", false, false}};
  constexpr int kSteps = 6;
  BufferPtr xs = FakeBuffer(0x2000);
  for (const Series& c : cases) {
    NodePtr base = MemoryNode(FakeBuffer(0x2100), dim4(8), f32);
    // Makes a new node on each call, so the chain has a separate view per step even when the
    // offset stays 0.
    auto view = [&](int k) {
      NodePtr v = MemoryNode(xs, dim4(8), f32);
      v->access.offset = c.offsetVaries ? k : 0;
      return v;
    };
    // Gives 1, 2, .. 6 when the scale varies, and 2 in each step otherwise.
    auto scale = [&](int k) { return ScalarNode(c.scaleVaries ? k + 1 : 2, dim4(1), f32); };
    auto step = [&](const NodePtr& acc, int k) {
      return BinaryNode(Op::Add, acc, BinaryNode(Op::Mul, view(k), scale(k)));
    };
    NodePtr chain = base;
    for (int k = 0; k < kSteps; ++k) chain = step(chain, k);
    Launch nodes = OneOutput(chain);
    KernelPlan expected = PlanKernel(nodes);
    ASSERT_EQ(expected.loop.steps, static_cast<std::size_t>(kSteps)) << c.name;

    // The series holds just step 0 as nodes; steps 1 to 5 exist only as words in the record built
    // below.
    NodePtr first = step(base, 0);
    // first is base + view * scale, so its right operand is the product, with the view on the left
    // and the scale on the right. The raw pointers stay valid as long as first holds the tree.
    const Node* firstView = first->b->a.get();
    const Node* firstScale = first->b->b.get();
    Launch series = OneOutput(first);
    // Takes over the chain's output with its buffer, so that a difference in the parameters can
    // come from the steps alone.
    series.outputs[0].out = nodes.outputs[0].out;
    // Each step's record: the view's words, then the scale's.
    std::int32_t scratch[2 * kMaxLeafWords];
    // LeafWords returns the position after the last word it wrote, so the difference is the count.
    // Measuring step 0 is enough, as the steps differ in values and not in the kind of leaf.
    const auto viewWords = static_cast<std::uint32_t>(LeafWords(*view(0), scratch) - scratch);
    // The scale is written right behind the view, so measuring from the start of scratch gives the
    // length of the whole record.
    const auto stride =
        static_cast<std::uint32_t>(LeafWords(*scale(0), scratch + viewWords) - scratch);
    std::vector<std::int32_t> words(kSteps * stride);
    for (int k = 0; k < kSteps; ++k) {
      // Step k's record starts at k * stride, with the view at its beginning and the scale
      // viewWords later, the same places that the leaf entries below name.
      LeafWords(*view(k), words.data() + k * stride);
      LeafWords(*scale(k), words.data() + k * stride + viewWords);
    }
    // Filled in by PlanSeries through the pointers below: nonzero when a leaf's words are not the
    // same in all steps.
    char viewVaries = 0, scaleVaries = 0;
    // Each entry names a leaf of the first step, where its words begin in a record, how many there
    // are and where to report whether they vary. The second entry's count is what the view leaves
    // of the stride.
    SeriesRecord steps{words.data(),
                       stride,
                       {{firstView, 0, viewWords, &viewVaries},
                        {firstScale, viewWords, stride - viewWords, &scaleVaries}}};
    // base is named as the value that the first step starts from, the place the accumulator takes
    // in later steps.
    KernelPlan got = PlanSeries(series, {base.get()}, kSteps, steps, 1);
    EXPECT_EQ(viewVaries != 0, c.offsetVaries) << c.name;
    EXPECT_EQ(scaleVaries != 0, c.scaleVaries) << c.name;
    EXPECT_EQ(got.key, expected.key) << c.name;
    EXPECT_EQ(got.params, expected.params) << c.name;
    EXPECT_EQ(KernelSource(series, got), KernelSource(nodes, expected)) << c.name;
  }
}

// What a step records of a leaf (its parameters) makes a leaf the kernel
// reads alike: the engine rebuilds replayed steps' leaves from them.
TEST(ArraylibKernelText, LeavesComeBackFromTheirParameters) {
  NodePtr strided = MemoryNode(FakeBuffer(0x3000), dim4(4, 3), f32, 5);
  strided->access.offset = 7;
  // Dense columns of 4 elements would be 4 apart, so a stride of 9 shows up if the copy falls back
  // to the dense layout.
  strided->access.strides[1] = 9;
  NodePtr lookup = MemoryNode(FakeBuffer(0x3100), dim4(6), f32);
  lookup->access.indices = FakeBuffer(0x3200);
  lookup->access.lookupDim = 0;
  lookup->access.indicesOffset = 3;
  // The values are picked to strain the words: 1/3 needs both halves of a double, 4000000000 lies
  // above the largest signed 32-bit number, 2147483647, and -7 and -2.5 need their sign.
  const std::vector<std::pair<const char*, NodePtr>> leaves = {
      {"f32 scalar", ScalarNode(-2.5, dim4(1), f32)},
      {"f64 scalar", ScalarNode(1.0 / 3, dim4(1), f64)},
      {"s32 scalar", ScalarNode(-7, dim4(1), s32)},
      {"u32 scalar", ScalarNode(4000000000.0, dim4(1), u32)},
      {"iota", IotaNode(2, 0.5, 6, false)},
      {"batched iota", IotaNode(1, 2, 6, true)},
      {"one element", MemoryNode(FakeBuffer(0x3300), dim4(1), s32)},
      {"strided, batched", strided},
      {"index table", lookup}};
  for (const auto& [name, leaf] : leaves) {
    std::int32_t words[kMaxLeafWords], again[kMaxLeafWords];
    std::int32_t* end = LeafWords(*leaf, words);
    // The original leaf goes in beside its words, and the copy has to agree with it in kind, type,
    // shape and buffers as well as in its parameters.
    NodePtr back = LeafFromWords(*leaf, words);
    // The counts are compared separately because the comparison below covers just the first leaf's
    // words and would miss extra ones.
    EXPECT_EQ(LeafWords(*back, again) - again, end - words) << name;
    EXPECT_TRUE(std::equal(words, end, again)) << name;
    EXPECT_EQ(back->op, leaf->op) << name;
    EXPECT_EQ(back->type, leaf->type) << name;
    EXPECT_EQ(back->shape, leaf->shape) << name;
    EXPECT_EQ(back->batch, leaf->batch) << name;
    // Compares pointers: the copy must refer to the same buffer object, since a plan tells buffers
    // apart by object.
    EXPECT_EQ(back->access.buffer, leaf->access.buffer) << name;
    EXPECT_EQ(back->access.indices, leaf->access.indices) << name;
  }
}

}  // namespace
}  // namespace af::detail
