// gforGemv: a 16 x 16 matrix-vector product as a gfor loop of dot products,
// timed, then printed beside the same product from af::matmul.
#include <arrayfire.h>

#include <cstdio>

namespace {

const int kSize = 16;

void PrintBlock(const af::array& y) {
  float* values = y.host<float>();
  for (int k = 0; k < kSize; ++k) std::printf("Y[%d] = %f\n", k, static_cast<double>(values[k]));
  af::freeHost(values);
}

void Run() {
  std::printf("size(A)=[%d,%d]  (%u mb)\n", kSize, kSize, 1u);
  af::array A = af::constant(1, kSize, kSize, f32);
  af::array y = af::constant(0, kSize, f32);
  af::array y2 = af::constant(0, kSize, f32);
  af::array x = af::randn(kSize, 1, f32);

  std::puts("\nBenchmarking........\n");
  af::sync();
  af::timer::start();
  gfor (af::seq i, kSize) {
    y(i) = af::sum(A(af::span, i) * x, -1);
  }
  af::sync();
  std::printf("Average time : %g seconds\n", af::timer::stop());

  PrintBlock(y);
  std::puts("\n");
  y2 = af::matmul(A, x, AF_MAT_NONE, AF_MAT_NONE);
  PrintBlock(y2);
}

}  // namespace

int main() {
  try {
    Run();
  } catch (af::exception& e) {
    // The message, then a plain error exit rather than an abort.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return -1;
  }
  return 0;
}
