// Host loops of deferred sums of products that form a matrix product, in
// the layouts and orders a program may write them: each case against the
// same sums on the host, and whether the run went to CLBlast as one GEMM.
#include <gtest/gtest.h>

#include <arrayfire.h>
#include <arraylib/internal/counters.h>

#include <string>
#include <vector>

#include "host_values.hpp"

namespace {

struct Product {
  const char* name;
  int rows;                     // host passes j
  int length;                   // k, the summed extent
  int iterations;               // gfor iterations i
  bool alongColumns = false;    // operands are columns (sum along 0), not rows (along 1)
  bool resultByColumn = false;  // pass j writes C(i, j), not C(j, i)
  bool backwards = false;       // passes from the last row to the first
  int rowStep = 1;              // pass j uses row (or column) rowStep * j of P and C
  bool handedOff = true;
};

const std::vector<Product>& Products() {
  static const std::vector<Product> cases = {
      {"two rows", 2, 5, 3},
      {"square, rows one more than a batch", 17, 17, 17},
      {"more rows than length or iterations", 37, 4, 6},
      {"fewer rows than iterations", 3, 9, 40},
      {"a summed extent of one", 5, 1, 7},
      {"columns of the operands", 21, 6, 5, true},
      {"columns of the result", 19, 7, 4, false, true},
      {"columns of operands and result", 6, 11, 13, true, true},
      {"backwards", 23, 5, 8, false, false, true},
      {"backwards into columns", 9, 3, 10, true, true, true},
      {"every other row: no product CLBlast takes", 18, 4, 5, false, false, false, 2, false},
  };
  return cases;
}

float ValueAt(int e, float scale) { return static_cast<float>((e * 29) % 23) * scale - 1.0f; }

// P holds the passes' operands (rowStep * rows of them), Q the gfor
// iterations' ones; both in the layout of the case.
struct Operands {
  int pRows, pCols, qRows, qCols, cRows, cCols;
  std::vector<float> p, q;
  double P(const Product& c, int j, int k) const {
    int r = c.rowStep * j;
    return c.alongColumns ? p[k + r * pRows] : p[r + k * pRows];
  }
  double Q(const Product& c, int k, int i) const {
    return c.alongColumns ? q[k + i * qRows] : q[i + k * qRows];
  }
};

Operands MakeOperands(const Product& c) {
  Operands o{};
  int passes = c.rowStep * c.rows;
  o.pRows = c.alongColumns ? c.length : passes;
  o.pCols = c.alongColumns ? passes : c.length;
  o.qRows = c.alongColumns ? c.length : c.iterations;
  o.qCols = c.alongColumns ? c.iterations : c.length;
  o.cRows = c.resultByColumn ? c.iterations : passes;
  o.cCols = c.resultByColumn ? passes : c.iterations;
  for (int e = 0; e < o.pRows * o.pCols; ++e) o.p.push_back(ValueAt(e, 0.125f));
  for (int e = 0; e < o.qRows * o.qCols; ++e) o.q.push_back(ValueAt(e + 3, -0.25f));
  return o;
}

// Runs the case's loop; returns C.
std::vector<float> RunProduct(const Product& c, const Operands& o) {
  af::array P(o.pRows, o.pCols, o.p.data()), Q(o.qRows, o.qCols, o.q.data());
  af::array C = af::constant(-7, o.cRows, o.cCols);
  gfor(af::seq i, c.iterations) {
    for (int pass = 0; pass < c.rows; ++pass) {
      int j = c.rowStep * (c.backwards ? c.rows - 1 - pass : pass);
      af::seq at(j, j);
      af::array s = c.alongColumns ? af::sum(P(af::span, at) * Q(af::span, i), 0)
                                   : af::sum(P(at, af::span) * Q(i, af::span), 1);
      if (c.resultByColumn)
        C(i, at) = s;
      else
        C(at, i) = s;
    }
  }
  return Values(C);
}

TEST(ArraylibGemmHandoff, RunsOfSumsMatchHostProducts) {
  for (const Product& c : Products()) {
    Operands o = MakeOperands(c);
    unsigned long long before = arraylib::internal::GemmHandoffCount();
    std::vector<float> got = RunProduct(c, o);
    EXPECT_EQ(arraylib::internal::GemmHandoffCount() - before, c.handedOff ? 1u : 0u) << c.name;
    ASSERT_EQ(got.size(), static_cast<std::size_t>(o.cRows * o.cCols)) << c.name;
    std::vector<char> written(got.size(), 0);
    for (int j = 0; j < c.rows; ++j)
      for (int i = 0; i < c.iterations; ++i) {
        double want = 0;
        for (int k = 0; k < c.length; ++k) want += o.P(c, j, k) * o.Q(c, k, i);
        int r = c.rowStep * j;
        std::size_t e = c.resultByColumn ? i + r * o.cRows : r + i * o.cRows;
        written[e] = 1;
        EXPECT_TRUE(Near(want, got[e], 1e-4)) << c.name << ": " << j << "," << i << ": " << got[e];
      }
    for (std::size_t e = 0; e < got.size(); ++e)
      if (!written[e]) {
        EXPECT_EQ(got[e], -7) << c.name << ": element " << e << " was written";
      }
  }
}

// The hand-off compiles no kernel of the library's: the same loop at other
// row counts compiles nothing new.
TEST(ArraylibGemmHandoff, ProductsCompileNoKernelsOfTheirOwn) {
  Product c = Products()[1];
  RunProduct(c, MakeOperands(c));
  unsigned long long compiled = arraylib::internal::KernelCompileCount();
  for (int rows : {2, 16, 40}) {
    c.rows = rows;
    RunProduct(c, MakeOperands(c));
    EXPECT_EQ(arraylib::internal::KernelCompileCount(), compiled) << rows << " rows";
  }
}

}  // namespace
