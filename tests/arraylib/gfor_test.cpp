// gfor loop bodies against plain host loops: the matrix-vector product, and
// the gfor programs' own N-body and column-by-column product loops.
#include <gtest/gtest.h>

#include <arrayfire.h>
#include <arraylib/internal/counters.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "MatMulGfor.hpp"
#include "NBodyGfor.hpp"
#include "NBodyHost.hpp"
#include "host_values.hpp"

namespace {

// Repeatable test data without a random generator: a pattern of whole numbers 0 to 18 that repeats
// every 19 elements, then scaled and shifted. It starts 0, 18, 17, so Ramp(3, 0.25f, -2) is -2,
// 2.5, 2.25.
std::vector<float> Ramp(int n, float scale, float shift) {
  std::vector<float> v(n);
  for (int k = 0; k < n; ++k) v[k] = static_cast<float>((k * 37) % 19) * scale + shift;
  return v;
}

TEST(ArraylibGfor, MatrixVectorBodyMatchesHostProduct) {
  for (int n : {16, 33}) {
    std::vector<float> a = Ramp(n * n, 0.25f, -2), x = Ramp(n, 0.5f, -1);
    af::array A(n, n, a.data()), X(n, 1, x.data());
    af::array y = af::constant(0, n, f32);
    int passes = 0;
    gfor(af::seq i, n) {
      // Counts how often the host runs the body. It has to be once for all n iterations together,
      // which is also why plain host loops inside a gfor body run only once.
      ++passes;
      y(i) = af::sum(A(af::span, i) * X, -1);
    }
    EXPECT_EQ(passes, 1);
    std::vector<float> got = Values(y);
    for (int i = 0; i < n; ++i) {
      double s = 0;
      // A(span, i) is column i, so y(i) sums a[k + i * n] * x[k]: the product of the transposed
      // matrix with x.
      for (int k = 0; k < n; ++k) s += a[k + i * n] * x[k];
      EXPECT_TRUE(Near(s, got[i])) << "n " << n << " column " << i;
    }
  }
}

// gforNBody's own loop against computeForces.
template <int n>
void RunNBody() {
  // Positions and forces hold 2 n values, the n x 2 column-major layout of Pos and Forces. The
  // host result goes to its own vector, and GforNBodyForces writes into the array Forces, so the
  // two can be compared index by index.
  std::vector<float> masses(n), positions(2 * n), forces(2 * n, 0), expected(2 * n);
  srand(2553);
  createMasses(masses.data(), n, 1);
  createPosses(positions.data(), n, 2);
  computeForces(expected.data(), positions.data(), masses.data(), n);
  af::array Forces(n, 2, forces.data()), Pos(n, 2, positions.data()), Mas(1, n, masses.data());
  GforNBodyForces<n>(Forces, Pos, Mas);
  std::vector<float> got = Values(Forces);
  for (int k = 0; k < 2 * n; ++k)
    EXPECT_TRUE(Near(expected[k], got[k], 1e-4)) << "n " << n << " at " << k;
}

TEST(ArraylibGfor, NBodyBodyMatchesComputeForces) {
  // 64 bodies, and more than one flush of the accumulators' trees.
  RunNBody<64>();
  RunNBody<300>();
}

// gforMatMul's own loop against a plain triple loop.
TEST(ArraylibGfor, ColumnProductBodyGivesBTimesA) {
  const int n = 32;
  std::vector<float> a = Ramp(n * n, 0.1f, 0), b = Ramp(n * n, -0.2f, 1), c(n * n, 7);
  // C starts filled with 7, so an element the loop fails to write does not pass for a zero.
  af::array A(n, n, a.data()), B(n, n, b.data()), C(n, n, c.data());
  GforMatMul<n>(A, B, C);
  std::vector<float> got = Values(C);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double s = 0;
      // Element (j, i) takes row j of B and column i of A: the function is called with A first,
      // but the result is B * A.
      for (int k = 0; k < n; ++k) s += b[j + k * n] * a[k + i * n];
      EXPECT_TRUE(Near(s, got[j + i * n], 1e-4)) << j << "," << i;
    }
}

// Passes of gforMatMul's form: C(target(j), i) = sum over k of At(i, k) *
// S(row(j), k), S being B or C itself (or, linear, element target(j) + i of
// C), with something done between passes; each case against the same
// passes done one by one on the host.
enum class Between { Nothing, ReadTarget, ChangeOperand };
// target and row map a pass number to the row written and the row read, and must stay below
// kRowCount. With linear set, pass j writes elements target(j) to target(j) + 7 of C, counted down
// its first column.
struct RowPasses {
  const char* name;
  int passes;
  int (*target)(int j);
  bool fromTarget;  // S is C
  int (*row)(int j);
  Between between;
  bool linear = false;
};

// The row count has to exceed the highest row a case touches: 40 passes of Same reach row 39, and
// Next reaches row 20 in 20 passes.
constexpr int kRowOrder = 8, kRowCount = 48;

int Same(int j) { return j; }
int Next(int j) { return j + 1; }
// Twenty passes hit only rows 0, 1 and 2. Their final values come from passes 18, 19 and 17, so
// any reordering of the passes shows.
int ThreeRows(int j) { return j % 3; }

const std::vector<RowPasses>& RowPassCases() {
  // The cases with fromTarget set carry a dependency between passes. Writing Next while reading
  // Same makes a chain, where pass j needs the result of pass j - 1; the reverse needs row j + 1
  // as it was before pass j + 1 overwrites it. In the linear case pass 0 writes elements 0 to 7
  // and pass 1 elements 1 to 8, so element 5 must end with the value of pass 5, iteration 0.
  static const std::vector<RowPasses> cases = {
      {"one pass", 1, Same, false, Same, Between::Nothing},
      {"two passes", 2, Same, false, Same, Between::Nothing},
      {"one short of a full batch", 15, Same, false, Same, Between::Nothing},
      {"a full batch", 16, Same, false, Same, Between::Nothing},
      {"a full batch and one more", 17, Same, false, Same, Between::Nothing},
      {"several batches", 40, Same, false, Same, Between::Nothing},
      {"the target read between passes", 20, Same, false, Same, Between::ReadTarget},
      {"rows written again, the later pass wins", 20, ThreeRows, false, Same, Between::Nothing},
      {"each pass reads the row the one before wrote", 20, Next, true, Same, Between::Nothing},
      {"each pass reads the row the next one writes", 20, Same, true, Next, Between::Nothing},
      {"the operand changed between passes", 20, Same, false, Same, Between::ChangeOperand},
      {"linear targets that overlap, one element further each pass", 20, Same, false, Same,
       Between::Nothing, true},
  };
  return cases;
}

// One pass on the host, column-major kRowCount x kRowOrder matrices.
void HostPass(const std::vector<float>& at, const std::vector<float>& b, std::vector<float>& c,
              const RowPasses& p, int j) {
  // The sums read C as it was before this pass, so no value written here feeds a later iteration
  // of the same pass.
  std::vector<float> before = c;
  const std::vector<float>& s = p.fromTarget ? before : b;
  for (int i = 0; i < kRowOrder; ++i) {
    // Summed in double and rounded to float only when stored, since the device array holds floats
    // that later passes may read.
    double sum = 0;
    for (int k = 0; k < kRowOrder; ++k) sum += at[i + k * kRowOrder] * s[p.row(j) + k * kRowCount];
    c[p.linear ? p.target(j) + i : p.target(j) + i * kRowCount] = static_cast<float>(sum);
  }
}

// Runs the case's passes on the device and on the host; returns the device's C.
std::vector<float> RunRowPasses(const RowPasses& p, std::vector<float>& hostC) {
  std::vector<float> at = Ramp(kRowOrder * kRowOrder, 0.1f, -0.5f),
                     b = Ramp(kRowCount * kRowOrder, 0.2f, -1);
  // Must be filled before C is built from it, so that the host and the device start from the same
  // values, also in the rows no pass writes.
  hostC = Ramp(kRowCount * kRowOrder, 0.05f, 0.5f);
  af::array At(kRowOrder, kRowOrder, at.data()), B(kRowCount, kRowOrder, b.data()),
      C(kRowCount, kRowOrder, hostC.data());
  gfor(af::seq i, kRowOrder) {
    for (int j = 0; j < p.passes; ++j) {
      // A reference, not a second array: with fromTarget set, each pass reads C as the earlier
      // passes have left it.
      const af::array& S = p.fromTarget ? C : B;
      af::array s = S(af::seq(p.row(j), p.row(j)), af::span);
      af::array sum = af::sum(At(i, af::span) * s, -1);
      if (p.linear)
        C(i + p.target(j)) = sum;
      else
        C(af::seq(p.target(j), p.target(j)), i) = sum;
      // One call covers all gfor iterations of pass j, because the body, and so this host code,
      // runs once for all of them.
      HostPass(at, b, hostC, p, j);
      // True after passes 3, 10 and 17 of 20. Reading C here demands the results of all passes so
      // far, in the middle of a run that continues afterwards.
      if (p.between == Between::ReadTarget && j % 7 == 3) {
        std::vector<float> now = Values(C);
        for (std::size_t e = 0; e < now.size(); ++e)
          EXPECT_TRUE(Near(hostC[e], now[e], 1e-4))
              << p.name << ", after pass " << j << ", element " << e;
      }
      if (p.between == Between::ChangeOperand) {
        // Pass j must see the original B plus j, even if its sum is computed only after this
        // change. The host copy changes after HostPass for the same reason.
        B += 1.0;
        for (float& v : b) v += 1;
      }
    }
  }
  return Values(C);
}

TEST(ArraylibGfor, RowByRowSumsMatchPassesOneByOne) {
  for (const RowPasses& p : RowPassCases()) {
    std::vector<float> want;
    std::vector<float> got = RunRowPasses(p, want);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t e = 0; e < got.size(); ++e)
      EXPECT_TRUE(Near(want[e], got[e], 1e-4))
          << p.name << ", element " << e << ": " << got[e] << " vs " << want[e];
  }
}

TEST(ArraylibGfor, RowByRowSumsCompileOnceForAnyPassCount) {
  std::vector<float> ignored;
  RowPasses p = RowPassCases()[0];
  // The first run has 17 passes, a full batch and one more. The counts after it, one below a
  // batch, one exact batch and two batches plus one, must then find every kernel they need already
  // compiled.
  p.passes = 17;
  RunRowPasses(p, ignored);
  unsigned long long compiled = arraylib::internal::KernelCompileCount();
  for (int passes : {3, 16, 33}) {
    p.passes = passes;
    RunRowPasses(p, ignored);
    EXPECT_EQ(arraylib::internal::KernelCompileCount(), compiled) << passes << " passes";
  }
}

// Host loops that accumulate over many steps, long enough for the engine to
// loop over the steps inside one kernel and to split the loop into several
// launches; each case gives the plain loop's result.
struct Accumulation {
  // Plain function pointers are enough, as the lambdas in the table capture nothing. body runs the
  // whole gfor loop for all five iterations, while host computes a single iteration i.
  const char* name;
  // The gfor body's loop over j < steps, into out(i) (and a second output, if any).
  void (*body)(const af::array& x, af::array& out, af::array& second, int steps);
  // The same computed on the host for iteration i.
  void (*host)(const std::vector<float>& x, int i, int steps, double* out, double* second);
};

const std::vector<Accumulation>& Accumulations() {
  static const std::vector<Accumulation> cases = {
      {"two accumulators, the second updated after the first",
       [](const af::array& x, af::array& out, af::array& second, int steps) {
         gfor(af::seq i, 5) {
           af::array a = af::constant(0, 1, f32), b = af::constant(1, 1, f32);
           af::array xi = x(i);
           for (int j = 0; j < steps; ++j) {
             // Both accumulators read this t in the same step. For x = 0.5 the first three values
             // are -1, -0.5 and 0, which leaves a = -1.5 and b = 0.25 after 3 steps.
             af::array t = xi * static_cast<float>(j % 7) - 1.0;
             a += t;
             b += t * 0.5;
           }
           out(i) = a;
           second(i) = b;
         }
       },
       [](const std::vector<float>& x, int i, int steps, double* out, double* second) {
         double a = 0, b = 1;
         for (int j = 0; j < steps; ++j) {
           double t = x[i] * static_cast<float>(j % 7) - 1.0;
           a += t;
           b += t * 0.5;
         }
         *out = a, *second = b;
       }},
      {"an accumulator updated by several operations, a temporary read twice",
       [](const af::array& x, af::array& out, af::array& second, int steps) {
         gfor(af::seq i, 5) {
           af::array a = af::constant(0, 1, f32);
           af::array xi = x(i);
           for (int j = 0; j < steps; ++j) {
             af::array t = xi * static_cast<float>(j % 3) * 0.25;
             // The new value depends on the old one through two additions. For x = 2, t is 0, 0.5
             // and 1, so a goes 0, 0.75, 2.75, and second gets 1.375.
             a = a + t * t + t;
           }
           out(i) = a;
           second(i) = a * 0.5;
         }
       },
       [](const std::vector<float>& x, int i, int steps, double* out, double* second) {
         double a = 0;
         for (int j = 0; j < steps; ++j) {
           double t = x[i] * static_cast<float>(j % 3) * 0.25;
           a = a + t * t + t;
         }
         *out = a, *second = a * 0.5;
       }},
      {"accumulator on the right of a difference, values read at j-dependent places, the step "
       "number compared",
       [](const af::array& x, af::array& out, af::array&, int steps) {
         gfor(af::seq i, 5) {
           af::array a = af::constant(2, 1, f32);
           for (int j = 0; j < steps; ++j) {
             // 1 in the iteration whose number is j % 5 and 0 in the others; the element of x read
             // below is the same for all iterations, so only this factor makes them differ.
             af::array hit = (i == af::constant(static_cast<float>(j % 5), 1, f32)).as(f32);
             // The old value is subtracted, so its sign flips at each step and a step lost or run
             // twice shows. In iteration 0, a goes 2, -1.5, 1.5, -1.5.
             a = x(af::seq(j % 5, j % 5)) * hit - a;
           }
           out(i) = a;
         }
       },
       [](const std::vector<float>& x, int i, int steps, double* out, double*) {
         double a = 2;
         for (int j = 0; j < steps; ++j) a = x[j % 5] * (i == j % 5 ? 1.0 : 0.0) - a;
         *out = a;
       }},
      {"each step two operations on the accumulator",
       [](const af::array& x, af::array& out, af::array&, int steps) {
         gfor(af::seq i, 5) {
           // The accumulator starts from an element of x instead of a constant. For x = 0.5 it
           // goes 0.25, 1.125, 2.5625; halving it each step keeps it bounded however many steps
           // run.
           af::array a = x(i);
           for (int j = 0; j < steps; ++j) a = a * 0.5 + static_cast<double>(j % 3);
           out(i) = af::sqrt(a * a);
         }
       },
       [](const std::vector<float>& x, int i, int steps, double* out, double*) {
         double a = x[i];
         for (int j = 0; j < steps; ++j) a = a * 0.5 + j % 3;
         *out = std::fabs(a);
       }},
  };
  return cases;
}

TEST(ArraylibGfor, LongAccumulationsMatchPlainLoops) {
  std::vector<float> x = {0.5f, -1.25f, 2, 0.125f, 3};
  af::array X(5, x.data());
  for (const Accumulation& c : Accumulations()) {
    for (int steps : {3, 150, 1000, 1900}) {
      // Both outputs start at 0, as want and want2 do below. A case without a second output leaves
      // its second array and want2 untouched, and they still compare equal.
      af::array out = af::constant(0, 5, f32), second = af::constant(0, 5, f32);
      c.body(X, out, second, steps);
      std::vector<float> got = Values(out), got2 = Values(second);
      for (int i = 0; i < 5; ++i) {
        double want = 0, want2 = 0;
        c.host(x, i, steps, &want, &want2);
        EXPECT_TRUE(Near(want, got[i], 1e-4))
            << c.name << ", " << steps << " steps, i " << i << ": " << got[i];
        EXPECT_TRUE(Near(want2, got2[i], 1e-4))
            << c.name << ", " << steps << " steps, i " << i << ": " << got2[i];
      }
    }
  }
}

TEST(ArraylibGfor, LongAccumulationsCompileOnceForAnyStepCount) {
  std::vector<float> x = {0.5f, -1.25f, 2, 0.125f, 3};
  af::array X(5, x.data());
  for (const Accumulation& c : Accumulations()) {
    af::array out = af::constant(0, 5, f32), second = af::constant(0, 5, f32);
    // The longest of the step counts above runs first and may compile. A shorter and a longer loop
    // after it must leave the counter unchanged, so the step count cannot be part of what makes a
    // kernel distinct.
    c.body(X, out, second, 1900);
    af::sync();
    unsigned long long compiled = arraylib::internal::KernelCompileCount();
    for (int steps : {1200, 2700}) {
      c.body(X, out, second, steps);
      af::sync();
      EXPECT_EQ(arraylib::internal::KernelCompileCount(), compiled)
          << c.name << ", " << steps << " steps";
    }
  }
}

TEST(ArraylibGfor, LoopVariableAsValuesAndRanges) {
  af::array out = af::constant(-1, 12, f32);
  // The end value belongs to the range, and i serves both as the place written and as a value:
  // iteration 6 writes 6 * 10 + 1 = 61 to element 6. The other elements keep -1.
  gfor(af::seq i, 2, 10, 4) {  // 2, 6, 10
    out(i) = i * 10.0 + 1;
  }
  std::vector<float> expected(12, -1);
  expected[2] = 21, expected[6] = 61, expected[10] = 101;
  EXPECT_EQ(Values(out), expected);
  // The gfor state must be off again once the loop has ended, or the code after it would be
  // treated as a loop body.
  EXPECT_FALSE(af::gforGet());
  EXPECT_EQ(Values(af::array(af::seq(3))), (std::vector<float>{0, 1, 2}));
  af::array plain = af::constant(5, 4);
  gfor(af::seq i, 4) {
    plain(i) = 2.0;  // a value that does not vary is written to every iteration's place
  }
  EXPECT_EQ(Values(plain), std::vector<float>(4, 2));
}

}  // namespace
