// The two texts of the Laplace kernel, line by line, and the rule that
// chooses between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LaplaceDriver.hpp"
#include "LaplaceKernel.hpp"

namespace {

// The lines both texts share, in order; Base and PlaceInReg differ only where
// the own point's values are read.
const std::vector<std::string> kHead = {
    "#pragma OPENCL EXTENSION cl_khr_fp64: enable",
    "#include \"LaplaceIncludes\"",
    "__kernel void LaplaceFor(",
    "\t__global double * level_int, __global double * lambda, __global double * level, ",
    "\t__global double * lcl_q, __global double * index, __global double * result, ",
    "\t__global double * lcl_q_inv, __global double * alpha) {",
};

// Only the PlaceInReg text holds this block. It copies the work item's own row once, ahead of the
// loop over j, so the loop reads private memory for its own point. The array names must match the
// expressions given to PairLoop for that text. Three arrays of dim doubles are what the choice
// between the texts has to weigh.
const std::vector<std::string> kRegisterCopy = {
    "  double index_reg[dim];",
    "  double level_int_reg[dim];",
    "  double level_reg[dim];",
    "  for (unsigned d = 0; d < dim; d++) {",
    "      index_reg[d] = index[(get_global_id(0) * hst_ptrindex_dim1) + d];",
    "      level_int_reg[d] = level_int[(get_global_id(0) * hst_ptrlevel_int_dim1) + d];",
    "      level_reg[d] = level[(get_global_id(0) * hst_ptrlevel_dim1) + d];",
    "  }",
};

// The arguments are OpenCL expressions pasted in as the source of level_i, level_int_i and
// index_i. All three are plain strings, so swapping two of them still compiles and only shows up
// as a text mismatch. The partner point j is read from global memory in both texts. The last line
// closes the kernel function, so this part has to come last in Join.
std::vector<std::string> PairLoop(const std::string& level_i, const std::string& level_int_i,
                                  const std::string& index_i) {
  return {
      "  for (unsigned j = 0; j < storagesize; j++) {",
      "      double gradient_temp[dim];",
      "      double dot_temp[dim];",
      "      for (unsigned d = 0; d < dim; d++) {",
      "          double level_i = " + level_i + ";",
      "          double level_j = level[(j * hst_ptrlevel_dim1) + d];",
      "          double level_int_i = " + level_int_i + ";",
      "          double level_int_j = level_int[(j * hst_ptrlevel_int_dim1) + d];",
      "          double index_i = " + index_i + ";",
      "          double index_j = index[(j * hst_ptrindex_dim1) + d];",
      "          gradient_temp[d] = gradient(",
      "\tlevel_i, index_i, level_j, ",
      "\tindex_j, lcl_q_inv[d]);",
      "          dot_temp[d] = l2dot(",
      "\tlevel_i, level_j, index_i, ",
      "\tindex_j, level_int_i, level_int_j, ",
      "\tlcl_q[d]);",
      "      }",
      "      double sub = 0.0;",
      "      for (unsigned d_outer = 0; d_outer < dim; d_outer++) {",
      "          double element = alpha[j];",
      "          for (unsigned d_inner = 0; d_inner < dim; d_inner++) {",
      "              element *= (dot_temp[d_inner] * (d_outer != d_inner)) + (gradient_temp[d_inner] * (d_outer == d_inner));",
      "          }",
      "          sub += lambda[d_outer] * element;",
      "      }",
      "      result[get_global_id(0)] += sub;",
      "  }",
      "}",
  };
}

// Ends every line with a newline, the last one too, so the line count of the result equals the
// number of strings joined.
std::string Join(const std::vector<std::vector<std::string>>& parts) {
  std::string text;
  for (const auto& part : parts)
    for (const std::string& line : part) text += line + "\n";
  return text;
}

// The lists above must be defined before this constant: it is built during static initialisation,
// which runs in the order of definition within one source file.
const std::string kBaseText =
    Join({kHead, PairLoop("level[(get_global_id(0) * hst_ptrlevel_dim1) + d]",
                          "level_int[(get_global_id(0) * hst_ptrlevel_int_dim1) + d]",
                          "index[(get_global_id(0) * hst_ptrindex_dim1) + d]")});
const std::string kPlaceInRegText =
    Join({kHead, kRegisterCopy, PairLoop("level_reg[d]", "level_int_reg[d]", "index_reg[d]")});

// Counts newline characters, so a last line without one would not be counted.
size_t LineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The expected text is held by pointer, so a case carries only the address of the string. The two
// sizes are written out by hand as an independent check on the tables above.
struct TextCase {
  const char* title;
  std::string (*generator)();
  const std::string* expected;
  size_t lines;
  size_t characters;
};

class KernelText : public ::testing::TestWithParam<TextCase> {};

TEST_P(KernelText, IsTheTextByteForByte) {
  const TextCase& c = GetParam();
  // The first two checks test the expected text itself, not the generator. They are fatal, so a
  // line lost or mistyped in the tables is reported as such and not as a fault of the generator.
  ASSERT_EQ(LineCount(*c.expected), c.lines);
  ASSERT_EQ(c.expected->size(), c.characters);
  EXPECT_EQ(c.generator(), *c.expected);
}

// The head has 6 lines and the pair loop 29, which makes 35 for Base. The 8 lines of the register
// copy bring PlaceInReg to 43.
INSTANTIATE_TEST_SUITE_P(Variants, KernelText,
                         ::testing::Values(TextCase{"Base", LaplaceBase, &kBaseText, 35, 1538},
                                           TextCase{"PlaceInReg", LaplacePlaceInReg,
                                                    &kPlaceInRegText, 43, 1773}),
                         [](const auto& testInfo) { return std::string(testInfo.param.title); });

struct ChoiceCase {
  unsigned long dim;
  const std::string* expected;
};

class KernelChoice : public ::testing::TestWithParam<ChoiceCase> {};

// The rule counts 3 x dim private doubles. Dimension 13 gives 39 and keeps the registers, 14 gives
// 42 and falls back to the base text, so the two cases enclose the limit of 40.
TEST_P(KernelChoice, KeepsThePrivateArraysBelowFortyDoubles) {
  // GetKernelCode takes no argument and chooses by this variable, so it has to be set before the
  // call. The value outlives the test, but each case sets its own.
  dim = GetParam().dim;
  EXPECT_EQ(GetKernelCode(), *GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Dimensions, KernelChoice,
                         ::testing::Values(ChoiceCase{0, &kPlaceInRegText},
                                           ChoiceCase{13, &kPlaceInRegText},
                                           ChoiceCase{14, &kBaseText},
                                           // 3 x dim wraps to 2 in 32-bit arithmetic.
                                           ChoiceCase{1431655766, &kBaseText}),
                         [](const auto& testInfo) { return std::to_string(testInfo.param.dim); });

}  // namespace
