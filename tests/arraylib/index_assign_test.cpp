// Compound assignment through an index (plain and in gfor bodies), deep
// copies, one index against two, and reading a scalar out of an empty array.
#include <gtest/gtest.h>

#include <arrayfire.h>
#include <arraylib/internal/counters.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host_values.hpp"
#include "matrix_a.hpp"

namespace {

// A's shape.
constexpr int kRows = 3, kCols = 4;

// Applies f to element (r, c) for every r in rows and c in cols.
void ForEach(std::vector<float>& v, const std::vector<int>& rows, const std::vector<int>& cols,
             const std::function<float(float, int, int)>& f) {
  // The vector is column-major like the array: (r, c) sits at r + 3c, so (1, 2) is v[7]. Elements
  // change one after the other, so an f that reads v itself sees the writes already made.
  for (int r : rows)
    for (int c : cols) v[r + kRows * c] = f(v[r + kRows * c], r, c);
}

// The host counterpart of af::span over n elements: All(3) is {0, 1, 2}.
std::vector<int> All(int n) {
  std::vector<int> v(n);
  for (int k = 0; k < n; ++k) v[k] = k;
  return v;
}

const std::vector<float> kRow = {1, 2, 3, 4};  // added to every row
const std::vector<float> kColumn = {1, 2, 4};  // divides every column
// A 1 x 4 array, so that its shape matches a selected row; Column below is 3 x 1 and matches a
// selected column.
af::array Row() { return af::array(1, kCols, kRow.data()); }
af::array Column() { return af::array(kRows, kColumn.data()); }

// One change written twice: device makes it on the array, host on the column-major vector. The two
// must stay in step, since the host result is what the tests expect.
struct CompoundCase {
  const char* name;
  std::function<void(af::array&)> device;
  std::function<void(std::vector<float>&)> host;
};

const std::vector<CompoundCase> kCompound = {
    {"column += scalar", [](af::array& a) { a(af::span, 1) += 10.0f; },
     [](auto& v) { ForEach(v, All(kRows), {1}, [](float x, int, int) { return x + 10; }); }},
    {"row -= scalar", [](af::array& a) { a(0, af::span) -= 1; },
     [](auto& v) { ForEach(v, {0}, All(kCols), [](float x, int, int) { return x - 1; }); }},
    {"element *= scalar", [](af::array& a) { a(1, 2) *= 3.0; },
     [](auto& v) { ForEach(v, {1}, {2}, [](float x, int, int) { return x * 3; }); }},
    {"linear range /= scalar", [](af::array& a) { a(af::seq(0, 11, 4)) /= 2.0; },
     [](auto& v) {
       // af::seq includes its end, but the step of 4 passes over 11: the range holds 0, 4 and 8,
       // which are row 0 of column 0, row 1 of column 1 and row 2 of column 2.
       for (int k : {0, 4, 8}) v[k] /= 2;
     }},
    {"row += row array", [](af::array& a) { a(2, af::span) += Row(); },
     [](auto& v) { ForEach(v, {2}, All(kCols), [](float x, int, int c) { return x + kRow[c]; }); }},
    {"gfor: A(i) += scalar",
     [](af::array& a) {
       // A single index is linear, so i = 0, 1, 2 reaches the first three elements. That is column
       // 0, not three whole rows, hence the host's {0}.
       gfor(af::seq i, kRows) { a(i) += 3.0f; }
     },
     [](auto& v) { ForEach(v, All(kRows), {0}, [](float x, int, int) { return x + 3; }); }},
    {"gfor: A(i, span) += row",
     [](af::array& a) {
       af::array row = Row();
       gfor(af::seq i, kRows) { a(i, af::span) += row; }
     },
     [](auto& v) {
       ForEach(v, All(kRows), All(kCols), [](float x, int, int c) { return x + kRow[c]; });
     }},
    {"gfor: A(span, i) *= scalar",
     [](af::array& a) {
       gfor(af::seq i, kCols) { a(af::span, i) *= 2.0; }
     },
     [](auto& v) { ForEach(v, All(kRows), All(kCols), [](float x, int, int) { return x * 2; }); }},
    {"gfor: A(span, i) /= column",
     [](af::array& a) {
       af::array column = Column();
       gfor(af::seq i, kCols) { a(af::span, i) /= column; }
     },
     [](auto& v) {
       ForEach(v, All(kRows), All(kCols), [](float x, int r, int) { return x / kColumn[r]; });
     }},
    {"gfor: A(i, span) -= scalar, two columns",
     [](af::array& a) {
       // Both ends of the inner range count: each iteration changes columns 1 and 2 of its row.
       gfor(af::seq i, kRows) { a(i, af::seq(1, 2)) -= 5; }
     },
     [](auto& v) {
       ForEach(v, All(kRows), {1, 2}, [](float x, int, int) { return x - 5; });
     }},
};

TEST(ArraylibIndexAssign, CompoundAssignmentMatchesHost) {
  for (const CompoundCase& c : kCompound) {
    af::array a = A();
    af::array before = a;  // a copy made earlier keeps the old values
    c.device(a);
    std::vector<float> expected = kA;
    c.host(expected);
    std::vector<float> got = Values(a);
    // Stops the test on a size mismatch, because the loop below indexes got by the positions of
    // expected.
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    for (size_t k = 0; k < expected.size(); ++k)
      EXPECT_TRUE(Near(expected[k], got[k])) << c.name << " at " << k << ": " << got[k];
    // Read only after a has changed, so a write that reached storage shared with the copy would
    // show here. The copy was never computed on, so exact equality is right.
    EXPECT_EQ(Values(before), kA) << c.name;
  }
}

// Assignments whose value reads the target: those that read only the
// elements they write go in place, all others (other elements, a sum, a
// table of indices, a value or view that is read again later) on a copy.
const std::vector<CompoundCase> kReadingTheTarget = {
    {"column = column * 2 + 1", [](af::array& a) { a(af::span, 1) = a(af::span, 1) * 2 + 1; },
     [](auto& v) { ForEach(v, All(kRows), {1}, [](float x, int, int) { return x * 2 + 1; }); }},
    {"element = element * 3", [](af::array& a) { a(1, 2) = a(1, 2) * 3; },
     [](auto& v) { v[1 + kRows * 2] *= 3; }},
    {"column = next column + 1", [](af::array& a) { a(af::span, 1) = a(af::span, 2) + 1; },
     [](auto& v) {
       // Element r + 6 is row r of column 2. That column is not written, so the order of the
       // updates does not matter.
       ForEach(v, All(kRows), {1}, [&v](float, int r, int) { return v[r + 6] + 1; });
     }},
    {"range = range one lower + 1", [](af::array& a) { a(af::seq(1, 11)) = a(af::seq(0, 10)) + 1; },
     [](auto& v) {
       // Runs downwards so that v[k - 1] still has its old value. Upwards, the first element would
       // be carried through the range and v[11] would end as v[0] + 11.
       for (int k = 11; k > 0; --k) v[k] = v[k - 1] + 1;
     }},
    {"row = row - its sum",
     [](af::array& a) { a(0, af::span) = a(0, af::span) - af::sum(a(0, af::span), 1); },
     [](auto& v) {
       // Row 0 lies at 0, 3, 6 and 9. The sum is taken before the first of them changes; summing
       // inside the lambda would mix old and new values.
       float sum = v[0] + v[3] + v[6] + v[9];
       ForEach(v, {0}, All(kCols), [sum](float x, int, int) { return x - sum; });
     }},
    {"column = sum of the rows", [](af::array& a) { a(af::span, 0) = af::sum(a, 1); },
     [](auto& v) {
       // Each sum reads its own row only, and v[r] is replaced after its sum is formed, so
       // updating in place gives the right result.
       ForEach(v, All(kRows), {0},
               [&v](float, int r, int) { return v[r] + v[r + 3] + v[r + 6] + v[r + 9]; });
     }},
    {"through a table of indices",
     [](af::array& a) {
       // The indices are out of order but distinct: each element is written once, and the host
       // loop gives the same result in any order.
       const int at[] = {5, 0, 7};
       af::array table(3, at);
       a(table) = a(table) + 1;
     },
     [](auto& v) {
       for (int k : {5, 0, 7}) v[k] += 1;
     }},
    {"a named value read again",
     [](af::array& a) {
       // old must keep the values of column 1 from before the next assignment, although it is used
       // again after it: column 2 receives the old column, not the one raised by 1.
       af::array old = a(af::span, 1) * 1.0;
       a(af::span, 1) = old + 1;
       a(af::span, 2) = old;
     },
     [](auto& v) {
       // Column 2 is filled first, while v[r + 3] (column 1) still holds the old values. Swapping
       // these two lines would copy the raised ones.
       ForEach(v, All(kRows), {2}, [&v](float, int r, int) { return v[r + 3]; });
       ForEach(v, All(kRows), {1}, [](float x, int, int) { return x + 1; });
     }},
    {"a view read again",
     [](af::array& a) {
       // As above, but with a plain view and no arithmetic in between: it too must show column 1
       // as it was before the assignment.
       af::array view = a(af::span, 1);
       a(af::span, 1) = a(af::span, 1) + 1;
       a(af::span, 3) = view;
     },
     [](auto& v) {
       ForEach(v, All(kRows), {3}, [&v](float, int r, int) { return v[r + 3]; });
       ForEach(v, All(kRows), {1}, [](float x, int, int) { return x + 1; });
     }},
    {"a loop of steps",
     [](af::array& a) {
       // Elements 6 to 11 are read but never written, so the steps add up: after j = 0 to 39,
       // element k has gained 780 times element k + 6.
       for (int j = 0; j < 40; ++j) a(af::seq(0, 5)) = a(af::seq(0, 5)) + a(af::seq(6, 11)) * j;
     },
     [](auto& v) {
       for (int j = 0; j < 40; ++j)
         for (int k = 0; k < 6; ++k) v[k] = v[k] + v[k + 6] * static_cast<float>(j);
     }},
};

TEST(ArraylibIndexAssign, ValuesThatReadTheTargetMatchHost) {
  for (const CompoundCase& c : kReadingTheTarget) {
    af::array a = A() + 0.0;  // pending: its value is the target's own buffer
    c.device(a);
    std::vector<float> expected = kA;
    c.host(expected);
    std::vector<float> got = Values(a);
    for (size_t k = 0; k < expected.size(); ++k)
      EXPECT_TRUE(Near(expected[k], got[k])) << c.name << " at " << k << ": " << got[k];
  }
}

const std::vector<float> kB = {2, 2, -3, 1, 5, 6, 0.5f, -8, 9, 1, 4, 3};  // another 3 x 4
af::array B() { return af::array(kRows, kCols, kB.data()); }

// Steps whose values read only the elements they write wait and run in
// order as one kernel (no copy of the target first); a step that keeps a
// view of them copies the target, a launch that runs the waiting write,
// and launches the copy.
TEST(ArraylibIndexAssign, AssignmentsInPlaceRunAsOneKernel) {
  constexpr int kSteps = 20;
  af::array a = A() + 0.0, x = B();
  a.eval();
  auto launches = [&a, &x](bool keepView) {
    const CountSince launched(arraylib::internal::KernelLaunchCount);
    for (int j = 0; j < kSteps; ++j) {
      af::array view = keepView ? a(af::seq(0, 5)) : af::array();
      a(af::seq(0, 5)) = a(af::seq(0, 5)) + x(af::seq(6, 11)) * j;
    }
    a.eval();
    return launched();
  };
  EXPECT_EQ(launches(false), 1u);
  EXPECT_EQ(launches(true), 2 * kSteps);
}

// Loops of assignments through an index, each step over a few elements of
// A that the steps before wrote, against the same loop on host values.
// Writes of one structure wait and run as one kernel, and so do those of a
// step of writes of several structures (rounds), of one launch shape or not.
constexpr int kLoopSteps = 40;
const std::vector<CompoundCase> kLoopsOfWrites = {
    {"seq += scalar",
     [](af::array& a) {
       for (int j = 0; j < kLoopSteps; ++j) a(af::seq(1, 4)) += j % 3;
     },
     [](auto& v) {
       for (int j = 0; j < kLoopSteps; ++j)
         for (int k = 1; k <= 4; ++k) v[k] += static_cast<float>(j % 3);
     }},
    {"seq -= array, *= and /= scalars",
     [](af::array& a) {
       af::array x = B();
       for (int j = 0; j < kLoopSteps; ++j) {
         a(af::seq(0, 5)) -= x(af::seq(6, 11)) * 0.25f;
         a(af::seq(0, 5)) *= 1.5;
         a(af::seq(0, 5)) /= 1.25f;
       }
     },
     [](auto& v) {
       for (int j = 0; j < kLoopSteps; ++j)
         for (int k = 0; k < 6; ++k) v[k] = (v[k] - kB[k + 6] * 0.25f) * 1.5f / 1.25f;
     }},
    {"seq -= array",
     [](af::array& a) {
       af::array x = B();
       for (int j = 0; j < kLoopSteps; ++j) a(af::seq(0, 5)) -= x(af::seq(6, 11)) * 0.25f;
     },
     [](auto& v) {
       for (int j = 0; j < kLoopSteps; ++j)
         for (int k = 0; k < 6; ++k) v[k] -= kB[k + 6] * 0.25f;
     }},
    {"seq *= scalar",
     [](af::array& a) {
       for (int j = 0; j < kLoopSteps; ++j) a(af::seq(2, 9)) *= (j % 2 ? 0.5 : 1.75);
     },
     [](auto& v) {
       for (int j = 0; j < kLoopSteps; ++j)
         for (int k = 2; k <= 9; ++k) v[k] *= (j % 2 ? 0.5f : 1.75f);
     }},
    {"seq /= scalar",
     [](af::array& a) {
       for (int j = 0; j < kLoopSteps; ++j)
         a(af::seq(0, 11, 3)) /= (static_cast<float>(j % 3) + 1.0f) / 2;
     },
     [](auto& v) {
       for (int j = 0; j < kLoopSteps; ++j)
         for (int k = 0; k < 12; k += 3) v[k] /= (static_cast<float>(j % 3) + 1.0f) / 2;
     }},
    {"a moving integer index",
     [](af::array& a) {
       for (int j = 0; j < kLoopSteps; ++j) a(j % 12) += j;
     },
     [](auto& v) {
       for (int j = 0; j < kLoopSteps; ++j) v[j % 12] += static_cast<float>(j);
     }},
    {"a moving seq that overlaps the last one",
     [](af::array& a) {
       for (int j = 0; j < kLoopSteps; ++j) {
         af::seq at(j % 9, j % 9 + 3);
         a(at) = a(at) * 0.5 + 1;
       }
     },
     [](auto& v) {
       for (int j = 0; j < kLoopSteps; ++j)
         for (int k = j % 9; k <= j % 9 + 3; ++k) v[k] = v[k] * 0.5f + 1;
     }},
    {"rows and columns",
     [](af::array& a) {
       const af::array row = Row();  // made in the loop, it would be a write from the host a step
       for (int j = 0; j < kLoopSteps; ++j) {
         a(j % kRows, af::span) += row;
         a(af::span, j % kCols) *= 0.75;
       }
     },
     [](auto& v) {
       for (int j = 0; j < kLoopSteps; ++j) {
         ForEach(v, {j % kRows}, All(kCols), [](float x, int, int c) { return x + kRow[c]; });
         ForEach(v, All(kRows), {j % kCols}, [](float x, int, int) { return x * 0.75f; });
       }
     }},
    {"gfor bodies",
     [](af::array& a) {
       for (int j = 0; j < kLoopSteps; ++j) {
         gfor(af::seq i, kRows) { a(i) += j; }
         gfor(af::seq i, kCols) { a(1, i) = a(1, i) * 0.5 + i; }
       }
     },
     [](auto& v) {
       for (int j = 0; j < kLoopSteps; ++j) {
         for (int i = 0; i < kRows; ++i) v[i] += static_cast<float>(j);
         for (int i = 0; i < kCols; ++i) v[1 + kRows * i] = v[1 + kRows * i] * 0.5f + i;
       }
     }},
};

TEST(ArraylibIndexAssign, LoopsOfWritesInPlaceMatchHost) {
  for (const CompoundCase& c : kLoopsOfWrites) {
    af::array a = A() + 0.0;
    a.eval();
    const CountSince launches(arraylib::internal::KernelLaunchCount);
    c.device(a);
    std::vector<float> got = Values(a);
    EXPECT_EQ(launches(), 1u) << c.name;
    std::vector<float> expected = kA;
    c.host(expected);
    for (size_t k = 0; k < expected.size(); ++k)
      EXPECT_TRUE(Near(expected[k], got[k])) << c.name << " at " << k << ": " << got[k];
  }
}

// Reads in the middle of a loop of writes (of the target, of a view kept
// from before a write, of a value that reads the target) see exactly the
// writes made before them; so does a write whose value reads other
// elements of its target, and a sum of the target between two writes.
TEST(ArraylibIndexAssign, ReadsBetweenWaitingWritesSeeTheWritesBefore) {
  auto expectNear = [](const std::vector<float>& expected, const std::vector<float>& got,
                       int step) {
    ASSERT_EQ(expected.size(), got.size());
    for (size_t k = 0; k < expected.size(); ++k)
      EXPECT_TRUE(Near(expected[k], got[k])) << "step " << step << " at " << k << ": " << got[k];
  };
  af::array a = A() + 0.0;
  std::vector<float> v = kA;
  for (int j = 0; j < 30; ++j) {
    af::array kept = a(af::seq(0, 3));
    af::array doubled = a * 2;
    const std::vector<float> old(v.begin(), v.begin() + 4);
    a(af::seq(0, 3)) += j;
    for (int k = 0; k < 4; ++k) v[k] += static_cast<float>(j);
    if (j % 7 == 3) {
      expectNear(old, Values(kept), j);
      expectNear({2 * old[0]}, {Values(doubled)[0]}, j);
      expectNear(v, Values(a), j);
    }
    a(af::seq(4, 7)) = a(af::seq(0, 3)) + 1;
    for (int k = 4; k < 8; ++k) v[k] = v[k - 4] + 1;
    a(j % 12) = af::sum(a(af::seq(0, 7))) * 0.125;
    float total = 0;
    for (int k = 0; k < 8; ++k) total += v[k];
    v[j % 12] = total * 0.125f;
  }
  expectNear(v, Values(a), 30);
}

// The value in the element type, as a cast into it gives it (b8: value != 0).
double Into(af::dtype type, double value) {
  switch (type) {
    case b8: return value != 0 ? 1.0 : 0.0;
    case s32:
    case u8: return std::trunc(value);
    case f32: return static_cast<double>(static_cast<float>(value));
    default: return value;
  }
}

// A loop of writes into every element type converts each value as a cast
// would (b8: value != 0), in place: a run of += steps, then of = steps,
// one kernel each.
TEST(ArraylibIndexAssign, LoopsOfWritesConvertIntoTheTargetsType) {
  const float xs[] = {1, 2, 3};
  af::array x(3, xs);
  for (af::dtype type : {f32, f64, s32, u8, b8}) {
    af::array c = af::constant(0, 8, type);
    c.eval();
    std::vector<double> v(8, 0.0);
    const CountSince launches(arraylib::internal::KernelLaunchCount);
    for (int j = 0; j < kLoopSteps; ++j) {
      const int at = j % 6;
      if (j >= kLoopSteps / 2) {
        c(af::seq(at, at + 2)) = x * static_cast<float>(j % 5) + 0.5f;
        for (int k = 0; k < 3; ++k) v[at + k] = Into(type, xs[k] * static_cast<float>(j % 5) + 0.5);
      } else {
        c(af::seq(at, at + 2)) += x * 1.5f;
        for (int k = 0; k < 3; ++k)
          v[at + k] = Into(type, static_cast<float>(v[at + k]) + xs[k] * 1.5f);
      }
    }
    c.eval();
    EXPECT_EQ(launches(), 2u) << "type " << type;
    EXPECT_EQ(Values<double>(c.as(f64)), v) << "type " << type;
  }
}

// Loops whose step writes through views of two targets (a of f32, b of
// another element type, from |B|), against the same steps on host values (float
// arithmetic, converted into the target's type as a cast would). The
// writes of a step run in rounds: one kernel for the loop (launches 0: not
// counted, the loop reads b on the host in the middle or changes its step;
// 2: the unfinished last round runs alone).
float F(double v) { return static_cast<float>(v); }
using HostArray = std::vector<double>;
struct TwoTargetCase {
  const char* name;
  af::dtype bType;
  std::function<void(af::array& a, af::array& b, const af::array& x, int j)> step;
  std::function<void(HostArray& a, HostArray& b, int j)> hostStep;
  unsigned long long launches;
  int readAt = -1;  // the step after which the loop reads b on the host
};
const std::vector<TwoTargetCase> kTwoTargets = {
    {"-= into a, *= into b", f32,
     [](af::array& a, af::array& b, const af::array& x, int j) {
       a(af::seq(0, 5)) -= x(af::seq(6, 11)) * (j % 3);
       b(af::seq(0, 5)) *= x(af::seq(0, 5)) * 0.01f + 0.995f;
     },
     [](HostArray& a, HostArray& b, int j) {
       for (int k = 0; k < 6; ++k) {
         a[k] = F(a[k]) - kB[k + 6] * static_cast<float>(j % 3);
         b[k] = Into(f32, F(b[k]) * (kB[k] * 0.01f + 0.995f));
       }
     },
     1},
    {"b = a at another offset, after a's write", f32,
     [](af::array& a, af::array& b, const af::array&, int j) {
       a(af::seq(0, 5)) += j % 4;
       b(af::seq(2, 7)) = a(af::seq(1, 6)) * 0.5f;
     },
     [](HostArray& a, HostArray& b, int j) {
       for (int k = 0; k < 6; ++k) a[k] = F(a[k]) + static_cast<float>(j % 4);
       for (int k = 0; k < 6; ++k) b[k + 2] = Into(f32, F(a[k + 1]) * 0.5f);
     },
     1},
    {"into s32, reading the other target", s32,
     [](af::array& a, af::array& b, const af::array& x, int) {
       a(af::seq(2, 7)) *= 0.5;
       b(af::seq(0, 5)) += x(af::seq(0, 5)) * 1.5f + a(af::seq(3, 8));
     },
     [](HostArray& a, HostArray& b, int) {
       for (int k = 2; k < 8; ++k) a[k] = F(a[k]) * 0.5f;
       for (int k = 0; k < 6; ++k) b[k] = Into(s32, F(b[k]) + (kB[k] * 1.5f + F(a[k + 3])));
     },
     1},
    {"= into b8 (value != 0), moving views", b8,
     [](af::array& a, af::array& b, const af::array& x, int j) {
       a(af::seq(j % 6, j % 6 + 3)) += 1;
       b(af::seq(j % 8, j % 8 + 3)) = x(af::seq(6, 9)) * (j % 2) * 0.25f;
     },
     [](HostArray& a, HostArray& b, int j) {
       for (int k = 0; k < 4; ++k) a[j % 6 + k] = F(a[j % 6 + k]) + 1;
       for (int k = 0; k < 4; ++k)
         b[j % 8 + k] = Into(b8, kB[6 + k] * static_cast<float>(j % 2) * 0.25f);
     },
     1},
    {"into f64, three writes", f64,
     [](af::array& a, af::array& b, const af::array& x, int j) {
       b(af::seq(0, 5)) = b(af::seq(0, 5)) * 0.5 + a(af::seq(0, 5));
       a(af::seq(0, 5)) -= x(af::seq(0, 5)) * 0.25f;
       a(af::seq(6, 11)) /= 1.0f + static_cast<float>(j % 2);
     },
     [](HostArray& a, HostArray& b, int j) {
       for (int k = 0; k < 6; ++k) b[k] = b[k] * 0.5 + a[k];
       for (int k = 0; k < 6; ++k) a[k] = F(a[k]) - kB[k] * 0.25f;
       for (int k = 6; k < 12; ++k) a[k] = F(a[k]) / (1.0f + static_cast<float>(j % 2));
     },
     1},
    {"a row of a, then a column of b reading a (two launch shapes)", s32,
     [](af::array& a, af::array& b, const af::array& x, int j) {
       a(j % kRows, af::span) += x(j % kRows, af::span) * 0.5f;
       b(af::span, j % kCols) = a(af::span, (j + 1) % kCols) * 2 + b(af::span, j % kCols);
     },
     [](HostArray& a, HostArray& b, int j) {
       for (int c = 0; c < kCols; ++c) {
         const int at = j % kRows + kRows * c;
         a[at] = F(a[at]) + kB[at] * 0.5f;
       }
       for (int r = 0; r < kRows; ++r) {
         const int at = r + kRows * (j % kCols);
         b[at] = Into(s32, F(a[r + kRows * ((j + 1) % kCols)]) * 2 + F(b[at]));
       }
     },
     1},
    {"gfor bodies", u8,
     [](af::array& a, af::array& b, const af::array&, int j) {
       gfor(af::seq i, kRows) { a(i) += j; }
       gfor(af::seq i, kRows) { b(i) = b(i) / 2 + i; }
     },
     [](HostArray& a, HostArray& b, int j) {
       for (int i = 0; i < kRows; ++i) a[i] = F(a[i]) + static_cast<float>(j);
       for (int i = 0; i < kRows; ++i) b[i] = Into(u8, F(b[i]) / 2 + static_cast<float>(i));
     },
     1},
    {"b read on the host mid-loop", f32,
     [](af::array& a, af::array& b, const af::array& x, int j) {
       a(af::seq(0, 5)) -= x(af::seq(6, 11)) * (j % 3);
       b(af::seq(3, 8)) *= a(af::seq(0, 5)) * 0.01f;
     },
     [](HostArray& a, HostArray& b, int j) {
       for (int k = 0; k < 6; ++k) a[k] = F(a[k]) - kB[k + 6] * static_cast<float>(j % 3);
       for (int k = 0; k < 6; ++k) b[k + 3] = Into(f32, F(b[k + 3]) * (F(a[k]) * 0.01f));
     },
     0, 17},
    {"the last step's first write alone, with its own view and scalar", f32,
     [](af::array& a, af::array& b, const af::array& x, int j) {
       a(af::seq(j % 4, j % 4 + 2)) += j;
       if (j < kLoopSteps - 1) b(af::seq(0, 5)) *= x(af::seq(0, 5)) * 0.01f + 0.995f;
     },
     [](HostArray& a, HostArray& b, int j) {
       for (int k = 0; k < 3; ++k) a[j % 4 + k] = F(a[j % 4 + k]) + static_cast<float>(j);
       if (j < kLoopSteps - 1)
         for (int k = 0; k < 6; ++k) b[k] = Into(f32, F(b[k]) * (kB[k] * 0.01f + 0.995f));
     },
     2},
    {"the step loses its second write half-way", f32,
     [](af::array& a, af::array& b, const af::array& x, int j) {
       a(af::seq(0, 5)) -= x(af::seq(6, 11)) * 0.5f;
       if (j < kLoopSteps / 2 + 1) b(af::seq(0, 5)) += a(af::seq(6, 11));
     },
     [](HostArray& a, HostArray& b, int j) {
       for (int k = 0; k < 6; ++k) a[k] = F(a[k]) - kB[k + 6] * 0.5f;
       if (j < kLoopSteps / 2 + 1)
         for (int k = 0; k < 6; ++k) b[k] = Into(f32, F(b[k]) + F(a[k + 6]));
     },
     0},
};

TEST(ArraylibIndexAssign, LoopsWritingTwoTargetsMatchHost) {
  auto expectNear = [](const HostArray& expected, const std::vector<double>& got,
                       const std::string& what) {
    ASSERT_EQ(expected.size(), got.size()) << what;
    for (size_t k = 0; k < expected.size(); ++k)
      EXPECT_TRUE(Near(expected[k], got[k], 1e-4)) << what << " at " << k << ": " << got[k];
  };
  const af::array x = B();
  for (const TwoTargetCase& c : kTwoTargets) {
    af::array a = A() + 0.0, b = af::abs(B()).as(c.bType);  // u8 takes no negative value
    a.eval(), b.eval();
    HostArray va(kA.begin(), kA.end()), vb;
    for (float v : kB) vb.push_back(Into(c.bType, std::fabs(v)));
    const CountSince launches(arraylib::internal::KernelLaunchCount);
    for (int j = 0; j < kLoopSteps; ++j) {
      c.step(a, b, x, j);
      c.hostStep(va, vb, j);
      if (j == c.readAt)
        expectNear(vb, Values<double>(b.as(f64)), std::string(c.name) + " mid-loop");
    }
    a.eval(), b.eval();
    if (c.launches) {
      EXPECT_EQ(launches(), c.launches) << c.name;
    }
    expectNear(va, Values<double>(a.as(f64)), std::string(c.name) + ": a");
    expectNear(vb, Values<double>(b.as(f64)), std::string(c.name) + ": b");
  }
}

// Writes of several structures that do not repeat (no loop) run one launch
// each with the kernels of the writes alone: two in the other order build
// no kernel of their own.
TEST(ArraylibIndexAssign, WritesThatDoNotRepeatShareTheKernelsOfEachAlone) {
  af::array a = A() + 0.0, b = B() + 0.0;
  a.eval(), b.eval();
  auto addToA = [&a] { a(af::seq(0, 5)) += 1; };
  auto scaleB = [&b] { b(af::seq(0, 5)) *= 2; };
  addToA(), scaleB();
  a.eval(), b.eval();
  const CountSince compiles(arraylib::internal::KernelCompileCount);
  const CountSince launches(arraylib::internal::KernelLaunchCount);
  scaleB(), addToA();
  a.eval(), b.eval();
  EXPECT_EQ(compiles(), 0u);
  EXPECT_EQ(launches(), 2u);
  std::vector<float> va = kA, vb = kB;
  for (int k = 0; k < 6; ++k) va[k] += 2, vb[k] *= 4;
  EXPECT_EQ(Values(a), va);
  EXPECT_EQ(Values(b), vb);
}

TEST(ArraylibIndexAssign, DeepCopyKeepsItsValues) {
  af::array a = A() * 2;  // pending: the copy evaluates it
  af::array c = a.copy();
  // Changes the source once through an index and once as a whole; neither may show in the copy.
  a(af::span, 0) = 0.0;
  a += 1;
  std::vector<float> expected = kA;
  for (float& x : expected) x *= 2;
  EXPECT_EQ(c.dims(), af::dim4(kRows, kCols));
  EXPECT_EQ(Values(c), expected);
  af::array d = c.copy();
  // The same check in the other direction: writing to a copy must leave the array it came from
  // alone.
  d(0) = 100;
  EXPECT_EQ(Values(c), expected);
  EXPECT_EQ(Values(d)[0], 100);
}

// A proxy (non-const array) and a value (const array) agree, whatever the
// second index holds, and a single index stays linear.
TEST(ArraylibIndexAssign, SecondIndexIsNeverTakenForMissing) {
  // The declared return type of the proxy lambdas turns the proxy into an array; the const
  // overload gives an array by itself.
  struct Case {
    const char* name;
    std::function<af::array(af::array&)> proxy;
    std::function<af::array(const af::array&)> value;
    af::dim4 dims;
  };
  // seq(n) with one argument is a length, seq(0, 0) a first and last index. So seq(0) selects no
  // column (3 x 0), while seq(1) and seq(0, 0) both select column 0 (3 x 1).
  const std::vector<Case> cases = {
      {"(span, seq(0))", [](af::array& a) -> af::array { return a(af::span, af::seq(0)); },
       [](const af::array& a) { return a(af::span, af::seq(0)); }, af::dim4(3, 0)},
      {"(span, seq(1))", [](af::array& a) -> af::array { return a(af::span, af::seq(1)); },
       [](const af::array& a) { return a(af::span, af::seq(1)); }, af::dim4(3, 1)},
      {"(span, seq(0, 0))", [](af::array& a) -> af::array { return a(af::span, af::seq(0, 0)); },
       [](const af::array& a) { return a(af::span, af::seq(0, 0)); }, af::dim4(3, 1)},
      {"(span, span)", [](af::array& a) -> af::array { return a(af::span, af::span); },
       [](const af::array& a) { return a(af::span, af::span); }, af::dim4(3, 4)},
      {"(span)", [](af::array& a) -> af::array { return a(af::span); },
       [](const af::array& a) { return a(af::span); }, af::dim4(12)},
      {"(5)", [](af::array& a) -> af::array { return a(5); },
       [](const af::array& a) { return a(5); }, af::dim4(1)},
  };
  for (const Case& c : cases) {
    af::array a = A();
    af::array viaProxy = c.proxy(a), viaValue = c.value(a);
    EXPECT_EQ(viaProxy.dims(), c.dims) << c.name;
    EXPECT_EQ(viaValue.dims(), c.dims) << c.name;
    EXPECT_EQ(Values(viaProxy), Values(viaValue)) << c.name;
  }
  af::array a = A();
  a(af::span, af::seq(0)) = 7.0;  // writes nothing
  EXPECT_EQ(Values(a), kA);
}

TEST(ArraylibIndexAssign, ScalarOfAnEmptyArrayThrows) {
  // Const, so that indexing it below yields arrays rather than proxies.
  const af::array a = A();
  const std::vector<std::pair<const char*, af::array>> cases = {
      {"no node", af::array()},
      {"0 elements", af::array(0)},
      {"0 x 3", af::array(0, 3)},
      {"empty range", a(af::seq(0))},
      {"empty pending value", af::array(0) + 1},
  };
  // Asked for as float and as int: the throw may not depend on the type requested.
  for (const auto& [name, empty] : cases) {
    EXPECT_THROW(empty.scalar<float>(), af::exception) << name;
    EXPECT_THROW(empty.scalar<int>(), af::exception) << name;
  }
  // The counterpart: a selection of one element does give its value, here row 1 of column 1.
  EXPECT_EQ(a(4).scalar<float>(), kA[4]);
}

}  // namespace
