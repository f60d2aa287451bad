// The driver of oclLaplace run in this process on PoCL: what one launch of
// the kernel it builds adds to the result buffer, against the host loop with
// the kernel's basis functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "LaplaceDriver.hpp"
#include "LaplaceHost.hpp"
#include "includes_dir.hpp"
#include "opencl_runtime.hpp"

namespace {

struct Problem {
  unsigned n, k;
  std::vector<double> level, level_int, index, lcl_q, lcl_q_inv, lambda, alpha, result;
};

Problem EmptyProblem(unsigned n, unsigned k) {
  return {n,
          k,
          std::vector<double>(n * k),
          std::vector<double>(n * k),
          std::vector<double>(n * k),
          std::vector<double>(k),
          std::vector<double>(k),
          std::vector<double>(k),
          std::vector<double>(n),
          std::vector<double>(n)};
}

// The benchmark's own data: random whole numbers, not a consistent grid.
Problem BenchmarkProblem(unsigned n, unsigned k) {
  Problem p = EmptyProblem(n, k);
  FillLaplaceInputs(p.level.data(), p.level_int.data(), p.index.data(), p.lcl_q.data(),
                    p.lcl_q_inv.data(), p.lambda.data(), p.alpha.data(), p.result.data(), n, k);
  return p;
}

// Hat functions of levels 1 to 3 with odd indices: level 2^l, width 2^-l.
Problem ConsistentProblem(unsigned n, unsigned k) {
  Problem p = EmptyProblem(n, k);
  for (unsigned point = 0; point < n; ++point) {
    for (unsigned d = 0; d < k; ++d) {
      unsigned l = 1 + (point / (d + 1) + d) % 3;
      double cells = std::ldexp(1.0, static_cast<int>(l));
      p.level[point * k + d] = cells;
      p.level_int[point * k + d] = 1 / cells;
      p.index[point * k + d] = 2 * ((point * 7 + d * 3) % (1u << (l - 1))) + 1;
    }
    p.alpha[point] = 0.1 * (point % 7 + 1);
  }
  for (unsigned d = 0; d < k; ++d) {
    p.lcl_q[d] = 1 + 0.5 * d;
    p.lcl_q_inv[d] = 1 / p.lcl_q[d];
    p.lambda[d] = 1 + 0.25 * d;
  }
  return p;
}

std::vector<double> Reference(Problem p) {
  std::vector<double> sum(p.n);
  ApplyLaplaceOperator(gradient, l2dot, p.level.data(), p.level_int.data(), p.index.data(),
                       sum.data(), p.lcl_q_inv.data(), p.lcl_q.data(), p.alpha.data(),
                       p.lambda.data(), p.n, p.k);
  return sum;
}

std::vector<double> DeviceResult() {
  std::vector<double> values(storagesize);
  EXPECT_EQ(clEnqueueReadBuffer(command_queue, dev_ptrresult, CL_TRUE, 0, hst_ptrresult_mem_size,
                                values.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  return values;
}

// result = start + launches * added, to rounding of fast relaxed math against
// the largest entry (terms of both signs may cancel).
void ExpectAdded(const std::vector<double>& result, const std::vector<double>& start,
                 const std::vector<double>& added, double launches) {
  double largest = 0;
  for (double value : added) largest = std::max(largest, std::fabs(value));
  ASSERT_EQ(result.size(), added.size());
  for (size_t i = 0; i < result.size(); ++i)
    EXPECT_NEAR(result[i], start[i] + launches * added[i], 1e-11 * largest) << "point " << i;
}

struct NumbersCase {
  const char* title;
  Problem (*make)(unsigned n, unsigned k);
  unsigned n, k;  // k of 14 and more: the Base text
};

class DriverNumbers : public ::testing::TestWithParam<NumbersCase> {
 protected:
  void SetUp() override {
    setenv("OCLBENCH_PLATFORM", "0", 1);
    setenv("OCLBENCH_DEVICE_TYPE", "cpu", 1);
  }
};

TEST_P(DriverNumbers, EachLaunchAddsTheOperatorOnce) {
  const NumbersCase& c = GetParam();
  Problem p = c.make(c.n, c.k);
  std::vector<double> added = Reference(p);
  ASSERT_GT(*std::max_element(added.begin(), added.end()), 0);
  // A start that is not zero shows where the device buffer starts from.
  for (unsigned i = 0; i < c.n; ++i) p.result[i] = 0.5 * i;
  const std::vector<double> start = p.result;

  IncludesDir dir;
  RunOCLLaplaceForKernel(c.k, p.level_int.data(), c.k, c.n, p.index.data(), c.k, c.n,
                         p.lcl_q.data(), c.k, p.level.data(), c.k, c.n, p.result.data(), c.n,
                         p.lcl_q_inv.data(), c.k, p.alpha.data(), c.n, c.n, p.lambda.data(), c.k);
  ExpectAdded(DeviceResult(), start, added, 1);
  EXPECT_EQ(p.result, start) << "the host result array changed";

  ExecLaplaceFor();
  ExpectAdded(DeviceResult(), start, added, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Problems, DriverNumbers,
    ::testing::Values(NumbersCase{"ConsistentGrid", ConsistentProblem, 256, 3},
                      NumbersCase{"BenchmarkData", BenchmarkProblem, 256, 4},
                      NumbersCase{"ConsistentGridBaseText", ConsistentProblem, 256, 14},
                      NumbersCase{"BenchmarkDataTwoGroups", BenchmarkProblem, 512, 2}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

}  // namespace
