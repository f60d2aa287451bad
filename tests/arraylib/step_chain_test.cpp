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

}  // namespace
