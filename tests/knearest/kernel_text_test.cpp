// The two kernel texts, byte for byte, and the choice between them by dim.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "KNearestKernel.hpp"

namespace {

// The straightforward variant: a work item handles one test pattern and reads its features from
// global memory again for each training pattern. The sizes are names that the build must define
// with -D options, so the text stays the same for all inputs.
const std::string kBaseText =
    "__kernel void KNearestFor(\n"
    "\t__global float * dist_matrix, __global float * train_patterns, __global float * "
    "test_patterns\n"
    "\t) {\n"
    "  for (unsigned j = 0; j < NTRAIN; j++) {\n"
    "      float d = 0.0;\n"
    "      for (unsigned k = 0; k < dim; k++) {\n"
    "          float tmp = test_patterns[(get_global_id(0) * hst_ptrtest_patterns_dim1) + k] - "
    "train_patterns[(j * hst_ptrtrain_patterns_dim1) + k];\n"
    "          d += tmp * tmp;\n"
    "      }\n"
    "      dist_matrix[(j * hst_ptrdist_matrix_dim1) + get_global_id(0)] = d;\n"
    "  }\n"
    "}\n";

// This variant first copies the work item's test pattern into a private array. With NTRAIN = 256
// and dim = 16 that makes 16 global reads of the test pattern instead of 4096. The array length is
// dim, so dim has to be a compile-time constant of the kernel build.
const std::string kPlaceInRegText =
    "__kernel void KNearestFor(\n"
    "\t__global float * dist_matrix, __global float * train_patterns, __global float * "
    "test_patterns\n"
    "\t) {\n"
    "  float test_patterns_reg[dim];\n"
    "  for (unsigned k = 0; k < dim; k++) {\n"
    "      test_patterns_reg[k] = test_patterns[(get_global_id(0) * hst_ptrtest_patterns_dim1) + "
    "k];\n"
    "  }\n"
    "  for (unsigned j = 0; j < NTRAIN; j++) {\n"
    "      float d = 0.0;\n"
    "      for (unsigned k = 0; k < dim; k++) {\n"
    "          float tmp = test_patterns_reg[k] - train_patterns[(j * hst_ptrtrain_patterns_dim1) "
    "+ k];\n"
    "          d += tmp * tmp;\n"
    "      }\n"
    "      dist_matrix[(j * hst_ptrdist_matrix_dim1) + get_global_id(0)] = d;\n"
    "  }\n"
    "}\n";

// A case holds the generator itself, not its result, so that the test can call it twice. The
// expected text is held by pointer to one of the constants above, which outlive the tests.
struct TextCase {
  const char* title;
  std::string (*generate)();
  const std::string* expected;
  size_t lines;
  size_t characters;
};

class KernelText : public ::testing::TestWithParam<TextCase> {};

TEST_P(KernelText, IsTheFixedTextOnEveryCall) {
  const TextCase& c = GetParam();
  std::string text = c.generate();
  EXPECT_EQ(text, *c.expected);
  // The two counts are written down apart from the expected text, so the same slip made in both
  // the generator and the constant still fails here.
  EXPECT_EQ(text.size(), c.characters);
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), c.lines);
  // A second call must give the same text, which would fail if a generator appended to text kept
  // from the first call.
  EXPECT_EQ(c.generate(), text);
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelText,
                         ::testing::Values(TextCase{"Base", KNearestBase, &kBaseText, 12, 490},
                                           TextCase{"PlaceInReg", KNearestPlaceInReg,
                                                    &kPlaceInRegText, 16, 616}),
                         [](const ::testing::TestParamInfo<TextCase>& testInfo) {
                           return std::string(testInfo.param.title);
                         });

struct ChoiceCase {
  unsigned dim;
  const std::string* expected;
};

class KernelChoice : public ::testing::TestWithParam<ChoiceCase> {};

// GetKernelCode takes no argument: the choice depends on the global dim. The value set here stays
// behind after the test, so a case must assign its own before the call.
TEST_P(KernelChoice, PrivateArrayOnlyBelowForty) {
  dim = GetParam().dim;
  EXPECT_EQ(GetKernelCode(), *GetParam().expected) << "dim = " << dim;
}

// 39 and 40 are the two sides of the limit. UINT_MAX guards against a signed comparison, in which
// it would become -1 and wrongly fall below forty.
INSTANTIATE_TEST_SUITE_P(Dims, KernelChoice,
                         ::testing::Values(ChoiceCase{0, &kPlaceInRegText},
                                           ChoiceCase{1, &kPlaceInRegText},
                                           ChoiceCase{39, &kPlaceInRegText},
                                           ChoiceCase{40, &kBaseText},
                                           ChoiceCase{UINT_MAX, &kBaseText}),
                         [](const ::testing::TestParamInfo<ChoiceCase>& testInfo) {
                           return "Dim" + std::to_string(testInfo.param.dim);
                         });

}  // namespace
