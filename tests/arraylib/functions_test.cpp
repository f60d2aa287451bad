// The element-wise functions of two operands and the reductions against
// host computations: array and scalar operands, element types, gfor
// bodies, empty extents and reductions written into rows of a result.
#include <gtest/gtest.h>

#include <arrayfire.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host_values.hpp"

namespace {

// 3 x 4, element (r, c) at r + 3 c; positive, so that pow and log are defined.
const std::vector<float> kA = {1.5f, 2, 3, 0.5f, 5, 6, 7, 0.25f, 9, 10, 1, 12};
// The signs are mixed on purpose of coverage: negative, fractional and zero exponents for pow, and
// values on either side of those in kA for min and max.
const std::vector<float> kB = {2, 0.5f, -1, 3, 1, 2, 0.5f, -2, 1.5f, 1, 4, 0};
constexpr int kRows = 3, kCols = 4;

// Each call builds a new array from the host values, so no test depends on what another did to its
// operands.
af::array A() { return af::array(kRows, kCols, kA.data()); }
af::array B() { return af::array(kRows, kCols, kB.data()); }

using HostBinary = std::function<double(double, double)>;

// One function in its three operand forms, with the host computation they must all match. The
// forms are separate members because a scalar on either side goes through another overload of the
// library function.
struct ElementwiseCase {
  const char* name;
  std::function<af::array(const af::array&, const af::array&)> both;
  std::function<af::array(const af::array&, double)> arrayScalar;
  std::function<af::array(double, const af::array&)> scalarArray;
  HostBinary host;
};

// The lambdas are needed because a std::function cannot choose among overloads from a bare
// function name.
const std::vector<ElementwiseCase> kElementwise = {
    {"pow", [](auto& a, auto& b) { return af::pow(a, b); },
     [](auto& a, double b) { return af::pow(a, b); },
     [](double a, auto& b) { return af::pow(a, b); },
     [](double a, double b) { return std::pow(a, b); }},
    {"min", [](auto& a, auto& b) { return af::min(a, b); },
     [](auto& a, double b) { return af::min(a, b); },
     [](double a, auto& b) { return af::min(a, b); },
     [](double a, double b) { return std::min(a, b); }},
    {"max", [](auto& a, auto& b) { return af::max(a, b); },
     [](auto& a, double b) { return af::max(a, b); },
     [](double a, auto& b) { return af::max(a, b); },
     [](double a, double b) { return std::max(a, b); }},
};

// The host function receives the flat column-major position k, the same index that kA and kB use.
// Values are compared as f32 whatever type the expression had.
void ExpectElements(const af::array& value, const std::function<double(std::size_t)>& host,
                    const std::string& name) {
  // The shape is settled first because host(k) indexes the 12 host values with k. A failure here
  // leaves only this helper; the calling test goes on with its next check.
  ASSERT_EQ(value.dims(), af::dim4(kRows, kCols)) << name;
  std::vector<float> got = Values(value.as(f32));
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_TRUE(Near(host(k), got[k])) << name << " at " << k << ": " << got[k];
}

TEST(ArraylibFunctions, TwoOperandFunctionsMatchHostWithArraysAndScalars) {
  const double scalar = 2.5;
  // A one-element array must broadcast against the 3 x 4 operand and give the same values as the
  // plain scalar.
  af::array one = af::constant(scalar, 1);
  for (const ElementwiseCase& c : kElementwise) {
    std::string name = c.name;
    ExpectElements(
        c.both(A(), B()), [&](std::size_t k) { return c.host(kA[k], kB[k]); }, name);
    ExpectElements(
        c.arrayScalar(A(), scalar), [&](std::size_t k) { return c.host(kA[k], scalar); },
        name + " array, scalar");
    ExpectElements(
        c.scalarArray(scalar, B()), [&](std::size_t k) { return c.host(scalar, kB[k]); },
        name + " scalar, array");
    ExpectElements(
        c.both(one, B()), [&](std::size_t k) { return c.host(scalar, kB[k]); },
        name + " one-element array, array");
    // The operands are expressions here, not stored arrays. Their values keep pow defined: element
    // 7 is pow(-0.5, -1) = -2, a negative base with a whole exponent. Changing kA or kB can break
    // this.
    ExpectElements(
        c.both(A() * 2 - 1, B() + 1),
        [&](std::size_t k) { return c.host(kA[k] * 2 - 1, kB[k] + 1); }, name + " fused operands");
  }
}

TEST(ArraylibFunctions, ResultTypesFollowTheOperands) {
  // The negative entry makes the cases tell: min(i, i * 2) takes the doubled value for -3 and the
  // plain one for the others, giving -6, 4, 2, 7.
  const int ints[] = {-3, 4, 2, 7};
  const double doubles[] = {0.5, 1.5, 2, 3};
  af::array i(4, ints), d(4, doubles);
  struct Case {
    const char* name;
    af::array value;
    af::dtype type;
    std::function<double(int)> host;
  };
  // A double scalar does not widen an integer array in max, whereas pow of integers gives f32. The
  // fractional power is taken of the absolute values, because the square root of -3 is not
  // defined.
  const std::vector<Case> cases = {
      {"min of ints", af::min(i, i * 2), s32,
       [&](int k) { return std::min(ints[k], ints[k] * 2); }},
      {"max of int and scalar", af::max(i, 3.0), s32, [&](int k) { return std::max(ints[k], 3); }},
      {"pow of ints", af::pow(i, 2.0), f32, [&](int k) { return std::pow(ints[k], 2.0); }},
      {"pow of an int by a fraction", af::pow(af::abs(i), 0.5), f32,
       [&](int k) { return std::sqrt(std::abs(ints[k])); }},
      {"pow of doubles", af::pow(d, d), f64,
       [&](int k) { return std::pow(doubles[k], doubles[k]); }},
      {"max of double and int", af::max(d, i), f64,
       [&](int k) { return std::max<double>(doubles[k], ints[k]); }},
  };
  for (const Case& c : cases) {
    // The type is checked on the value itself, before the conversion to f64 below would hide it.
    EXPECT_EQ(c.value.type(), c.type) << c.name;
    std::vector<double> got = Values<double>(c.value.as(f64));
    ASSERT_EQ(got.size(), 4u) << c.name;
    for (int k = 0; k < 4; ++k)
      EXPECT_TRUE(Near(c.host(k), got[k])) << c.name << " at " << k << ": " << got[k];
  }
}

// The sum along dimension 0 leaves one value for each iteration. In column 0 the maxima are 20, 5
// and 9 and the minima 1.5, 2 and 3, so the result is 34 - 6.5 = 27.5, with both sides of max
// taken.
TEST(ArraylibFunctions, GforBodyUsesTwoOperandFunctions) {
  af::array y = af::constant(0, kCols);
  gfor(af::seq i, kCols) {
    af::array column = A()(af::span, i), other = B()(af::span, i);
    y(i) = af::sum(af::max(af::pow(column, 2.0), other * 10) - af::min(column, 3.0), 0);
  }
  std::vector<float> got = Values(y);
  for (int c = 0; c < kCols; ++c) {
    double expected = 0;
    for (int r = 0; r < kRows; ++r) {
      double a = kA[r + kRows * c], b = kB[r + kRows * c];
      expected += std::max(std::pow(a, 2.0), b * 10) - std::min(a, 3.0);
    }
    EXPECT_TRUE(Near(expected, got[c])) << "iteration " << c << ": " << got[c];
  }
}

// A reduction as the library offers it, along a dimension or over all elements, beside the host's
// fold: start from the identity and combine one value at a time. The name is also matched against
// the library's error text in the last test.
struct ReductionCase {
  const char* name;
  std::function<af::array(const af::array&, int)> device;
  std::function<double(const af::array&)> all;
  HostBinary combine;
  double identity;
};

const double kInfinity = std::numeric_limits<double>::infinity();
// The order matters: later tests pick sum as entry 0 and min as entry 2, or go through the entries
// by row number.
const std::vector<ReductionCase> kReductions = {
    {"sum", [](auto& a, int d) { return af::sum(a, d); },
     [](auto& a) { return af::sum<double>(a); }, [](double x, double v) { return x + v; }, 0},
    {"product", [](auto& a, int d) { return af::product(a, d); },
     [](auto& a) { return af::product<double>(a); }, [](double x, double v) { return x * v; }, 1},
    {"min", [](auto& a, int d) { return af::min(a, d); },
     [](auto& a) { return af::min<double>(a); }, [](double x, double v) { return std::min(x, v); },
     kInfinity},
    {"max", [](auto& a, int d) { return af::max(a, d); },
     [](auto& a) { return af::max<double>(a); }, [](double x, double v) { return std::max(x, v); },
     -kInfinity},
};

// The host reduction of a column-major rows x cols matrix along dim.
std::vector<double> HostReduce(const ReductionCase& c, const std::vector<float>& values, int rows,
                               int cols, int dim) {
  // There is one accumulator for each index that remains: a column when reducing along dimension
  // 0, a row otherwise. The sums of kA are 6.5, 11.5, 16.25, 23 by column and 19, 8.25, 30 by row.
  // With nothing to fold, the identity stays.
  std::vector<double> out(dim == 0 ? cols : rows, c.identity);
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) {
      double& acc = out[dim == 0 ? k : r];
      acc = c.combine(acc, values[r + rows * k]);
    }
  return out;
}

TEST(ArraylibFunctions, ReductionsAlongDimensionsMatchHost) {
  // This is row 2 of A, that is 3, 6, 9, 12, picked out with a stride of 3 from the column-major
  // values.
  const std::vector<float> row = {kA[2], kA[5], kA[8], kA[11]};
  std::vector<float> difference;
  for (std::size_t k = 0; k < kA.size(); ++k) difference.push_back(kA[k] - kB[k]);
  for (const ReductionCase& c : kReductions) {
    std::vector<double> operand = HostReduce(c, kA, kRows, kCols, 0);
    // The arithmetic applies after the reduction, so the sum of column 0 becomes 6.5 * 2 + 1 = 14.
    // It is the host side of the case that uses a reduction as an operand.
    for (double& v : operand) v = v * 2 + 1;
    struct Case {
      std::string name;
      af::array value;
      af::dim4 dims;
      std::vector<double> host;
    };
    // Dimension -1 stands for the first dimension whose length is not 1: the columns' dimension 0
    // for the whole matrix, but dimension 1 for a single row, which then leaves one element.
    const std::vector<Case> cases = {
        {"columns", c.device(A(), 0), af::dim4(1, kCols), HostReduce(c, kA, kRows, kCols, 0)},
        {"rows", c.device(A(), 1), af::dim4(kRows), HostReduce(c, kA, kRows, kCols, 1)},
        {"first non-1 dim", c.device(A(), -1), af::dim4(1, kCols),
         HostReduce(c, kA, kRows, kCols, 0)},
        {"first non-1 dim of a row", c.device(A().row(2), -1), af::dim4(1),
         HostReduce(c, row, 1, kCols, 1)},
        {"fused operand", c.device(A() - B(), 1), af::dim4(kRows),
         HostReduce(c, difference, kRows, kCols, 1)},
        {"as an operand", c.device(A(), 0) * 2 + 1, af::dim4(1, kCols), operand},
    };
    for (const Case& x : cases) {
      std::string name = std::string(c.name) + " " + x.name;
      // The shape is compared before the values, so that x.host is not read past its end and a
      // result lying along the wrong dimension is caught.
      ASSERT_EQ(x.value.dims(), x.dims) << name;
      std::vector<double> got = Values<double>(x.value.as(f64));
      for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_TRUE(Near(x.host[k], got[k])) << name << " at " << k << ": " << got[k];
    }
    // Treating the 12 values as one row of 12 columns makes the host fold run over all elements.
    EXPECT_TRUE(Near(HostReduce(c, kA, 1, static_cast<int>(kA.size()), 1)[0], c.all(A())))
        << c.name << " of every element";
  }
}

TEST(ArraylibFunctions, ReductionsOfIntegersKeepTheirIdentities) {
  // Values far from 0 and 1 in both directions: a wrong start value shows.
  const int ints[] = {-7, -9, -2, 5, 8, 3};
  const unsigned uints[] = {7, 9, 2, 5, 8, 3};
  // The first column of i is all negative, so a max that started from 0 would give 0 and not -2;
  // the second is all positive, so a min that started from 0 would give 0 and not 3.
  af::array i(3, 2, ints), u(3, 2, uints);
  for (const ReductionCase& c : kReductions) {
    std::vector<float> iv(ints, ints + 6), uv(uints, uints + 6);
    std::vector<double> hi = HostReduce(c, iv, 3, 2, 0), hu = HostReduce(c, uv, 3, 2, 0);
    af::array ri = c.device(i, 0), ru = c.device(u, 0);
    EXPECT_EQ(ri.type(), s32) << c.name;
    EXPECT_EQ(ru.type(), u32) << c.name;
    // Exact equality is fair here: the inputs are small whole numbers, and the largest results,
    // such as the products -126 and 120, are exact in every type involved.
    EXPECT_EQ(Values<double>(ri.as(f64)), hi) << c.name << " of s32";
    EXPECT_EQ(Values<double>(ru.as(f64)), hu) << c.name << " of u32";
  }
}

TEST(ArraylibFunctions, ReductionOfAnEmptyExtentIsTheIdentity) {
  // Two columns with no rows: the reduction still has to give one value for each column.
  af::array empty = af::constant(3, 0, 2);
  for (const ReductionCase& c : kReductions) {
    af::array r = c.device(empty, 0);
    ASSERT_EQ(r.dims(), af::dim4(1, 2)) << c.name;
    // For min and max the expected value is an infinity, which compares equal to itself, so no
    // tolerance is needed.
    for (float v : Values(r)) EXPECT_EQ(v, static_cast<float>(c.identity)) << c.name;
  }
}

TEST(ArraylibFunctions, ReductionsInGforBodies) {
  for (const ReductionCase& c : kReductions) {
    af::array y = af::constant(0, kCols);
    // The factor makes each result depend on the iteration number as well as on the column: the
    // sum of column 1 is 11.5 * 2 = 23.
    gfor(af::seq i, kCols) { y(i) = c.device(A()(af::span, i) * (i + 1.0), -1); }
    std::vector<float> got = Values(y);
    for (int k = 0; k < kCols; ++k) {
      double expected = c.identity;
      for (int r = 0; r < kRows; ++r)
        expected = c.combine(expected, kA[r + kRows * k] * static_cast<float>(k + 1));
      EXPECT_TRUE(Near(expected, got[k])) << c.name << " iteration " << k << ": " << got[k];
    }
  }
}

// Reductions written into rows of one array wait and run together when
// they have one structure; reductions of different kinds never join.
TEST(ArraylibFunctions, ReductionsWrittenIntoRowsKeepTheirKind) {
  struct Case {
    const char* name;
    // The lambdas below spell out the reference as their return type. Without it they would return
    // a copy, and the reference handed on would refer to an object that is already gone.
    std::function<const ReductionCase&(int row)> kind;
  };
  const std::vector<Case> cases = {
      {"min in every row", [](int) -> const ReductionCase& { return kReductions[2]; }},
      {"a kind per row", [](int j) -> const ReductionCase& { return kReductions[j % 4]; }},
  };
  // The first three columns of A give a 3 x 3 matrix, so that row i and row j can be multiplied
  // element by element.
  af::array square = A()(af::span, af::seq(0, kRows - 1));
  for (const Case& c : cases) {
    af::array rows = af::constant(0, kRows, kRows);
    // The loop over j is an ordinary host loop inside the gfor, so three separate reductions are
    // issued, each covering all iterations i. With a kind per row they are sum, product and min.
    gfor(af::seq i, kRows) {
      for (int j = 0; j < kRows; ++j)
        rows(af::seq(j, j), i) =
            c.kind(j).device(square(i, af::span) * square(af::seq(j, j), af::span), -1);
    }
    std::vector<float> got = Values(rows);
    for (int i = 0; i < kRows; ++i)
      for (int j = 0; j < kRows; ++j) {
        double expected = c.kind(j).identity;
        // Element (j, i) folds the products of rows i and j of the square: for i = j = 0 these are
        // 2.25, 0.25 and 49, so a sum gives 51.5 and a min 0.25.
        for (int k = 0; k < kRows; ++k)
          expected = c.kind(j).combine(expected, kA[i + kRows * k] * kA[j + kRows * k]);
        EXPECT_TRUE(Near(expected, got[j + kRows * i]))
            << c.name << " at row " << j << ", iteration " << i << ": " << got[j + kRows * i];
      }
  }
}

// A long run of reductions of one structure written into elements of an
// array of another type: they wait and run in batches larger than the
// kernel's accumulators, a part of the batch after another, the last part
// short (a part's accumulators start again from the identity: min shows
// it). Each element is the step's reduction taken in the source's type,
// then converted once.
TEST(ArraylibFunctions, LongRunsOfReductionsIntoViewsMatchHost) {
  struct Case {
    const ReductionCase& kind;
    af::dtype source, target;
    std::vector<double> values;
  };
  // The second case has minima of -1, -2 and -3 in turn, so one carried over from a step that gave
  // -3 would show at the next step, which expects -1.
  const std::vector<Case> cases = {
      {kReductions[0], f32, s32, {0.5, -1.5, 2}},
      {kReductions[2], f64, f32, {0.25, 3, -1}},
  };
  constexpr int kSteps = 37;
  for (const Case& c : cases) {
    const af::array x = af::array(3, c.values.data()).as(c.source);
    af::array y = af::constant(0, kSteps, c.target);
    // The factor runs through 1, 2, 3, so neighbouring elements differ and a result written to the
    // wrong step is noticed. The 37 steps end one step into a new round.
    for (int j = 0; j < kSteps; ++j) y(j) = c.kind.device(x * static_cast<double>(j % 3 + 1), 0);
    std::vector<double> got = Values<double>(y.as(f64));
    for (int j = 0; j < kSteps; ++j) {
      double expected = c.kind.identity;
      for (double v : c.values) expected = c.kind.combine(expected, v * (j % 3 + 1));
      // The host folds in double and drops the fraction once at the end, as the conversion to s32
      // does.
      if (c.target == s32) expected = std::trunc(expected);
      EXPECT_TRUE(Near(expected, got[j])) << c.kind.name << " of type " << c.source << " into "
                                          << c.target << ", step " << j << ": " << got[j];
    }
  }
}

TEST(ArraylibFunctions, ReductionErrorsNameTheFunction) {
  for (const ReductionCase& c : kReductions) {
    try {
      // Arrays have dimensions 0 to 3, so 4 is the first invalid one.
      af::array r = c.device(A(), 4);
      // This failure does not end the test, so the remaining reductions are still tried.
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const af::exception& e) {
      EXPECT_NE(std::string(e.what()).find("Invalid dimension 4 for " + std::string(c.name)),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
