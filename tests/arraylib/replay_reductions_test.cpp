// Loops whose repeated step reduces an array and reads the result, against
// the same loops on the host: every reduction kind and element type, whole
// and along a dimension, loops that change in the middle, host reads in the
// middle, and a reduction of the step before's value (built as before).
#include <gtest/gtest.h>

#include <arrayfire.h>
#include <arraylib/internal/counters.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host_values.hpp"

namespace {

constexpr int kRows = 4, kColumns = 3;
constexpr int kSteps = 600;  // long enough for three chunks (of 128, 256, then the rest)

// Small values, so that every sum and product below is exact in each type.
double X(int k) { return 1 + (k * 5) % 3 * 0.5 * (k % 2); }  // 1, 1.5 or 2 (integers: 1 or 2)
double S(int j) { return 1 + j % 2; }

enum class Kind { kSum, kProduct, kMin, kMax };

af::array ReduceOnDevice(Kind kind, const af::array& a, int dim) {
  switch (kind) {
    case Kind::kSum: return af::sum(a, dim);
    case Kind::kProduct: return af::product(a, dim);
    case Kind::kMin: return af::min(a, dim);
    case Kind::kMax: return af::max(a, dim);
  }
  return a;
}

double Combine(Kind kind, double acc, double v) {
  switch (kind) {
    case Kind::kSum: return acc + v;
    case Kind::kProduct: return acc * v;
    case Kind::kMin: return std::min(acc, v);
    case Kind::kMax: return std::max(acc, v);
  }
  return acc;
}

// The host's x in the element type: integers truncate, booleans are 0 or 1.
std::vector<double> HostX(af::dtype type) {
  std::vector<double> x;
  for (int k = 0; k < kRows * kColumns; ++k) {
    const double v = X(k);
    x.push_back(type == b8 ? (v != 0 ? 1 : 0) : type == f32 || type == f64 ? v : std::trunc(v));
  }
  return x;
}

// x as kRows x kColumns, or as one column of all its elements for dim -1.
af::array DeviceX(af::dtype type, int dim) {
  std::vector<double> x;
  for (int k = 0; k < kRows * kColumns; ++k) x.push_back(X(k));
  af::array a =
      dim < 0 ? af::array(kRows * kColumns, x.data()) : af::array(kRows, kColumns, x.data());
  return a.as(type);
}

// The reduction of x * s along dim (-1: every element), each result element in double.
std::vector<double> ReduceOnHost(Kind kind, const std::vector<double>& x, double s, int dim) {
  std::vector<double> out;
  const int outer = dim == 1 ? kRows : dim == 0 ? kColumns : 1;
  const int inner = dim == 1 ? kColumns : dim == 0 ? kRows : kRows * kColumns;
  for (int o = 0; o < outer; ++o) {
    double acc = 0;
    for (int i = 0; i < inner; ++i) {
      const double v = x[dim == 1 ? o + i * kRows : i + o * kRows] * s;
      acc = i == 0 ? v : Combine(kind, acc, v);
    }
    out.push_back(acc);
  }
  return out;
}

struct Case {
  const char* name;
  Kind kind;
  af::dtype type;
  int dim;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const std::pair<const char*, Kind> kinds[] = {
      {"sum", Kind::kSum}, {"product", Kind::kProduct}, {"min", Kind::kMin}, {"max", Kind::kMax}};
  const std::pair<const char*, af::dtype> types[] = {{"f32", f32}, {"f64", f64}, {"s32", s32},
                                                     {"u32", u32}, {"u8", u8},   {"b8", b8}};
  // Each type once, the kinds and dimensions (whole, 0, 1) in turn.
  int at = 0;
  for (const auto& [typeName, type] : types) {
    cases.push_back({typeName, kinds[at % 4].second, type, at % 3 - 1});
    ++at;
  }
  return cases;
}

std::string Label(const Case& c) {
  const char* kinds[] = {"sum", "product", "min", "max"};
  return std::string(kinds[static_cast<int>(c.kind)]) + " of " + c.name + " along " +
         std::to_string(c.dim);
}

// total = total + reduce(x * s(j), dim) as f64, each step j; with
// changeAt >= 0, from that step on the step reduces with max instead, and
// with readAt >= 0 the host reads the reduction and total at that step.
struct Totals {
  std::vector<double> total;
  double read = 0;  // the reduction's first element + total's at readAt
};

Totals OnDevice(const Case& c, int changeAt, int readAt) {
  const af::array x = DeviceX(c.type, c.dim);
  af::array total = af::constant(0, c.dim == 1 ? kRows : 1, c.dim == 0 ? kColumns : 1, f64);
  Totals run;
  for (int j = 0; j < kSteps; ++j) {
    const Kind kind = changeAt >= 0 && j >= changeAt ? Kind::kMax : c.kind;
    af::array r = ReduceOnDevice(kind, x * S(j), c.dim);
    total = total + r.as(f64);
    if (j == readAt) run.read = Values<double>(r.as(f64))[0] + Values<double>(total)[0];
  }
  run.total = Values<double>(total);
  return run;
}

Totals OnHost(const Case& c, int changeAt, int readAt) {
  const std::vector<double> x = HostX(c.type);
  Totals run;
  for (int j = 0; j < kSteps; ++j) {
    const Kind kind = changeAt >= 0 && j >= changeAt ? Kind::kMax : c.kind;
    // A boolean times a scalar is single precision (see the documented API).
    const std::vector<double> r = ReduceOnHost(kind, x, S(j), c.dim);
    run.total.resize(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) run.total[i] += r[i];
    if (j == readAt) run.read = r[0] + run.total[0];
  }
  return run;
}

std::string Mismatches(const Totals& got, const Totals& want) {
  std::string faults;
  if (got.total.size() != want.total.size()) return "wrong size";
  for (std::size_t i = 0; i < want.total.size(); ++i)
    if (!Near(want.total[i], got.total[i]))
      faults += "total[" + std::to_string(i) + "] = " + std::to_string(got.total[i]) + ", host " +
                std::to_string(want.total[i]) + "; ";
  if (!Near(want.read, got.read))
    faults += "read " + std::to_string(got.read) + ", host " + std::to_string(want.read) + "; ";
  return faults;
}

// Steps before a trace starts: one batch of their sums, the roots' values;
// then two launches a chunk (at most three chunks), and the host's read.
constexpr unsigned long long kMostLaunches = 2 + 2 * 3 + 1;

struct Counts {
  unsigned long long replayed, launches;
};

Counts Measure(const std::function<void()>& run) {
  const CountSince replayed(arraylib::internal::ReplayedStepCount);
  const CountSince launches(arraylib::internal::KernelLaunchCount);
  run();
  return {replayed(), launches()};
}

// Every kind and type: the same totals as the host, most steps replayed,
// and about two launches a chunk (the reductions', the steps').
TEST(ArraylibReplayReductions, ReductionsAsOperandsMatchHostAndReplay) {
  for (const Case& c : Cases()) {
    Totals got;
    const Counts counts = Measure([&] { got = OnDevice(c, -1, -1); });
    EXPECT_EQ(Mismatches(got, OnHost(c, -1, -1)), "") << Label(c);
    EXPECT_GE(counts.replayed, static_cast<unsigned long long>(kSteps / 2)) << Label(c);
    EXPECT_LE(counts.launches, kMostLaunches) << Label(c);
  }
}

// A loop that changes its reduction in the middle, and one read on the
// host in the middle, go on replaying and match the host.
TEST(ArraylibReplayReductions, ChangedAndReadInTheMiddleMatchHost) {
  for (const Case& c : Cases()) {
    if (c.type != f32 && c.type != u8) continue;
    EXPECT_EQ(Mismatches(OnDevice(c, kSteps / 2, -1), OnHost(c, kSteps / 2, -1)), "")
        << Label(c) << ", changed";
    EXPECT_EQ(Mismatches(OnDevice(c, -1, kSteps / 3), OnHost(c, -1, kSteps / 3)), "")
        << Label(c) << ", read";
  }
}

// r = sum(x * r) * 0.025 + s; total = total + r: each step's reduction
// reads the step before's r, so the step is not replayed as it is; the
// results are the host's.
TEST(ArraylibReplayReductions, ReductionOfTheStepBeforesValueMatchesHost) {
  const std::vector<double> x = HostX(f32);
  const af::array dx = DeviceX(f32, -1);
  af::array r = af::constant(0.25, 1), total = af::constant(0, 1);
  double hostR = 0.25, hostTotal = 0;
  for (int j = 0; j < kSteps; ++j) {
    r = af::sum(dx * r) * 0.025 + S(j);
    total = total + r;
    double sum = 0;
    for (double e : x) sum += e * hostR;
    hostR = sum * 0.025 + S(j);
    hostTotal += hostR;
  }
  EXPECT_TRUE(Near(hostR, Values(r)[0], 1e-4));
  EXPECT_TRUE(Near(hostTotal, Values(total)[0], 1e-4));
}

}  // namespace
