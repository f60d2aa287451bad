// Host loops that add one term per step to an accumulator in a gfor loop:
// chains of steps that the engine runs in one kernel or, long enough, in
// several chunks, each chunk starting where the one before stopped.
#include <gtest/gtest.h>

#include <arrayfire.h>
#include <arraylib/internal/counters.h>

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

}  // namespace
