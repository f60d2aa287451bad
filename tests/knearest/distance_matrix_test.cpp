// The distance matrix that the program's run reads back, element by element,
// against the squared distances of its inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "process.hpp"
#include "scratch_dir.hpp"
#include "test_env.hpp"

namespace {

struct MatrixCase {
  const char* title;
  Platforms platforms;
  unsigned n, k;
};

// Every run picks platform 0, which is valid for these cases because each one registers a single
// implementation. Oclgrind gets its checks on top, which is what makes the empty standard error
// asserted below mean something.
Environment EnvFor(Platforms platforms) {
  Environment env = Merge(PlatformEnv(platforms), {{"OCLBENCH_PLATFORM", "0"}});
  return platforms == Platforms::OclgrindOnly ? Merge(env, OclgrindChecksEnv()) : env;
}

// The element count is rounded down, so up to three stray bytes at the end of the file are
// dropped. The bytes are copied because a string's buffer need not be aligned for float.
std::vector<float> ReadFloats(const std::string& path) {
  std::string bytes = ReadFile(path);
  std::vector<float> values(bytes.size() / sizeof(float));
  memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

class DistanceMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(DistanceMatrix, HoldsTheSquaredDistances) {
  const MatrixCase& c = GetParam();
  ScratchDir dir;
  ProcessResult result = RunProcess({KNEAREST_PROBE,
                                     {std::to_string(c.n), std::to_string(c.k), "matrix.bin"},
                                     EnvFor(c.platforms),
                                     dir.path()});
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  if (c.platforms == Platforms::OclgrindOnly) {
    EXPECT_EQ(result.err, "");
  }

  // The matrix has a row per training pattern and 3n columns: n = 256 gives 768 x 256 = 196608
  // floats. The size check must come before the loop, which indexes without bounds checks.
  unsigned tests = 3 * c.n;
  std::vector<float> matrix = ReadFloats(dir.File("matrix.bin"));
  ASSERT_EQ(matrix.size(), size_t{tests} * c.n);
  size_t wrong = 0;
  for (unsigned j = 0; j < c.n; ++j) {
    for (unsigned i = 0; i < tests; ++i) {
      // Every feature of test pattern i is cos i, of training pattern j sin j, as floats.
      double difference = double{static_cast<float>(std::cos(i))} - static_cast<float>(std::sin(j));
      // The k features of a pattern are equal, so the sum over them is k times one square. For i =
      // j = 0 and k = 2 that is 2 x (1 - 0)^2 = 2, with 2.1e-5 of tolerance.
      double expected = c.k * difference * difference;
      double got = matrix[size_t{j} * tests + i];
      // The count goes up for each element out of tolerance, but the details are printed for the
      // first one alone, so a wholly wrong matrix does not flood the log.
      if (std::fabs(got - expected) > 1e-6 + 1e-5 * expected && wrong++ == 0)
        ADD_FAILURE() << "element (" << j << ", " << i << ") is " << got << ", not " << expected;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DistanceMatrix,
    ::testing::Values(MatrixCase{"PoclOneFeature", Platforms::PoclOnly, 256, 1},
                      MatrixCase{"PoclLargestInRegisters", Platforms::PoclOnly, 256, 39},
                      MatrixCase{"PoclBase", Platforms::PoclOnly, 256, 40},
                      MatrixCase{"PoclSixWorkGroups", Platforms::PoclOnly, 512, 5},
                      MatrixCase{"Oclgrind", Platforms::OclgrindOnly, 256, 2}),
    [](const ::testing::TestParamInfo<MatrixCase>& testInfo) {
      return std::string(testInfo.param.title);
    });

}  // namespace
