// Array operations against host computations on small column-major shapes.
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

// 3 x 4 like A.
const std::vector<float> kB = {2, 2, -3, 1, 5, 6, 0.5f, -8, 9, 1, 4, 3};

// A and B agree at element 4 alone (both 5), so ==, <= and >= meet a tie there. B holds no zero,
// which keeps every quotient A / B finite.
af::array B() { return af::array(3, 4, kB.data()); }

// One operator in two forms: device builds a whole array from two arrays, and host gives the value
// for one pair of elements. The test joins them by position, so host(kA[k], kB[k]) is the expected
// element k.
struct BinaryCase {
  const char* name;
  std::function<af::array(const af::array&, const af::array&)> device;
  std::function<float(float, float)> host;
};

// Comparisons and logical operators are cast to f32 because the check reads the result as floats:
// true has to arrive as 1 and false as 0. The two logical cases differ where one side alone is
// above 2: at element 3, with a = 4.5 and b = 1, && gives 0 and || gives 1.
const std::vector<BinaryCase> kBinary = {
    {"+", [](auto& a, auto& b) { return a + b; }, [](float a, float b) { return a + b; }},
    {"-", [](auto& a, auto& b) { return a - b; }, [](float a, float b) { return a - b; }},
    {"*", [](auto& a, auto& b) { return a * b; }, [](float a, float b) { return a * b; }},
    {"/", [](auto& a, auto& b) { return a / b; }, [](float a, float b) { return a / b; }},
    {"==", [](auto& a, auto& b) { return (a == b).as(f32); },
     [](float a, float b) { return float(a == b); }},
    {"!=", [](auto& a, auto& b) { return (a != b).as(f32); },
     [](float a, float b) { return float(a != b); }},
    {"<", [](auto& a, auto& b) { return (a < b).as(f32); },
     [](float a, float b) { return float(a < b); }},
    {"<=", [](auto& a, auto& b) { return (a <= b).as(f32); },
     [](float a, float b) { return float(a <= b); }},
    {">", [](auto& a, auto& b) { return (a > b).as(f32); },
     [](float a, float b) { return float(a > b); }},
    {">=", [](auto& a, auto& b) { return (a >= b).as(f32); },
     [](float a, float b) { return float(a >= b); }},
    {"&&", [](auto& a, auto& b) { return (a > 2 && b > 2).as(f32); },
     [](float a, float b) { return float(a > 2 && b > 2); }},
    {"||", [](auto& a, auto& b) { return (a > 2 || b > 2).as(f32); },
     [](float a, float b) { return float(a > 2 || b > 2); }},
};

TEST(ArraylibOps, ElementWiseBinaryMatchesHost) {
  for (const BinaryCase& c : kBinary) {
    af::array r = c.device(A(), B());
    // The loop below indexes got by the positions of kA, so a wrong shape has to end the test
    // here, before a shorter result is read past its end.
    ASSERT_EQ(r.dims(), af::dim4(3, 4)) << c.name;
    std::vector<float> got = Values(r);
    for (size_t k = 0; k < kA.size(); ++k)
      EXPECT_TRUE(Near(c.host(kA[k], kB[k]), got[k])) << c.name << " at " << k;
  }
}

TEST(ArraylibOps, OneElementOperandsBroadcast) {
  af::array one = af::constant(2.5, 1);
  // These indices are integers, while the indexing and assignment tests further down build their
  // index arrays from floats, so both element types of an index array are exercised.
  const int five[1] = {5}, one_[1] = {1};
  af::array at5(1, five), at1(1, one_);
  struct Case {
    const char* name;
    af::array value;
    // The host side needs only the element of A, as the other operand is the same single value for
    // all twelve: at5 picks kA[5] = -6, (at1, 2) picks kA[7] = 8, and (2, at1) picks kA[5] = -6.
    std::function<float(float)> host;
  };
  const std::vector<Case> cases = {
      {"array * scalar", A() * 2.0, [](float a) { return a * 2; }},
      {"scalar - array", 1.0 - A(), [](float a) { return 1 - a; }},
      {"array / one-element array", A() / one, [](float a) { return a / 2.5f; }},
      {"one-element array - array", one - A(), [](float a) { return 2.5f - a; }},
      {"constant 3x4 + array", af::constant(1, 3, 4) + A(), [](float a) { return a + 1; }},
      {"array + one element through an index array", A() + A()(at5),
       [](float a) { return a + kA[5]; }},
      {"one element through an index array * array", A()(at5) * A(),
       [](float a) { return kA[5] * a; }},
      {"array - element (index array, integer)", A() - A()(at1, 2),
       [](float a) { return a - kA[1 + 3 * 2]; }},
      {"array + element (integer, index array)", A() + A()(2, at1),
       [](float a) { return a + kA[2 + 3 * 1]; }},
  };
  for (const Case& c : cases) {
    // Broadcasting has to keep the 3 x 4 shape on whichever side the one-element operand stands.
    // The non-commutative cases, such as 2.5 - a, also show that the operands were not swapped.
    ASSERT_EQ(c.value.dims(), af::dim4(3, 4)) << c.name;
    std::vector<float> got = Values(c.value);
    for (size_t k = 0; k < kA.size(); ++k)
      EXPECT_TRUE(Near(c.host(kA[k]), got[k])) << c.name << " at " << k;
  }
}

// A temporary operand hands its node to the operation: the named operands
// beside it keep theirs, and one array on both sides is read on both.
TEST(ArraylibOps, TemporaryOperandsLeaveNamedOnesWhole) {
  // a and b stay named through all the cases and are compared with their first values at the end,
  // so an operation that took over their nodes would show up there.
  af::array a = A(), b = B();
  af::array sum = a + b;
  struct Case {
    const char* name;
    af::array value;
    std::function<float(float, float)> host;
  };
  // Multiplying by 1.0 changes no value but makes the operand a temporary. The exponent b * 0.0 +
  // 2.0 is 2 in each element, which makes pow a square. In the last case std::move is only a cast,
  // so both sides name the same object and each has to read x + y.
  const std::vector<Case> cases = {
      {"temporary - named", (a * 1.0) - b, [](float x, float y) { return x - y; }},
      {"named - temporary", a - (b * 1.0), [](float x, float y) { return x - y; }},
      {"temporary - temporary", (a * 1.0) - (b * 1.0), [](float x, float y) { return x - y; }},
      {"scalar - temporary", 2.0 - (b * 1.0), [](float, float y) { return 2 - y; }},
      {"pow of temporaries", af::pow(a * 1.0, b * 0.0 + 2.0), [](float x, float) { return x * x; }},
      // NOLINTNEXTLINE(bugprone-use-after-move): the same array on both sides
      {"moved * itself", std::move(sum) * sum, [](float x, float y) { return (x + y) * (x + y); }},
  };
  for (const Case& c : cases) {
    std::vector<float> got = Values(c.value);
    for (size_t k = 0; k < kA.size(); ++k)
      EXPECT_TRUE(Near(c.host(kA[k], kB[k]), got[k])) << c.name << " at " << k;
  }
  // This comes after all the results were read, so it covers building the expressions as well as
  // evaluating them.
  EXPECT_EQ(Values(a), kA);
  EXPECT_EQ(Values(b), kB);
}

TEST(ArraylibOps, UnaryFunctionsMatchHost) {
  // Adding 1 to the absolute value keeps the arguments of sqrt and log at 1 or more, so neither
  // yields a NaN or an infinity.
  af::array positive = af::abs(A()) + 1;
  struct Case {
    const char* name;
    af::array value;
    std::function<double(float)> host;
  };
  // Dividing by 10 keeps the arguments of exp between -1.2 and 1.1. Element 8 is the only zero of
  // A, so it is the only place where "not" gives 1 and where the trip through b8 gives 0.
  const std::vector<Case> cases = {
      {"sqrt", af::sqrt(positive), [](float a) { return std::sqrt(std::fabs(a) + 1); }},
      {"abs", af::abs(A()), [](float a) { return std::fabs(a); }},
      {"exp", af::exp(A() / 10), [](float a) { return std::exp(a / 10); }},
      {"log", af::log(positive), [](float a) { return std::log(std::fabs(a) + 1); }},
      {"sin", af::sin(A()), [](float a) { return std::sin(a); }},
      {"cos", af::cos(A()), [](float a) { return std::cos(a); }},
      {"negate", -A(), [](float a) { return -a; }},
      {"not", (!A()).as(f32), [](float a) { return a == 0 ? 1.0 : 0.0; }},
      {"to b8 and back", A().as(b8).as(f32), [](float a) { return a != 0 ? 1.0 : 0.0; }},
  };
  for (const Case& c : cases) {
    std::vector<float> got = Values(c.value);
    for (size_t k = 0; k < kA.size(); ++k)
      EXPECT_TRUE(Near(c.host(kA[k]), got[k], 1e-5)) << c.name << " at " << k;
  }
  EXPECT_EQ((A() > 0).type(), b8);
  // The cast to s32 drops the fraction: kA[3] = 4.5 becomes 4.
  std::vector<int> truncated = Values<int>(A().as(s32));
  EXPECT_EQ(truncated[3], 4);
}

TEST(ArraylibOps, CopiesShareUntilWritten) {
  af::array a = A();
  af::array copy = a;
  // This expression has to keep the value a has now. After a(0) = -50 below, its element 0 must
  // still be 1 + 1 = 2 and not -49.
  af::array pending = a + 1;  // a tree that reads a
  copy(1) = 100;
  a(0) = -50;
  // Each write must reach one array only: a keeps -2 at element 1 although copy got 100 there, and
  // copy keeps 1 at element 0 although a got -50.
  EXPECT_EQ(Values(a)[0], -50);
  EXPECT_EQ(Values(a)[1], kA[1]);
  EXPECT_EQ(Values(copy)[0], kA[0]);
  EXPECT_EQ(Values(copy)[1], 100);
  EXPECT_EQ(Values(pending)[0], kA[0] + 1);
  // Elements 0 and 1 (1, -2) move to places 1 and 2. Copying in place in ascending order would
  // overwrite element 1 before it is read and give 1, 1, so the source has to be read as it was
  // before the write.
  af::array self = A();
  self(af::seq(1, 2)) = self(af::seq(0, 1));  // overlapping source and target
  std::vector<float> shifted = Values(self);
  EXPECT_EQ(shifted[1], kA[0]);
  EXPECT_EQ(shifted[2], kA[1]);
}

// A value with the extents and elements it should have.
struct ShapedCase {
  const char* name;
  af::array value;
  af::dim4 dims;
  // The elements are listed in column-major order, so a 2 x 4 result is written as four pairs, one
  // for each column.
  std::vector<float> expected;
};

// The vectors are compared exactly, without a tolerance, so the cases use inputs whose results a
// float holds exactly. Comparing whole vectors also reports a wrong number of elements.
void ExpectShapedValues(const std::vector<ShapedCase>& cases) {
  for (const ShapedCase& c : cases) {
    EXPECT_EQ(c.value.dims(), c.dims) << c.name;
    EXPECT_EQ(Values(c.value), c.expected) << c.name;
  }
}

TEST(ArraylibOps, IndexingReadsColumnMajor) {
  float idx[] = {11, 0, 5};
  // The order of the index array is the order of the result: {2, 0} puts row 2 before row 0, so
  // the first column reads 3, 1.
  float rows[] = {2, 0};
  ExpectShapedValues({
      {"rows 1..2, all columns",
       A()(af::seq(1, 2), af::span),
       af::dim4(2, 4),
       {-2, 3, 5, -6, 8, 0, 11, -12}},
      {"column 2", A()(af::span, 2), af::dim4(3), {7, 8, 0}},
      {"row 0", A().row(0), af::dim4(1, 4), {1, 4.5f, 7, 10}},
      {"element (2, 3)", A()(2, 3), af::dim4(1), {-12}},
      {"linear 4", A()(4), af::dim4(1), {5}},
      {"linear 0, 3, .. 9", A()(af::seq(0, 9, 3)), af::dim4(4), {1, 4.5f, 7, 10}},
      {"linear descending", A()(af::seq(2, 0, -1)), af::dim4(3), {3, -2, 1}},
      {"by an array", A()(af::array(3, idx)), af::dim4(3), {-12, 1, -6}},
      {"rows by an array",
       A()(af::array(2, rows), af::span),
       af::dim4(2, 4),
       {3, 1, -6, 4.5f, 0, 7, -12, 10}},
      {"index of an index", A()(af::span, af::seq(1, 3))(1, af::span), af::dim4(1, 3), {5, 8, 11}},
  });
}

TEST(ArraylibOps, AssignmentThroughAnIndexWritesTheView) {
  struct Case {
    const char* name;
    // Changes the array it is given in place. Each case receives a new A, so expected is always A
    // with this one change.
    std::function<void(af::array&)> assign;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"column = values",
       [](af::array& a) { a(af::span, 1) = af::constant(9, 3); },
       {1, -2, 3, 9, 9, 9, 7, 8, 0, 10, 11, -12}},
      {"row += array",
       [](af::array& a) { a(0, af::span) += af::constant(1, 1, 4); },
       {2, -2, 3, 5.5f, 5, -6, 8, 8, 0, 11, 11, -12}},
      {"linear step = scalar",
       [](af::array& a) { a(af::seq(0, 11, 4)) = 0.0; },
       {0, -2, 3, 4.5f, 0, -6, 7, 8, 0, 10, 11, -12}},
      {"element -= , *=, /=",
       [](af::array& a) {
         // Each statement reads, computes and writes one element: (1, 1) goes from 5 to 4, (2, 2)
         // stays 0 * 3 = 0, and (0, 3) goes from 10 to 5. In af::constant(3, 1) the value comes
         // first, then the extent.
         a(1, 1) -= af::constant(1, 1);
         a(2, 2) *= af::constant(3, 1);
         a(0, 3) /= af::constant(2, 1);
       },
       {1, -2, 3, 4.5f, 4, -6, 7, 8, 0, 5, 11, -12}},
      {"scatter by an array",
       [](af::array& a) {
         // The positions are linear, so 2 and 7 stand for (2, 0) and (1, 2).
         float at[] = {2, 7};
         a(af::array(2, at)) = af::constant(-1, 2);
       },
       {1, -2, -1, 4.5f, 5, -6, 7, -1, 0, 10, 11, -12}},
      {"into a pending value",
       [](af::array& a) {
         // The product has not been evaluated when the element is written, so the write has to
         // land on its zeros and not on the old A. Negative elements times 0 give -0, which
         // compares equal to the expected 0.
         a = a * 0;
         a(5) = 1;
       },
       {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      // Dense sources into dense and strided parts (the former copied as bytes).
      {"column = an array",
       [](af::array& a) {
         // Column 2 is one run of neighbouring elements, 6 to 8.
         float v[] = {20, 21, 22};
         a(af::span, 2) = af::array(3, v);
       },
       {1, -2, 3, 4.5f, 5, -6, 20, 21, 22, 10, 11, -12}},
      {"row = an array",
       [](af::array& a) {
         // Row 1 lies at elements 1, 4, 7 and 10, a step of 3 apart. The source is given the shape
         // 1 x 4 to match the row it fills.
         float v[] = {20, 21, 22, 23};
         a(1, af::span) = af::array(1, 4, v);
       },
       {1, 20, 3, 4.5f, 21, -6, 7, 22, 0, 10, 23, -12}},
      {"columns = columns of another",
       [](af::array& a) { a(af::span, af::seq(0, 1)) = B()(af::span, af::seq(2, 3)); },
       {kB[6], kB[7], kB[8], kB[9], kB[10], kB[11], 7, 8, 0, 10, 11, -12}},
  };
  for (const Case& c : cases) {
    af::array a = A();
    c.assign(a);
    EXPECT_EQ(Values(a), c.expected) << c.name;
  }
}

// The expected sums follow from A by hand: column 1 is 4.5 + 5 - 6 = 3.5 and row 2 is 3 - 6 + 0 -
// 12 = -15. Without a dimension, the sum runs along the first one whose extent is not 1, so a 3 x
// 4 matrix gives column sums and a 1 x 4 row gives one value.
TEST(ArraylibOps, SumsAlongDimensions) {
  ExpectShapedValues({
      {"columns (dim 0)", af::sum(A(), 0), af::dim4(1, 4), {2, 3.5f, 15, 9}},
      {"rows (dim 1)", af::sum(A(), 1), af::dim4(3), {22.5f, 22, -15}},
      {"first non-1 dim of a matrix", af::sum(A()), af::dim4(1, 4), {2, 3.5f, 15, 9}},
      {"first non-1 dim of a row", af::sum(A().row(2)), af::dim4(1), {-15}},
      {"fused operand", af::sum(A() * B(), 0), af::dim4(1, 4), {-11, -6.5f, -60.5f, 18}},
      {"a sum as an operand", af::sum(A(), 0) * 2 + 1, af::dim4(1, 4), {5, 8, 31, 19}},
  });
  // The form with a type adds up all elements to one host value: 2 + 3.5 + 15 + 9 = 29.5.
  EXPECT_FLOAT_EQ(af::sum<float>(A()), 15.5f + 14);
}

// Computes the m x n product of l (m x k) and r (k x n), all stored column by column. The caller
// has to pass extents that fit the vectors, as nothing here checks them.
std::vector<float> HostProduct(const std::vector<float>& l, int m, int k,
                               const std::vector<float>& r, int n) {
  std::vector<float> out(m * n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      // Row i of l is walked in steps of m, while column j of r is k neighbouring elements. The
      // sum is kept in double, so that adding up loses less than the float result it is compared
      // with.
      for (int q = 0; q < k; ++q) s += l[i + q * m] * r[q + j * k];
      out[i + j * m] = static_cast<float>(s);
    }
  return out;
}

TEST(ArraylibOps, MatmulAndTransposeMatchHost) {
  // Element (r, c) of B moves to (c, r) of a 4 x 3 matrix, which lies at c + 4 r: kB[3], the
  // element (0, 1), goes to bt[1].
  std::vector<float> bt(12);  // B transposed: 4 x 3
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) bt[c + 4 * r] = kB[r + 3 * c];
  std::vector<float> at(12);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) at[c + 4 * r] = kA[r + 3 * c];
  EXPECT_EQ(Values(A().T()), at);
  EXPECT_EQ(A().T().dims(), af::dim4(4, 3));
  // Rows 0 and 1 of A are a view with gaps between its columns. Only the number of elements, 2 * 4
  // = 8, is checked here.
  EXPECT_EQ(Values(af::transpose(A()(af::seq(0, 1), af::span))).size(), 8u);
  struct Case {
    const char* name;
    af::array value;
    std::vector<float> expected;
    af::dim4 dims;
  };
  af::array Bt(4, 3, bt.data());
  // The same product of A and B transposed is reached three ways: with a matrix transposed on the
  // host, through the transpose flag, and with operands that are still unevaluated expressions.
  // All three have to match one host result.
  const std::vector<Case> cases = {
      {"A Bt", af::matmul(A(), Bt), HostProduct(kA, 3, 4, bt, 3), af::dim4(3, 3)},
      {"A^T A", af::matmul(A(), A(), AF_MAT_TRANS, AF_MAT_NONE), HostProduct(at, 4, 3, kA, 4),
       af::dim4(4, 4)},
      {"A B^T", af::matmul(A(), B(), AF_MAT_NONE, AF_MAT_TRANS), HostProduct(kA, 3, 4, bt, 3),
       af::dim4(3, 3)},
      {"pending operands", af::matmul(A() * 1, Bt + 0), HostProduct(kA, 3, 4, bt, 3),
       af::dim4(3, 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.dims(), c.dims) << c.name;
    std::vector<float> got = Values(c.value);
    for (size_t k = 0; k < c.expected.size(); ++k)
      EXPECT_TRUE(Near(c.expected[k], got[k])) << c.name << " at " << k;
  }
}

TEST(ArraylibOps, RandomValuesHaveTheirDistributions) {
  // The tolerances below depend on this count. The mean of 20000 normal values strays by about 1 /
  // sqrt(20000) = 0.007 and their variance by about 0.01, so 0.03 and 0.05 leave over four
  // standard deviations. A smaller count would need wider limits.
  const int n = 20000;
  std::vector<float> normal = Values(af::randn(n, 1, f32));
  std::vector<float> uniform = Values(af::randu(n));
  double mean = 0, square = 0;
  for (float v : normal) mean += v, square += double(v) * v;
  mean /= n;
  EXPECT_NEAR(mean, 0, 0.03);
  // The mean of the squares less the square of the mean is the variance, which is 1 for a standard
  // normal distribution.
  EXPECT_NEAR(square / n - mean * mean, 1, 0.05);
  double umean = 0;
  for (float v : uniform) {
    EXPECT_GE(v, 0);
    // The upper end is excluded: 1 itself must not occur.
    EXPECT_LT(v, 1);
    umean += v;
  }
  EXPECT_NEAR(umean / n, 0.5, 0.02);
  EXPECT_NE(Values(af::randn(8)), Values(af::randn(8)));  // one stream, not a restart
}

TEST(ArraylibOps, ErrorsNameWhatWentWrong) {
  struct Case {
    const char* name;
    std::function<void()> action;
    // A part the exception's text has to contain, not the whole text, so wording around it may
    // change.
    std::string message;
  };
  // The indices sit just outside the valid range: A has linear positions 0 to 11 and rows 0 to 2,
  // so 12 and 3 are the first bad ones. The range 1 to 3 starts inside, and the message has to
  // name the position that leaves it. Devices count from 0, so the device count is the first
  // invalid number.
  const std::vector<Case> cases = {
      {"shapes", [] { af::array r = A() + A().T(); }, "Incompatible dimensions"},
      {"matmul", [] { af::array r = af::matmul(A(), A()); }, "Incompatible dimensions for matmul"},
      {"assignment",
       [] {
         af::array a = A();
         a(af::span, 0) = af::constant(1, 4);
       },
       "Incompatible dimensions"},
      {"linear index", [] { af::array r = A()(12); }, "Index out of range: index 12"},
      {"range", [] { af::array r = A()(af::seq(1, 3), af::span); }, "Index out of range: index 3"},
      {"one position, a step not finite",
       [] { af::array r = A()(af::seq(1, 1, INFINITY), af::span); }, "Index out of range"},
      {"array index",
       [] {
         float at[] = {-1};
         af::array r = A()(af::array(1, at));
       },
       "Index out of range: index -1"},
      {"device", [] { af::setDevice(af::getDeviceCount()); }, "Invalid device number"},
      {"negative device", [] { af::setDevice(-1); }, "Invalid device number -1"},
      {"memory", [] { af::array huge(af::dim4(1ll << 30, 64)); }, "Device memory exhausted"},
  };
  for (const Case& c : cases) {
    try {
      c.action();
      // Reached only if the action did not throw. An exception of another type is not caught below
      // and fails the test through the test framework.
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const af::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// One position (the ends equal) is counted without the division the others take.
TEST(ArraylibOps, SeqsCountTheirPositions) {
  struct Case {
    // Both ends belong to the range if the step reaches them: 0 to 1 by 0.25 has 5 positions,
    // while 5 to 2 by -2 has only 5 and 3.
    double first, last, step;
    dim_t size;
  };
  const double inf = INFINITY, nan = NAN;
  // Equal finite ends count as one position whatever the sign or size of the step, even an
  // infinite one, but a NaN step gives 0, as do ends that are infinite or NaN. A step that leads
  // away from the last value, as in 2 to 5 by -1, gives 0 and no error.
  const std::vector<Case> cases = {{2, 2, 1, 1},     {2, 2, -1, 1},  {-3, -3, 0.5, 1},
                                   {2, 2, inf, 1},   {2, 2, nan, 0}, {inf, inf, 1, 0},
                                   {nan, nan, 1, 0}, {2, 5, 1, 4},   {5, 2, -2, 2},
                                   {2, 5, -1, 0},    {0, 1, 0.25, 5}};
  for (const Case& c : cases)
    EXPECT_EQ(af::seq(c.first, c.last, c.step).size, c.size)
        << c.first << " .. " << c.last << " by " << c.step;
}

TEST(ArraylibOps, SameStructureCompilesOnce) {
  af::array x = af::randu(64);
  // Only the values of the scalar and the constant change with k, not the shape of the expression,
  // so one compiled kernel has to serve all calls.
  auto body = [&](int k) { return Values(x * static_cast<double>(k) + af::constant(k, 64))[3]; };
  // This first call has the kernel compiled before the counter starts. Without it the count below
  // could not be zero.
  body(0);
  const CountSince compiles(arraylib::internal::KernelCompileCount);
  std::vector<float> xs = Values(x);
  for (int k = 1; k < 6; ++k) EXPECT_FLOAT_EQ(body(k), xs[3] * k + k);
  EXPECT_EQ(compiles(), 0u);
  Values(af::sqrt(x) * x + 7.25);  // a new structure
  // A count of exactly one also shows that the counter does move, which gives the zero above its
  // meaning. The expression has to be one that no earlier test in the same process has run.
  EXPECT_EQ(compiles(), 1u);
}

// Expressions whose fused kernels differ only inside (a value's type, a
// scalar or an array operand, the operation, the operands' order), run one
// after another: a kernel key that leaves out what differs would hand the
// later ones the earlier one's kernel.
TEST(ArraylibOps, ExpressionsThatDifferInsideKeepTheirOwnKernels) {
  struct Case {
    const char* name;
    std::function<af::array(const af::array&)> device;
    std::function<double(double)> host;
  };
  // The cases end in the same + 1 and differ in what comes before it, so a mixed-up kernel gives a
  // wrong number. For 2.7, going through s32 gives 3 and going through f64 gives 3.7. The absolute
  // value is taken before u8 because a negative number does not fit an unsigned type.
  const std::vector<Case> cases = {
      {"through s32", [](auto& x) { return x.as(s32).as(f32) + 1; },
       [](double x) { return std::trunc(x) + 1; }},
      {"through f64", [](auto& x) { return x.as(f64).as(f32) + 1; },
       [](double x) { return x + 1; }},
      {"through b8", [](auto& x) { return x.as(b8).as(f32) + 1; },
       [](double x) { return (x != 0) + 1.0; }},
      {"through u8 of the absolute value", [](auto& x) { return af::abs(x).as(u8).as(f32) + 1; },
       [](double x) { return std::trunc(std::fabs(x)) + 1; }},
      {"times a scalar", [](auto& x) { return x * 2 + 1; }, [](double x) { return x * 2 + 1; }},
      {"times itself", [](auto& x) { return x * x + 1; }, [](double x) { return x * x + 1; }},
      {"minus a scalar", [](auto& x) { return x - 2 + 1; }, [](double x) { return x - 2 + 1; }},
      {"a scalar minus", [](auto& x) { return 2 - x + 1; }, [](double x) { return 2 - x + 1; }},
      {"s32 times a scalar", [](auto& x) { return (x.as(s32) * 2).as(f32) + 1; },
       [](double x) { return std::trunc(x) * 2 + 1; }},
      {"below 2", [](auto& x) { return (x < 2).as(f32) + 1; },
       [](double x) { return (x < 2) + 1.0; }},
      {"above 2", [](auto& x) { return (x > 2).as(f32) + 1; },
       [](double x) { return (x > 2) + 1.0; }},
      {"sine", [](auto& x) { return af::sin(x) + 1; }, [](double x) { return std::sin(x) + 1; }},
      {"cosine", [](auto& x) { return af::cos(x) + 1; }, [](double x) { return std::cos(x) + 1; }},
  };
  // The values have fractions, so the casts differ, and lie on both sides of 2, so the comparisons
  // do too. With -3.2, truncation (-3) can be told from rounding down (-4).
  const std::vector<float> xs = {1.5f, 2.7f, -3.2f, 4.9f};
  const af::array x(4, xs.data());
  for (const Case& c : cases) {
    std::vector<float> got = Values(c.device(x));
    ASSERT_EQ(got.size(), xs.size()) << c.name;
    for (std::size_t k = 0; k < xs.size(); ++k)
      EXPECT_TRUE(Near(c.host(xs[k]), got[k])) << c.name << " at " << k << ": " << got[k];
  }
}

TEST(ArraylibOps, LongChainsEvaluateOnTheWay) {
  af::array x = af::constant(0, 5);
  af::array y = af::constant(0, 5);
  // Nothing reads x or y inside the loop, so the expressions grow by a step each time. y adds up 1
  // to 1000, which is 500500; all values on the way are whole numbers below 2^24 and therefore
  // exact in a float.
  for (int k = 0; k < 1000; ++k) {
    x += 1;
    y = y + x;
  }
  EXPECT_EQ(Values(x), std::vector<float>(5, 1000));
  EXPECT_EQ(Values(y), std::vector<float>(5, 500500));
}

// A long chain of one-operand functions grows past the height limit as one
// of operators does (its kernel loops over the steps): as few launches.
TEST(ArraylibOps, OneOperandChainsLaunchLikeOperatorChains) {
  struct Chain {
    const char* name;
    af::array (*step)(const af::array&);
  };
  const std::vector<Chain> chains = {
      {"cos", [](const af::array& a) { return af::cos(a); }},
      {"abs", [](const af::array& a) { return af::abs(a); }},
  };
  // Counts the launches of 450 steps. The start value is evaluated before the counter exists, so
  // its own launch is left out, and the last eval is inside, so steps still pending are counted.
  auto launches = [](af::array (*step)(const af::array&)) {
    af::array a = af::constant(0.5, 4);
    af::eval(a);
    const CountSince launched(arraylib::internal::KernelLaunchCount);
    for (int j = 0; j < 450; ++j) a = step(a);
    af::eval(a);
    return launched();
  };
  // The chain of products sets the number to match, so the test states no fixed count and does not
  // depend on the height limit. The values of the chains are not looked at.
  unsigned long long products = launches([](const af::array& a) { return a * 0.5; });
  for (const Chain& c : chains) EXPECT_EQ(launches(c.step), products) << c.name;
}

// A sum used as an operand waits, as one written into a view does, to run
// in one kernel with the next ones of its structure; whatever reads its
// value (the host, another launch, a sum of it, an assignment into it) sees
// it computed. Each loop against the same steps on the host.
TEST(ArraylibOps, SumsUsedAsOperandsWaitToBeBatched) {
  const std::vector<float> xs = {0.5f, -1.5f, 2, 3.25f, -4, 1};
  const af::array x(6, xs.data());
  double sumX = 0, sumSquares = 0;
  for (float v : xs) sumX += v, sumSquares += double(v) * v;
  // batched: the sums of the steps share kernels (a sum that reads the
  // place of another runs alone, as do sums of alternating structures).
  struct Case {
    const char* name;
    // Whether the number of launches is limited too. The other cases check the value only.
    bool batched;
    std::function<float(int steps)> device;
    std::function<double(int steps)> host;
  };
  const std::vector<Case> cases = {
      {"total + sum(x * k)", true,
       [&](int steps) {
         // Step k adds k times the sum of x, so the total is sumX * steps * (steps - 1) / 2: with
         // sumX = 1.25 and 5 steps, 1.25 * 10 = 12.5.
         af::array total = af::constant(0, 1);
         for (int k = 0; k < steps; ++k) total = total + af::sum(x * static_cast<float>(k));
         return Values(total)[0];
       },
       [&](int steps) { return sumX * steps * (steps - 1) / 2; }},
      {"a sum read in the middle", true,
       [&](int steps) {
         af::array total = af::constant(0, 1);
         float middle = 0;
         for (int k = 0; k < steps; ++k) {
           af::array s = af::sum(x * static_cast<float>(k));
           total = total + s;
           // Reading s on the host forces a waiting sum to be computed while total still depends
           // on it. Its value is subtracted at the end, so both uses count: with 5 steps, 12.5 -
           // 1.25 * 2 = 10.
           if (k == steps / 2) middle = Values(s)[0];
         }
         return Values(total)[0] - middle;
       },
       [&](int steps) {
         const int half = steps / 2;  // the step read in the middle
         return sumX * steps * (steps - 1) / 2 - sumX * half;
       }},
      {"a sum of a sum", false,
       [&](int steps) {
         af::array total = af::constant(0, 1);
         for (int k = 0; k < steps; ++k) total = total + af::sum(x * af::sum(x) * 0.5);
         return Values(total)[0];
       },
       [&](int steps) { return steps * sumX * sumX * 0.5; }},
      {"integer and float sums in turn", false,
       [&](int steps) {
         // Even steps add the s32 sum and odd steps the f32 sum of squares, so neighbouring sums
         // differ in type. With 5 steps there are three even ones and two odd ones: 3 * 1 + 2 *
         // 34.0625 = 71.125.
         af::array total = af::constant(0, 1), ints = x.as(s32);
         for (int k = 0; k < steps; ++k) total = total + af::sum(k % 2 ? x * x : ints).as(f32);
         return Values(total)[0];
       },
       [&](int steps) {
         double ints = 0;
         for (float v : xs) ints += std::trunc(v);
         const int odd = steps / 2;  // steps of x * x
         return odd * sumSquares + (steps - odd) * ints;
       }},
      {"an assignment into one sum's array", true,
       [&](int steps) {
         af::array first = af::sum(x), total = af::constant(0, 1);
         for (int k = 0; k < steps; ++k) total = total + af::sum(x) * first;
         // total has read first in every step and may still be pending, so it has to keep the old
         // value 1.25. Only the separate read of first sees the 2: 5 steps give 5 * 1.5625 + 2.
         first(0) = 2.0f;
         return Values(total)[0] + Values(first)[0];
       },
       [&](int steps) { return steps * sumX * sumX + 2; }},
  };
  for (const Case& c : cases) {
    for (int steps : {5, 40, 150}) {
      const CountSince launches(arraylib::internal::KernelLaunchCount);
      EXPECT_TRUE(Near(c.host(steps), c.device(steps), 1e-4)) << c.name << ", " << steps;
      if (!c.batched) continue;
      // The limits for 5, 40 and 150 steps are 4, 9 and 22 launches, as the division drops the
      // remainder. One launch for each sum would exceed all three.
      EXPECT_LE(launches(), static_cast<unsigned long long>(steps / 8 + 4))
          << c.name << ", " << steps;
    }
  }
}

// Sums written through an index wait to be batched; sync() must run them
// (the gfor programs time their passes between two sync calls). Their
// kernel is compiled when it runs: a structure no other test uses.
TEST(ArraylibOps, SyncRunsWaitingSums) {
  af::array a = A(), x = af::constant(0.5, 3), y = af::constant(0, 4);
  // x and y are computed before the counter starts, so that it sees only the kernel of the sums.
  af::eval(x, y);
  const CountSince compiles(arraylib::internal::KernelCompileCount);
  gfor(af::seq i, 4) { y(i) = af::sum(af::cos(a(af::span, i)) * af::sin(x) - x, -1); }
  af::sync();
  // This has to be checked before y is read: reading y would run the sums as well and hide a
  // sync() that did not.
  EXPECT_EQ(compiles(), 1u);
  std::vector<float> got = Values(y);
  for (int c = 0; c < 4; ++c) {
    double s = 0;
    for (int r = 0; r < 3; ++r) s += std::cos(kA[r + 3 * c]) * std::sin(0.5) - 0.5;
    EXPECT_TRUE(Near(s, got[c])) << c;
  }
}

// Whatever queues work that reads sums still waiting to be batched must run
// them first: each case reads the waiting sums y (host sums of cos(a) - 0.5
// per column) through another use of the queue, with an operand of its own
// computed before the sums, so that nothing else runs them on the way.
struct WaitingSumsReader {
  const char* name;
  // Called before the sums are queued, so the reader finds its second array ready. The host read
  // has no use for one and gets a placeholder.
  std::function<af::array()> operand;
  std::function<std::vector<float>(const af::array& y, af::array& operand)> read;
  std::function<std::vector<float>(const std::vector<float>& sums)> expected;
};

const std::vector<WaitingSumsReader> kWaitingSumsReaders = {
    {"host read", [] { return af::constant(0, 1); },
     [](const af::array& y, af::array&) { return Values(y); },
     [](const std::vector<float>& s) { return s; }},
    {"matrix product", [] { return af::constant(1, 1, 4); },
     [](const af::array& y, af::array& ones) { return Values(af::matmul(ones, y)); },
     [](const std::vector<float>& s) { return std::vector<float>{s[0] + s[1] + s[2] + s[3]}; }},
    {"copied into part of another array", [] { return af::constant(7, 6); },
     [](const af::array& y, af::array& z) {
       // Four sums go into the middle of six elements, so the 7 at either end shows that the copy
       // kept to its range.
       z(af::seq(1, 4)) = y;
       return Values(z);
     },
     [](const std::vector<float>& s) { return std::vector<float>{7, s[0], s[1], s[2], s[3], 7}; }},
};

TEST(ArraylibOps, QueueUsersSeeWaitingSums) {
  for (const WaitingSumsReader& c : kWaitingSumsReaders) {
    af::array a = A(), y = af::constant(0, 4), operand = c.operand();
    af::eval(y, operand);
    gfor(af::seq i, 4) { y(i) = af::sum(af::cos(a(af::span, i)) - 0.5, 0); }
    std::vector<float> sums(4);
    for (int col = 0; col < 4; ++col)
      for (int r = 0; r < 3; ++r) sums[col] += std::cos(kA[r + 3 * col]) - 0.5f;
    // The reader has to be the first to touch y after the loop. Any read of y before it would run
    // the sums and leave nothing to test.
    std::vector<float> got = c.read(y, operand), want = c.expected(sums);
    ASSERT_EQ(got.size(), want.size()) << c.name;
    for (std::size_t k = 0; k < want.size(); ++k)
      EXPECT_TRUE(Near(want[k], got[k], 1e-4)) << c.name << " element " << k << ": " << got[k];
  }
}

TEST(ArraylibOps, DevicesAndHostCopies) {
  ASSERT_GE(af::getDeviceCount(), 1);
  EXPECT_EQ(af::getDevice(), 0);
  af::setDevice(0);
  af::array pending = A() * 2;
  af::eval(pending);
  af::sync();
  // host() writes all elements to this buffer, so it has to hold the full 3 * 4 values.
  float out[12];
  pending.host(out);
  EXPECT_EQ(out[11], -24);
  // scalar() gives the first element, 1 * 2.
  EXPECT_EQ(pending.scalar<float>(), 2);
  // One extent of zero makes the array empty, whatever the other is. An operation on it has to
  // give an empty result and not fail.
  af::array empty(0, 3);
  EXPECT_TRUE(empty.isempty());
  EXPECT_EQ(Values(empty + 1).size(), 0u);
  EXPECT_GE(af::timer::stop(af::timer::start()), 0);
}

}  // namespace
