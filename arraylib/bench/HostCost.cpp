// arraylibHostCost: what one array operation of a repeated step costs the
// host. For each step shape, a pass builds the same step kSteps times on 1024
// floats, each time with a new scalar, then evaluates the result and waits for
// the device (af::sync); the counter ns_per_op is the pass's time over its
// operations, issue_waits_per_pass the times its issuing loop blocked (the
// thread's voluntary context switches) and issue_preemptions_per_pass the
// times another thread took its core. An untimed pass first compiles the shape's kernels and checks
// its result against the same steps on the host. Written to the ArrayFire 3 API
// alone; Google Benchmark's flags apply (--benchmark_repetitions, ...).
#include <arrayfire.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "NBodyGfor.hpp"

namespace {

constexpr dim_t kLength = 1024;
constexpr dim_t kHalf = kLength / 2;
constexpr int kSteps = 8192;   // as many as gforNBody's host iterations
constexpr int kBodies = 1024;  // of the shape that runs gforNBody's own loop body
// Of the largest host value; the device may sum in another order.
constexpr double kTolerance = 1e-4;

using Values = std::vector<float>;

// The new scalar of step j.
float Scalar(int j) { return static_cast<float>(j % 5); }

// What the shapes read, on the device and as host values.
struct Inputs {
  af::array x;         // kLength values
  af::array pos, mas;  // kBodies bodies: x and y in two columns; masses in one row
  Values hostX, hostPos, hostMas;
};

// A step shape: its issuing loop on arrays and the same loop on host values.
struct Shape {
  const char* name;
  const char* text;     // the step as written, the benchmark's label
  int operations;       // the array operations one step issues
  int steps;            // a pass's steps (0: the program's step count)
  dim_t rows, columns;  // of the accumulator
  void (*issue)(af::array& acc, const Inputs& in, int steps);
  void (*expect)(Values& acc, const Inputs& in, int steps);
};

// The shapes that repeat one step: Step on arrays, HostStep on host values.
template <void (*Step)(af::array&, const af::array&, int)>
void Repeat(af::array& acc, const Inputs& in, int steps) {
  for (int j = 0; j < steps; ++j) Step(acc, in.x, j);
}
template <void (*HostStep)(Values&, const Values&, int)>
void RepeatOnHost(Values& acc, const Inputs& in, int steps) {
  for (int j = 0; j < steps; ++j) HostStep(acc, in.hostX, j);
}

void AddMul(af::array& acc, const af::array& x, int j) { acc = acc + x * Scalar(j); }
void AddMulOnHost(Values& acc, const Values& x, int j) {
  for (dim_t i = 0; i < kLength; ++i) acc[i] = acc[i] + x[i] * Scalar(j);
}

void TemporaryReadTwice(af::array& acc, const af::array& x, int j) {
  af::array t = x * Scalar(j);
  acc = acc + t * (t - 1.0f);
}
void TemporaryReadTwiceOnHost(Values& acc, const Values& x, int j) {
  for (dim_t i = 0; i < kLength; ++i) {
    float t = x[i] * Scalar(j);
    acc[i] = acc[i] + t * (t - 1.0f);
  }
}

void CompareCast(af::array& acc, const af::array& x, int j) {
  float s = Scalar(j) / 4;
  acc = acc + (x > s).as(f32) * (x - s);
}
void CompareCastOnHost(Values& acc, const Values& x, int j) {
  float s = Scalar(j) / 4;
  for (dim_t i = 0; i < kLength; ++i) acc[i] = acc[i] + (x[i] > s ? 1.0f : 0.0f) * (x[i] - s);
}

void IndexAssign(af::array& acc, const af::array& x, int j) {
  af::seq low(0, kHalf - 1), high(kHalf, kLength - 1);
  acc(low) = acc(low) + x(high) * Scalar(j);
}
void IndexAssignOnHost(Values& acc, const Values& x, int j) {
  for (dim_t i = 0; i < kHalf; ++i) acc[i] = acc[i] + x[kHalf + i] * Scalar(j);
}

// A step of writes through views of two targets: `-=` into acc, `*=` into
// another array, which the pass adds to acc at its end.
void TwoTargets(af::array& acc, const Inputs& in, int steps) {
  af::seq low(0, kHalf - 1), high(kHalf, kLength - 1);
  af::array other = af::constant(1, kLength, f32);
  for (int j = 0; j < steps; ++j) {
    acc(low) -= in.x(high) * Scalar(j);
    other(low) *= in.x(low) * 0.001f + 0.9995f;
  }
  acc = acc + other;
}
void TwoTargetsOnHost(Values& acc, const Inputs& in, int steps) {
  Values other(acc.size(), 1.0f);
  for (int j = 0; j < steps; ++j)
    for (dim_t i = 0; i < kHalf; ++i) {
      acc[i] -= in.hostX[kHalf + i] * Scalar(j);
      other[i] *= in.hostX[i] * 0.001f + 0.9995f;
    }
  for (dim_t i = 0; i < kLength; ++i) acc[i] += other[i];
}

void Sum(af::array& acc, const af::array& x, int j) { acc = acc + af::sum(x * Scalar(j)); }
void SumOnHost(Values& acc, const Values& x, int j) {
  double total = 0;
  for (dim_t i = 0; i < kLength; ++i) total += x[i] * Scalar(j);
  acc[0] = acc[0] + static_cast<float>(total);
}

// The view's first element of step j: it moves by one a step.
dim_t ViewStart(int j) { return j % kHalf; }
void MovingView(af::array& acc, const af::array& x, int j) {
  acc = acc + x(af::seq(static_cast<double>(ViewStart(j)),
                        static_cast<double>(ViewStart(j) + kHalf - 1))) *
                  Scalar(j);
}
void MovingViewOnHost(Values& acc, const Values& x, int j) {
  for (dim_t i = 0; i < kHalf; ++i) acc[i] = acc[i] + x[ViewStart(j) + i] * Scalar(j);
}

// acc(i) = the sum over the steps j with i == j % kLength of x(i).
void GforConstant(af::array& acc, const Inputs& in, int steps) {
  gfor(af::seq i, kLength) {
    af::array xi = in.x(i);
    af::array total = af::constant(0, 1, f32);
    for (int j = 0; j < steps; ++j)
      total = total + (i == af::constant(static_cast<float>(j % kLength), 1, f32)).as(f32) * xi;
    acc(i) = total;
  }
}
void GforConstantOnHost(Values& acc, const Inputs& in, int steps) {
  for (int j = 0; j < steps; ++j) acc[j % kLength] += in.hostX[j % kLength];
}

// A recurrence of two values before: next = acc / 2 + before * s / 8 + x.
void TwoStepsBack(af::array& acc, const Inputs& in, int steps) {
  af::array before = af::constant(0, kLength, f32);
  for (int j = 0; j < steps; ++j) {
    af::array next = acc * 0.5f + before * (Scalar(j) / 8) + in.x;
    before = acc;
    acc = next;
  }
}
void TwoStepsBackOnHost(Values& acc, const Inputs& in, int steps) {
  Values before(acc.size(), 0.0f);
  for (int j = 0; j < steps; ++j)
    for (dim_t i = 0; i < kLength; ++i) {
      float next = acc[i] * 0.5f + before[i] * (Scalar(j) / 8) + in.hostX[i];
      before[i] = acc[i];
      acc[i] = next;
    }
}

// Two loops that take turns, kRun steps each: acc = acc + x * s and other = other / 2 + x.
constexpr int kRun = 512;
void Interleaved(af::array& acc, const Inputs& in, int steps) {
  af::array other = af::constant(0, kLength, f32);
  for (int from = 0; from < steps; from += 2 * kRun) {
    for (int j = from; j < from + kRun && j < steps; ++j) acc = acc + in.x * Scalar(j);
    for (int j = from + kRun; j < from + 2 * kRun && j < steps; ++j) other = other * 0.5f + in.x;
  }
  acc = acc + other;
}
void InterleavedOnHost(Values& acc, const Inputs& in, int steps) {
  Values other(acc.size(), 0.0f);
  for (int from = 0; from < steps; from += 2 * kRun) {
    for (int j = from; j < from + kRun && j < steps; ++j) AddMulOnHost(acc, in.hostX, j);
    for (int j = from + kRun; j < from + 2 * kRun && j < steps; ++j)
      for (dim_t i = 0; i < kLength; ++i) other[i] = other[i] * 0.5f + in.hostX[i];
  }
  for (dim_t i = 0; i < kLength; ++i) acc[i] += other[i];
}

// gforNBody's loop body over kBodies bodies; acc takes the forces (kBodies x 2).
void NBody(af::array& acc, const Inputs& in, int) { GforNBodyForces<kBodies>(acc, in.pos, in.mas); }
void NBodyOnHost(Values& acc, const Inputs& in, int) {
  const float* x = in.hostPos.data();
  const float* y = x + kBodies;
  for (int i = 0; i < kBodies; ++i) {
    float fx = 0, fy = 0;
    for (int j = 0; j < kBodies; ++j) {
      if (j == i) continue;
      float dx = x[j] - x[i], dy = y[j] - y[i], r2 = dx * dx + dy * dy;
      float f = in.hostMas[i] * in.hostMas[j] / std::sqrt(r2 * r2 * r2);
      fx += f * dx;
      fy += f * dy;
    }
    acc[i] = fx;
    acc[kBodies + i] = fy;
  }
}

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"add_mul", "acc = acc + x * s", 2, 0, kLength, 1, Repeat<AddMul>,
       RepeatOnHost<AddMulOnHost>},
      {"temporary_read_twice", "t = x * s; acc = acc + t * (t - 1)", 4, 0, kLength, 1,
       Repeat<TemporaryReadTwice>, RepeatOnHost<TemporaryReadTwiceOnHost>},
      {"compare_cast", "acc = acc + (x > s / 4).as(f32) * (x - s / 4)", 5, 0, kLength, 1,
       Repeat<CompareCast>, RepeatOnHost<CompareCastOnHost>},
      {"index_assign", "acc(seq(0, 511)) = acc(seq(0, 511)) + x(seq(512, 1023)) * s", 5, 0, kLength,
       1, Repeat<IndexAssign>, RepeatOnHost<IndexAssignOnHost>},
      {"two_targets", "acc(seq(0, 511)) -= x(seq(512, 1023)) * s; other(seq(0, 511)) *= ...", 11, 0,
       kLength, 1, TwoTargets, TwoTargetsOnHost},
      {"sum", "total = total + sum(x * s)", 3, 0, 1, 1, Repeat<Sum>, RepeatOnHost<SumOnHost>},
      {"moving_view", "acc = acc + x(seq(k, k + 511)) * s, k = j % 512", 3, 0, kHalf, 1,
       Repeat<MovingView>, RepeatOnHost<MovingViewOnHost>},
      {"gfor_constant", "gfor i: t = t + (i == constant(j % 1024)).as(f32) * x(i)", 5, 0, kLength,
       1, GforConstant, GforConstantOnHost},
      {"two_steps_back", "next = acc * 0.5 + before * s / 8 + x; before = acc; acc = next", 4, 0,
       kLength, 1, TwoStepsBack, TwoStepsBackOnHost},
      {"interleaved", "512 steps acc = acc + x * s, then 512 of other = other * 0.5 + x", 2, 0,
       kLength, 1, Interleaved, InterleavedOnHost},
      {"gfor_nbody", "gforNBody's loop body, 1024 bodies", 24, kBodies, kBodies, 2, NBody,
       NBodyOnHost},
  };
  return shapes;
}

bool anyFailed = false;
int stepCount = kSteps;  // --steps=N sets another

int StepsOf(const Shape& shape) { return shape.steps ? shape.steps : stepCount; }

struct Pass {
  double seconds;           // the issuing loop and the device's work
  double issuing;           // the issuing loop alone
  long waits, preemptions;  // the issuing thread's context switches in its loop
};

// The calling thread's voluntary and involuntary context switches so far.
rusage ThreadSwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage;
}

// One pass from a zero accumulator. Under callgrind (--collect-atstart=no)
// a counted pass collects the instructions of its issuing loop alone.
Pass TimePass(const Shape& shape, const Inputs& in, af::array& acc, bool counted) {
  acc = af::constant(0, shape.rows, shape.columns, f32);
  acc.eval();
  af::sync();
  using Clock = std::chrono::steady_clock;
  const rusage before = ThreadSwitches();
  auto start = Clock::now();
  if (counted) CALLGRIND_TOGGLE_COLLECT;
  shape.issue(acc, in, StepsOf(shape));
  if (counted) CALLGRIND_TOGGLE_COLLECT;
  auto issued = Clock::now();
  const rusage after = ThreadSwitches();
  acc.eval();
  af::sync();
  auto seconds = [start](Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
  };
  return {seconds(Clock::now()), seconds(issued), after.ru_nvcsw - before.ru_nvcsw,
          after.ru_nivcsw - before.ru_nivcsw};
}

Values HostValues(const af::array& a) {
  Values values(static_cast<std::size_t>(a.elements()));
  a.host(values.data());
  return values;
}

// The pass's result against the host's steps: empty when they agree, else why not.
std::string Mismatch(const Shape& shape, const Inputs& in, const af::array& acc) {
  Inputs host = in;
  host.hostX = HostValues(in.x);
  Values got = HostValues(acc);
  host.hostPos = HostValues(in.pos);
  host.hostMas = HostValues(in.mas);
  Values expected(static_cast<std::size_t>(shape.rows * shape.columns), 0.0f);
  shape.expect(expected, host, StepsOf(shape));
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
std::string CheckOnce(const Shape& shape, const Inputs& in) {
  static std::map<std::string, std::string> mismatches;
  auto found = mismatches.find(shape.name);
  if (found != mismatches.end()) return found->second;
  af::array acc;
  TimePass(shape, in, acc, false);
  return mismatches[shape.name] = Mismatch(shape, in, acc);
}

void Measure(benchmark::State& state, const Shape& shape) {
  state.SetLabel(shape.text);
  Inputs in;
  in.x = af::randu(kLength);
  in.pos = af::randu(kBodies, 2) * 1000.0f;
  in.mas = af::randu(1, kBodies) * 100.0f;
  af::array acc;
  std::string mismatch = CheckOnce(shape, in);
  if (!mismatch.empty()) {
    state.SkipWithError(mismatch.c_str());
    anyFailed = true;
  }
  double seconds = 0, issuing = 0, waits = 0, preemptions = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop's own variable
    Pass pass = TimePass(shape, in, acc, true);
    state.SetIterationTime(pass.seconds);
    seconds += pass.seconds;
    issuing += pass.issuing;
    waits += static_cast<double>(pass.waits);
    preemptions += static_cast<double>(pass.preemptions);
  }
  double operations = static_cast<double>(StepsOf(shape)) * shape.operations;
  state.counters["ns_per_op"] =
      benchmark::Counter(seconds * 1e9 / operations, benchmark::Counter::kAvgIterations);
  // The same over the issuing loop alone: the rest of a pass waits for the device.
  state.counters["issue_ns_per_op"] =
      benchmark::Counter(issuing * 1e9 / operations, benchmark::Counter::kAvgIterations);
  // Whether the issuing loop waits for anything (a lock, the queue) or loses its core.
  state.counters["issue_waits_per_pass"] =
      benchmark::Counter(waits, benchmark::Counter::kAvgIterations);
  state.counters["issue_preemptions_per_pass"] =
      benchmark::Counter(preemptions, benchmark::Counter::kAvgIterations);
  state.counters["steps_per_pass"] = StepsOf(shape);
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

// Takes --steps=N (the steps of a pass, for the shapes without their own
// count) out of the arguments; false for a count that is not a positive number.
bool TakeSteps(int& argc, char** argv) {
  const std::string flag = "--steps=";
  int kept = 1;
  for (int a = 1; a < argc; ++a) {
    std::string arg = argv[a];
    if (arg.compare(0, flag.size(), flag) != 0) {
      argv[kept++] = argv[a];
      continue;
    }
    char* end = nullptr;
    long steps = std::strtol(arg.c_str() + flag.size(), &end, 10);
    if (*end || steps <= 0 || steps > kSteps * 16) return false;
    stepCount = static_cast<int>(steps);
  }
  argc = kept;
  return true;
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
  if (!TakeSteps(argc, argv)) {
    std::fprintf(stderr, "arraylibHostCost: --steps takes a step count from 1 to %d\n",
                 kSteps * 16);
    return 1;
  }
  benchmark::AddCustomContext("steps_per_pass", std::to_string(stepCount));
  benchmark::AddCustomContext("array_length", std::to_string(kLength));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return anyFailed ? 1 : 0;
}
