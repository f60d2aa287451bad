// The generated N-body kernels, built and run on PoCL, compute the forces of
// the host reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "NBodyHost.hpp"
#include "NBodyKernel.hpp"
#include "cl_test_device.hpp"

namespace {

struct VariantCase {
  const char* title;
  std::string (*generator)();
};

class KernelNumbers : public ::testing::TestWithParam<VariantCase> {};

// The host computes the expected forces first, then the kernel runs on the same masses and
// positions. The test accepts small differences, because the build options let the compiler
// rearrange the arithmetic.
TEST_P(KernelNumbers, MatchComputeForces) {
  // 48 bodies: three work-groups of 16.
  const unsigned n = 48;
  std::vector<float> masses(n), positions(2 * n), expected(2 * n);
  srand(2553);
  createMasses(masses.data(), n, 1);
  createPosses(positions.data(), n, 2);
  computeForces(expected.data(), positions.data(), masses.data(), n);

  TestDevice device;
  // The kernel text holds no sizes; all three macros must be given at build time, and here all
  // equal the number of bodies.
  std::string defines = "-Dhst_ptrForces_dim1=" + std::to_string(n) + " -DN=" + std::to_string(n) +
                        " -Dhst_ptrPos_dim1=" + std::to_string(n) + " ";
  cl_kernel kernel =
      device.BuildKernel(GetParam().generator(), "-cl-fast-relaxed-math " + defines, "NBodyFor");
  // Filled with -1, so that a component the kernel never writes stands out.
  cl_mem forces = device.Upload(std::vector<float>(2 * n, -1.0f));
  // The buffers follow the parameter order of the kernel: masses, positions, forces. The global
  // size n has to be a multiple of the local size 16.
  device.Run(kernel, {device.Upload(masses), device.Upload(positions), forces}, n, 16);
  std::vector<float> actual = device.Download<float>(forces, 2 * n);

  // Fast relaxed math: a relative margin against the largest force of the system.
  float largest = 0;
  for (float f : expected) largest = std::fmax(largest, std::fabs(f));
  // If all expected forces were zero, the margin would be zero too and the comparison would say
  // nothing about the kernel.
  ASSERT_GT(largest, 0.0f);
  // The first term allows 0.1 percent of the component itself. The second covers components that
  // nearly cancel out, where the error comes from the large terms that were summed.
  for (unsigned i = 0; i < 2 * n; ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-3f * std::fabs(expected[i]) + 1e-5f * largest) << i;
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelNumbers,
                         ::testing::Values(VariantCase{"PlaceInReg", GetKernelCode},
                                           VariantCase{"Base", NBodyBase}),
                         [](const auto& testInfo) { return std::string(testInfo.param.title); });

}  // namespace
