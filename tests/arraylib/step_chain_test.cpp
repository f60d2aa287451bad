// Host loops that add one term per step to an accumulator in a gfor loop:
// chains of steps that the engine runs in one kernel or, long enough, in
// several chunks, each chunk starting where the one before stopped.
#include <gtest/gtest.h>

#include <arrayfire.h>
#include <arraylib/internal/counters.h>

#include <cstdlib>
#include <vector>

#include "host_values.hpp"

namespace {

constexpr int kIterations = 6;

struct Chain {
  const char* name;
  int steps;
  bool fromConstant;  // the accumulator starts as a constant, not as an array in memory
};

const std::vector<Chain>& Chains() {
  static const std::vector<Chain> cases = {
      {"one step", 1, true},
      {"two steps", 2, true},
      {"many steps", 90, true},
      {"several chunks", 1300, true},
      {"one step from memory", 1, false},
      {"several chunks from memory", 1300, false},
  };
  return cases;
}

std::vector<float> Xs() { return {0.5f, -1.25f, 2, 0.125f, 3, -0.75f}; }

// acc(i) = start(i) + sum over j of x(i) * (j % 3 + 1) - (j % 5), into y(i).
std::vector<float> RunChain(const Chain& c) {
  std::vector<float> x = Xs();
  af::array X(kIterations, x.data()), y = af::constant(0, kIterations, f32);
  af::array start = X * 0.5f;
  af::eval(start);
  gfor(af::seq i, kIterations) {
    af::array acc = c.fromConstant ? af::constant(1.5, 1, f32) : start(i);
    for (int j = 0; j < c.steps; ++j)
      acc += X(i) * static_cast<float>(j % 3 + 1) - static_cast<float>(j % 5);
    y(i) = acc;
  }
  return Values(y);
}

double HostChain(const Chain& c, int i) {
  double acc = c.fromConstant ? 1.5 : Xs()[i] * 0.5;
  for (int j = 0; j < c.steps; ++j) acc += Xs()[i] * static_cast<double>(j % 3 + 1) - (j % 5);
  return acc;
}

TEST(ArraylibStepChains, ChainsMatchPlainLoops) {
  for (const Chain& c : Chains()) {
    std::vector<float> got = RunChain(c);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kIterations)) << c.name;
    for (int i = 0; i < kIterations; ++i)
      EXPECT_TRUE(Near(HostChain(c, i), got[i], 1e-4)) << c.name << ", i " << i << ": " << got[i];
  }
}

// The first chunk of a chain starts from the constant, the later ones from
// memory: one kernel serves them all, so a chain of one chunk compiles all
// that a chain of many needs.
TEST(ArraylibStepChains, ChunksOfAChainShareOneKernel) {
  for (bool fromConstant : {true, false}) {
    Chain c{"one chunk", 90, fromConstant};
    RunChain(c);
    unsigned long long compiled = arraylib::internal::KernelCompileCount();
    for (int steps : {1300, 2900}) {
      c.steps = steps;
      RunChain(c);
      EXPECT_EQ(arraylib::internal::KernelCompileCount(), compiled)
          << steps << " steps" << (fromConstant ? " from a constant" : " from memory");
    }
  }
}

// Chains whose steps read a moving element of Y, scale by their own
// scalar, and change structure from step changeAt on (changeAt == steps:
// never): what the engine replays from one planned step must be what a
// plain loop computes, wherever the structure changes.
struct ReplayedChain {
  const char* name;
  int steps;
  int changeAt;
  enum Change { Operation, AccumulatorSide, RowInsteadOfValue } change;
  bool hoisted;  // X(i) made once before the loop instead of in every step
};

const std::vector<ReplayedChain>& ReplayedChains() {
  static const std::vector<ReplayedChain> cases = {
      {"offsets and scalars only", 90, 90, ReplayedChain::Operation, true},
      {"offsets and scalars only, X(i) in every step", 90, 90, ReplayedChain::Operation, false},
      {"offsets and scalars only, several chunks", 1300, 1300, ReplayedChain::Operation, true},
      {"another operation from step 40", 90, 40, ReplayedChain::Operation, true},
      {"the accumulator on the other side from step 40", 90, 40, ReplayedChain::AccumulatorSide,
       false},
      {"a row of X instead of one value from step 700", 1300, 700, ReplayedChain::RowInsteadOfValue,
       true},
  };
  return cases;
}

constexpr int kYs = 7;
float YAt(int j, float shift) { return 0.25f * static_cast<float>(j % kYs) - 0.5f + shift; }
float ScaleAt(int j, float shift) { return static_cast<float>(j % 4 + 1) * (1 + shift); }

std::vector<float> RunReplayed(const ReplayedChain& c, float shift) {
  std::vector<float> x = Xs(), y;
  for (int j = 0; j < kYs; ++j) y.push_back(YAt(j, shift));
  af::array X(kIterations, x.data()), Y(kYs, y.data()), out = af::constant(0, kIterations, f32);
  gfor(af::seq i, kIterations) {
    af::array xi = X(i);
    af::array acc = af::constant(0.5, 1, f32);
    for (int j = 0; j < c.steps; ++j) {
      af::array yj = Y(af::seq(j % kYs, j % kYs));
      af::array xs = c.hoisted ? xi : X(i);
      const float scale = ScaleAt(j, shift);
      const bool changed = j >= c.changeAt;
      if (changed && c.change == ReplayedChain::Operation)
        acc += (xs - yj) * scale;
      else if (changed && c.change == ReplayedChain::AccumulatorSide)
        acc = xs * yj * scale + acc;
      else if (changed && c.change == ReplayedChain::RowInsteadOfValue)
        acc += xs * X(af::seq(j % kIterations, j % kIterations)) * scale;
      else
        acc += xs * yj * scale;
    }
    out(i) = acc;
  }
  return Values(out);
}

double HostReplayed(const ReplayedChain& c, int i, float shift) {
  const double x = Xs()[i];
  double acc = 0.5;
  for (int j = 0; j < c.steps; ++j) {
    const double y = YAt(j, shift), scale = ScaleAt(j, shift);
    if (j >= c.changeAt && c.change == ReplayedChain::Operation)
      acc += (x - y) * scale;
    else if (j >= c.changeAt && c.change == ReplayedChain::RowInsteadOfValue)
      acc += x * Xs()[j % kIterations] * scale;
    else
      acc += x * y * scale;
  }
  return acc;
}

TEST(ArraylibStepChains, ReplayedStepsMatchPlainLoops) {
  for (const ReplayedChain& c : ReplayedChains()) {
    std::vector<float> got = RunReplayed(c, 0);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kIterations)) << c.name;
    for (int i = 0; i < kIterations; ++i)
      EXPECT_TRUE(Near(HostReplayed(c, i, 0), got[i], 1e-4))
          << c.name << ", i " << i << ": " << got[i];
  }
}

// Other values and offsets in the same structure are parameters only.
TEST(ArraylibStepChains, ReplayedStepsOfOtherValuesShareTheirKernels) {
  for (const ReplayedChain& c : ReplayedChains()) {
    RunReplayed(c, 0);
    const unsigned long long compiled = arraylib::internal::KernelCompileCount();
    std::vector<float> got = RunReplayed(c, 0.75f);
    EXPECT_EQ(arraylib::internal::KernelCompileCount(), compiled) << c.name;
    for (int i = 0; i < kIterations; ++i)
      EXPECT_TRUE(Near(HostReplayed(c, i, 0.75f), got[i], 1e-4)) << c.name << ", i " << i;
  }
}

// A loop whose step reads a value of the step before that is not its
// accumulator (t, made before the accumulator), so that it is not
// replayed, and that changes its structure every `period` steps (never:
// 0), on 13 elements.
struct ChangingLoop {
  int steps;
  int period;
  bool Changed(int j) const { return period > 0 && (j / period) % 2 == 1; }
};
constexpr int kElements = 13;

float TermAt(int j, int e) { return 0.01f * static_cast<float>(e) * static_cast<float>(j % 7); }

std::vector<float> RunChanging(const ChangingLoop& c) {
  std::vector<float> base(kElements);
  for (int e = 0; e < kElements; ++e) base[e] = 0.01f * static_cast<float>(e);
  af::array terms(kElements, base.data()), x = af::constant(1, kElements), previous = x;
  for (int j = 0; j < c.steps; ++j) {
    af::array t = terms * static_cast<float>(j % 7);
    x = c.Changed(j) ? (x - previous) * 0.25f : x * 0.5f + previous;
    previous = t;
  }
  return Values(x);
}

double HostChanging(const ChangingLoop& c, int e) {
  double x = 1, previous = 1;
  for (int j = 0; j < c.steps; ++j) {
    x = c.Changed(j) ? (x - previous) * 0.25 : x * 0.5 + previous;
    previous = TermAt(j, e);
  }
  return x;
}

// However long the loop and wherever it changes, no kernel writes out a
// tree taller than the height limit (with the 8 operations a tree may wait
// for others of its loop): a chain that grew past the limit above steps of
// another structure has those evaluated first.
TEST(ArraylibStepChains, KernelsOfChangingLoopsStayWithinTheHeightLimit) {
  const char* limit = std::getenv("AF_OPENCL_MAX_JIT_LEN");
  const unsigned long long tallest = (limit ? std::atoi(limit) : 100) + 8;
  for (const ChangingLoop& c : {ChangingLoop{450, 75}}) {
    std::vector<float> got = RunChanging(c);
    for (int e = 0; e < kElements; ++e)
      EXPECT_TRUE(Near(HostChanging(c, e), got[e], 1e-4))
          << c.steps << " steps changing every " << c.period << ", element " << e;
    EXPECT_LE(arraylib::internal::TallestKernelTree(), tallest) << c.steps << " steps";
  }
  // A loop as long again compiles about as much as the first did.
  const unsigned long long compiled = arraylib::internal::KernelCompileCount();
  RunChanging({900, 75});
  EXPECT_LE(arraylib::internal::TallestKernelTree(), tallest);
  EXPECT_LE(arraylib::internal::KernelCompileCount(), 2 * compiled);
}

// A loop whose step puts a new array in memory, adds it to an accumulator
// and reads the accumulator with a launch of its own: each step's tree is
// the one before with one more operation over one more buffer, so each
// read would be a kernel of another structure, up to the height limit.
enum class GrowingRead { kWrite, kSum, kEvaluation };
struct GrowingLoop {
  const char* name;
  GrowingRead read;
};
constexpr int kGrowingElements = 5;

float GrowingTerm(int j, int e) {
  return (0.25f * static_cast<float>(e) - 0.5f) * static_cast<float>(j % 3);
}

// out, then acc.
std::vector<float> RunGrowing(GrowingRead read, int steps) {
  std::vector<float> t(kGrowingElements);
  for (int e = 0; e < kGrowingElements; ++e) t[e] = GrowingTerm(1, e);
  af::array terms(kGrowingElements, t.data());
  af::array acc = af::constant(1, kGrowingElements), out = af::constant(0, kGrowingElements);
  for (int j = 0; j < steps; ++j) {
    af::array added = terms * static_cast<float>(j % 3);
    added.eval();
    acc = acc + added;
    if (read == GrowingRead::kWrite) out(af::seq(0, kGrowingElements - 1)) -= acc;
    if (read == GrowingRead::kSum) out(af::seq(0, 0)) += af::sum(acc);
    if (read == GrowingRead::kEvaluation) out = (acc * 0.5f).eval();
  }
  std::vector<float> values = Values(out), accumulated = Values(acc);
  values.insert(values.end(), accumulated.begin(), accumulated.end());
  return values;
}

std::vector<double> HostGrowing(GrowingRead read, int steps) {
  std::vector<double> acc(kGrowingElements, 1), out(kGrowingElements, 0);
  for (int j = 0; j < steps; ++j) {
    double sum = 0;
    for (int e = 0; e < kGrowingElements; ++e) sum += acc[e] += GrowingTerm(j, e);
    for (int e = 0; e < kGrowingElements; ++e) {
      if (read == GrowingRead::kWrite) out[e] -= acc[e];
      if (read == GrowingRead::kEvaluation) out[e] = acc[e] * 0.5;
    }
    if (read == GrowingRead::kSum) out[0] += sum;
  }
  out.insert(out.end(), acc.begin(), acc.end());
  return out;
}

// The kernels of such a loop do not grow with it: a loop twice as long
// compiles nothing more.
TEST(ArraylibStepChains, KernelsOfLoopsOverANewBufferEachStepDoNotGrowWithTheLoop) {
  const std::vector<GrowingLoop> loops = {{"a write through an index", GrowingRead::kWrite},
                                          {"a sum into a view", GrowingRead::kSum},
                                          {"another array's evaluation", GrowingRead::kEvaluation}};
  constexpr int kSteps = 12;
  for (const GrowingLoop& loop : loops) {
    for (int steps : {kSteps, 2 * kSteps}) {
      const CountSince compiles(arraylib::internal::KernelCompileCount);
      const std::vector<float> got = RunGrowing(loop.read, steps);
      const std::vector<double> want = HostGrowing(loop.read, steps);
      ASSERT_EQ(got.size(), want.size()) << loop.name;
      for (std::size_t e = 0; e < want.size(); ++e)
        EXPECT_TRUE(Near(want[e], got[e], 1e-4))
            << loop.name << ", " << steps << " steps, value " << e << ": " << got[e];
      if (steps > kSteps) {
        EXPECT_EQ(compiles(), 0u) << loop.name;
      }
    }
  }
}

// A chain's work-item takes several elements (a vector's width on a CPU):
// element counts on both sides of such widths, in one and two dimensions,
// each step reading a slice that moves with the step (at its element's
// coordinates) and the value of two steps before.
struct Shape {
  const char* name;
  int rows, cols;
};
constexpr int kSlices = 3, kShapeSteps = 40;

float SliceValue(int i) { return 0.01f * static_cast<float>(i % 23) - 0.1f; }

std::vector<float> RunOnShape(const Shape& s) {
  std::vector<float> slices(static_cast<std::size_t>(s.rows * s.cols * kSlices));
  for (std::size_t i = 0; i < slices.size(); ++i) slices[i] = SliceValue(static_cast<int>(i));
  af::array a(s.rows, s.cols * kSlices, slices.data());  // the slices side by side
  af::array x = af::constant(1, s.rows, s.cols), before = af::constant(0.5, s.rows, s.cols);
  for (int j = 0; j < kShapeSteps; ++j) {
    const int first = j % kSlices * s.cols;
    af::array next = x * 0.5f + before * 0.25f + a(af::span, af::seq(first, first + s.cols - 1));
    before = x;
    x = next;
  }
  return Values(x);
}

double HostOnShape(const Shape& s, int e) {
  double x = 1, before = 0.5;
  for (int j = 0; j < kShapeSteps; ++j) {
    double next = x * 0.5 + before * 0.25 + SliceValue(j % kSlices * s.rows * s.cols + e);
    before = x;
    x = next;
  }
  return x;
}

TEST(ArraylibStepChains, ChainsOfEveryShapeMatchPlainLoops) {
  const std::vector<Shape> shapes = {
      {"one element", 1, 1}, {"3", 3, 1},      {"8", 8, 1},      {"9", 9, 1},
      {"17", 17, 1},         {"5 by 3", 5, 3}, {"9 by 2", 9, 2}, {"2 by 9", 2, 9},
  };
  for (const Shape& s : shapes) {
    std::vector<float> got = RunOnShape(s);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(s.rows * s.cols)) << s.name;
    for (int e = 0; e < s.rows * s.cols; ++e)
      EXPECT_TRUE(Near(HostOnShape(s, e), got[e], 1e-4))
          << s.name << ", element " << e << ": " << got[e];
  }
}

}  // namespace
