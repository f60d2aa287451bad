// arraylibHostCost: what one array operation of a repeated step costs the
// host. For each step shape, a pass builds the same step kSteps times on 1024
// floats, each time with a new scalar, then evaluates the result and waits for
// the device (af::sync); the counter ns_per_op is the pass's time over its
// operations. An untimed pass first compiles the shape's kernels and checks
// its result against the same steps on the host. Written to the ArrayFire 3 API
// alone; Google Benchmark's flags apply (--benchmark_repetitions, ...).
#include <arrayfire.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr dim_t kLength = 1024;
constexpr dim_t kHalf = kLength / 2;
constexpr int kSteps = 8192;  // as many as gforNBody's host iterations
// Of the largest host value; the device may sum in another order.
constexpr double kTolerance = 1e-4;

using Values = std::vector<float>;

// The new scalar of step j.
float Scalar(int j) { return static_cast<float>(j % 5); }

// A step shape: the step on arrays and the same step on host values.
struct Shape {
  const char* name;
  const char* text;  // the step as written, the benchmark's label
  int operations;    // the array operations one step issues
  dim_t length;      // of the accumulator
  void (*step)(af::array& acc, const af::array& x, int j);
  void (*hostStep)(Values& acc, const Values& x, int j);
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"add_mul", "acc = acc + x * s", 2, kLength,
       [](af::array& acc, const af::array& x, int j) { acc = acc + x * Scalar(j); },
       [](Values& acc, const Values& x, int j) {
         for (dim_t i = 0; i < kLength; ++i) acc[i] = acc[i] + x[i] * Scalar(j);
       }},
      {"temporary_read_twice", "t = x * s; acc = acc + t * (t - 1)", 4, kLength,
       [](af::array& acc, const af::array& x, int j) {
         af::array t = x * Scalar(j);
         acc = acc + t * (t - 1.0f);
       },
       [](Values& acc, const Values& x, int j) {
         for (dim_t i = 0; i < kLength; ++i) {
           float t = x[i] * Scalar(j);
           acc[i] = acc[i] + t * (t - 1.0f);
         }
       }},
      {"compare_cast", "acc = acc + (x > s / 4).as(f32) * (x - s / 4)", 5, kLength,
       [](af::array& acc, const af::array& x, int j) {
         float s = Scalar(j) / 4;
         acc = acc + (x > s).as(f32) * (x - s);
       },
       [](Values& acc, const Values& x, int j) {
         float s = Scalar(j) / 4;
         for (dim_t i = 0; i < kLength; ++i)
           acc[i] = acc[i] + (x[i] > s ? 1.0f : 0.0f) * (x[i] - s);
       }},
      {"index_assign", "acc(seq(0, 511)) = acc(seq(0, 511)) + x(seq(512, 1023)) * s", 5, kLength,
       [](af::array& acc, const af::array& x, int j) {
         af::seq low(0, kHalf - 1), high(kHalf, kLength - 1);
         acc(low) = acc(low) + x(high) * Scalar(j);
       },
       [](Values& acc, const Values& x, int j) {
         for (dim_t i = 0; i < kHalf; ++i) acc[i] = acc[i] + x[kHalf + i] * Scalar(j);
       }},
      {"sum", "total = total + sum(x * s)", 3, 1,
       [](af::array& acc, const af::array& x, int j) { acc = acc + af::sum(x * Scalar(j)); },
       [](Values& acc, const Values& x, int j) {
         double total = 0;
         for (dim_t i = 0; i < kLength; ++i) total += x[i] * Scalar(j);
         acc[0] = acc[0] + static_cast<float>(total);
       }},
  };
  return shapes;
}

bool anyFailed = false;

struct Pass {
  double seconds;  // the issuing loop and the device's work
  double issuing;  // the issuing loop alone
};

// One pass from a zero accumulator.
Pass TimePass(const Shape& shape, const af::array& x, af::array& acc) {
  acc = af::constant(0, shape.length);
  acc.eval();
  af::sync();
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  for (int j = 0; j < kSteps; ++j) shape.step(acc, x, j);
  auto issued = Clock::now();
  acc.eval();
  af::sync();
  auto seconds = [start](Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
  };
  return {seconds(Clock::now()), seconds(issued)};
}

Values HostValues(const af::array& a) {
  Values values(static_cast<std::size_t>(a.elements()));
  a.host(values.data());
  return values;
}

// The pass's result against the host's steps: empty when they agree, else why not.
std::string Mismatch(const Shape& shape, const af::array& x, const af::array& acc) {
  Values hostX = HostValues(x), expected(static_cast<std::size_t>(shape.length), 0.0f);
  for (int j = 0; j < kSteps; ++j) shape.hostStep(expected, hostX, j);
  Values got = HostValues(acc);
  double scale = 0, error = 0;
  for (float e : expected) scale = std::max(scale, std::fabs(static_cast<double>(e)));
  for (std::size_t i = 0; i < got.size(); ++i) {
    double difference = std::fabs(static_cast<double>(got[i]) - expected[i]);
    if (std::isnan(difference) || difference > error) error = difference;  // NaN stays
  }
  if (error <= kTolerance * std::max(scale, 1.0)) return "";
  char text[160];
  std::snprintf(text, sizeof text, "wrong result: largest error %g, largest value %g", error,
                scale);
  return text;
}

// The first call for a shape runs an untimed pass, which compiles its kernels,
// and checks its result; later calls (repetitions) get the same answer.
std::string CheckOnce(const Shape& shape, const af::array& x) {
  static std::map<std::string, std::string> mismatches;
  auto found = mismatches.find(shape.name);
  if (found != mismatches.end()) return found->second;
  af::array acc;
  TimePass(shape, x, acc);
  return mismatches[shape.name] = Mismatch(shape, x, acc);
}

void Measure(benchmark::State& state, const Shape& shape) {
  state.SetLabel(shape.text);
  af::array x = af::randu(kLength);
  af::array acc;
  std::string mismatch = CheckOnce(shape, x);
  if (!mismatch.empty()) {
    state.SkipWithError(mismatch.c_str());
    anyFailed = true;
  }
  double seconds = 0, issuing = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop's own variable
    Pass pass = TimePass(shape, x, acc);
    state.SetIterationTime(pass.seconds);
    seconds += pass.seconds;
    issuing += pass.issuing;
  }
  double operations = static_cast<double>(kSteps) * shape.operations;
  state.counters["ns_per_op"] =
      benchmark::Counter(seconds * 1e9 / operations, benchmark::Counter::kAvgIterations);
  // The same over the issuing loop alone: the rest of a pass waits for the device.
  state.counters["issue_ns_per_op"] =
      benchmark::Counter(issuing * 1e9 / operations, benchmark::Counter::kAvgIterations);
  state.counters["ops_per_step"] = shape.operations;
}

// Google Benchmark does not catch: a library failure skips the shape with its message.
void HostCost(benchmark::State& state, const Shape& shape) {
  try {
    Measure(state, shape);
  } catch (const af::exception& e) {
    state.SkipWithError(e.what());
    anyFailed = true;
  }
}

double Smallest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

// Exit status 1 when a shape failed (its entry in the output says why).
int main(int argc, char** argv) {
  // Google Benchmark's registry owns what it registers.
  for (const Shape& shape : Shapes())
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
    benchmark::RegisterBenchmark((std::string("HostCost/") + shape.name).c_str(), HostCost, shape)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", Smallest);
  benchmark::AddCustomContext("steps_per_pass", std::to_string(kSteps));
  benchmark::AddCustomContext("array_length", std::to_string(kLength));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return anyFailed ? 1 : 0;
}
