// Runs every kind of kernel the library generates (element-wise with one and
// several outputs, broadcasts, gathers (of one element beside larger arrays too), writes through
// views and index tables, every reduction, reductions of several rows at once and as one matrix
// product, transposes, gfor batches, loops over repeated steps of one operation or several,
// such loops changing halfway, writes through views run in order as one kernel (of one target
// and of two in turn), and more
// reductions of one structure than a kernel takes at a time) on tiny
// arrays and prints results.
#include <arrayfire.h>

#include <arraylib/internal/counters.h>

#include <cstdio>
#include <cstring>

namespace {

void Print(const char* name, const af::array& a) {
  float* v = a.as(f32).host<float>();
  std::printf("%s:", name);
  for (dim_t k = 0; k < a.elements(); ++k) std::printf(" %g", static_cast<double>(v[k]));
  std::printf("\n");
  af::freeHost(v);
}

const float data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Element-wise kernels of one and two outputs: enough for the kernel cache's tests.
void RunElementwise(const af::array& a) {
  af::array twice = a * 2 + af::constant(1, 1);
  af::array other = twice - a;
  af::eval(twice, other);
  Print("elementwise", twice);
  Print("second output", other);
  Print("compare", (a > 6) && !(a == 9));
}

void Run() {
  float at[] = {4, 0, 2};
  af::array a(3, 4, data);
  RunElementwise(a);
  Print("gather", a(af::array(3, at)));
  Print("view", a(af::seq(0, 2, 2), af::span));
  af::array b = a;
  b(af::span, 1) = af::constant(0, 3);
  b(af::array(3, at)) += af::constant(100, 3);
  Print("scatter", b);
  // One element through an index array, beside larger operands.
  int five[1] = {5};
  af::array at5(1, five);
  Print("gather broadcast", a + a(at5));
  Print("gather broadcast, summed", af::sum(a * a(at5), 0));
  b(at5) = a(at5) * 2;
  Print("scatter of one element", b);
  Print("sum columns", af::sum(a, 0));
  Print("sum rows", af::sum(a * a, 1));
  Print("transpose", a.T());
  Print("pow, min, max", af::max(af::pow(a, 0.5), 2.0) - af::min(3.0, a) + af::pow(2.0, a / 4));
  Print("product columns", af::product(a / 4, 0));
  Print("min rows", af::min(a - 6, 1));
  Print("max columns", af::max(-a, 0));
  af::array y = af::constant(0, 4);
  gfor(af::seq i, 4) { y(i) = af::sum(a(af::span, i) * (i + 1.0), -1); }
  Print("gfor", y);
  gfor(af::seq i, 4) { y(i) = a(i) - a(at5); }
  Print("gfor gather broadcast", y);
  // Sums of products into consecutive rows of one array: one matrix product
  // (CLBlast's); scaled, they are no product and the rows share one kernel.
  af::array square(3, 3, data), rows = af::constant(0, 3, 3);
  gfor(af::seq i, 3) {
    for (int j = 0; j < 3; ++j)
      rows(af::seq(j, j), i) = af::sum(square(i, af::span) * square(af::seq(j, j), af::span), -1);
  }
  Print("gfor row sums", rows);
  gfor(af::seq i, 3) {
    for (int j = 0; j < 3; ++j)
      rows(af::seq(j, j), i) =
          af::sum(square(i, af::span) * square(af::seq(j, j), af::span) * 0.5, -1);
  }
  Print("gfor row sums, scaled", rows);
  // Minima into consecutive rows, then a kind per row: kinds never share a kernel.
  gfor(af::seq i, 3) {
    for (int j = 0; j < 3; ++j)
      rows(af::seq(j, j), i) = af::min(square(i, af::span) - square(af::seq(j, j), af::span), -1);
  }
  Print("gfor row minima", rows);
  gfor(af::seq i, 3) {
    rows(af::seq(0, 0), i) = af::max(square(i, af::span) * 2, -1);
    rows(af::seq(1, 1), i) = af::product(square(i, af::span) / 4, -1);
    rows(af::seq(2, 2), i) = af::sum(square(i, af::span), -1);
  }
  Print("gfor row kinds", rows);
  // More minima of one structure than a batched kernel takes at a time: it
  // takes them a part after another, the last part short.
  af::array many = af::constant(0, 11, s32);
  for (int j = 0; j < 11; ++j) many(j) = af::min(a(af::span, 1) * (j + 0.5), 0);
  Print("minima in parts", many);
  af::array acc = af::constant(0, 1);
  af::array pending = af::constant(0, 1);
  gfor(af::seq i, 3) {
    acc = af::constant(0, 1);
    for (int j = 0; j < 200; ++j)
      acc += a(i, af::seq(j % 4, j % 4)) * (i == af::constant(j % 3, 1)).as(f32);
    pending = acc * 2;
    y(i) = acc;
  }
  Print("gfor accumulate", y);
  // Two accumulators over enough steps for loops over steps in several launches.
  af::array z = af::constant(0, 3);
  gfor(af::seq i, 3) {
    af::array first = af::constant(0, 1), second = af::constant(1, 1);
    for (int j = 0; j < 900; ++j) {
      af::array t = a(i, af::seq(j % 4, j % 4)) * static_cast<float>(j % 5) -
                    (i == af::constant(j % 3, 1)).as(f32);
      first += t;
      second = t * 0.25 - second;
    }
    y(i) = first;
    z(i) = second;
  }
  Print("gfor step loops", y);
  Print("gfor step loops, second", z);
  // A value updated by several operations a step: the loop's step reaches
  // its value of the step before through them.
  gfor(af::seq i, 3) {
    af::array v = af::constant(0, 1);
    for (int j = 0; j < 300; ++j) {
      af::array t = a(i, af::seq(j % 4, j % 4)) * static_cast<float>(j % 3) * 0.125;
      v = v + t * t - t;
    }
    y(i) = v;
  }
  Print("gfor step loops of several operations", y);
  // Reductions as operands of a loop's step: each chunk reduces its steps'
  // operands in one batched kernel, which the chunk's step kernel reads.
  af::array reduced = af::constant(0, 1, a.dims(1));
  for (int j = 0; j < 300; ++j)
    reduced = reduced + af::sum(a * static_cast<float>(j % 3), 0) -
              af::max(a * (0.5f + static_cast<float>(j % 2)), 0);
  Print("reductions in a replayed loop", reduced);
  // Two accumulators of one step sharing a view, a comparison and a cast;
  // then the same loop changing one accumulator's operation halfway.
  af::array x(6, data);
  const int steps = 300;
  for (int changeAt : {steps, steps / 2}) {
    af::array u = af::constant(0, 6), w = af::constant(1, 6);
    for (int j = 0; j < steps; ++j) {
      af::array xj = x(af::seq(j % 6, j % 6));
      af::array d = (x - xj) * (x > xj).as(f32);
      u += d * static_cast<float>(j % 3 + 1);
      w = j < changeAt ? w + d * d * 0.25 : w - d * 0.5;
    }
    const bool changed = changeAt < steps;
    Print(changed ? "step loops changed halfway" : "step loops", u);
    Print(changed ? "step loops changed halfway, second" : "step loops, second", w);
  }
  // Writes through views that wait and run in order in one kernel, each
  // reading what the one before wrote (a moving, overlapping view), into
  // another element type; and a gfor body's write.
  af::array c = af::constant(0, 8, s32), g = af::constant(1, 4);
  c.eval(), g.eval();
  for (int j = 0; j < 40; ++j) {
    af::seq moving(j % 6, j % 6 + 2);
    c(moving) += x(af::seq(0, 2)) * 1.5f;
  }
  for (int j = 0; j < 20; ++j) {
    gfor(af::seq i, 4) { g(i) = g(i) * 0.5 + i; }
  }
  Print("writes in order", c);
  Print("gfor writes in order", g);
  // Writes of a step through views of two targets (rounds of three
  // structures in one kernel), the second of f64 reading the first, the
  // third of another launch shape.
  af::array r = af::constant(0, 8), e = af::constant(1, 8, f64);
  r.eval(), e.eval();
  for (int j = 0; j < 30; ++j) {
    r(af::seq(j % 5, j % 5 + 3)) -= x(af::seq(1, 4)) * 0.5f;
    e(af::seq(1, 4)) = e(af::seq(1, 4)) * 0.5 + r(af::seq(2, 5));
    e(af::seq(6, 7)) += r(af::seq(0, 1));
  }
  Print("writes of two targets in rounds", r);
  Print("writes of two targets in rounds, second", e);
  af::sync();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // "warm": how many kernels the device's context started with, instead of the run.
    if (argc > 1 && std::strcmp(argv[1], "warm") == 0) {
      std::printf("%llu\n", arraylib::internal::WarmKernelCount());
      return 0;
    }
    // "few": the element-wise kernels alone.
    if (argc > 1 && std::strcmp(argv[1], "few") == 0)
      RunElementwise(af::array(3, 4, data));
    else
      Run();
  } catch (const af::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
