// The two texts of the N-body kernel: their size, their shape and that the
// run builds the place-in-register one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "NBodyKernel.hpp"

namespace {

struct TextCase {
  const char* title;
  std::string (*generator)();
  size_t lines;
  size_t characters;
};

class KernelText : public ::testing::TestWithParam<TextCase> {};

// The sizes catch any change of the text, and the two ends fix its shape without repeating the
// whole kernel here.
TEST_P(KernelText, HasItsSizeAndEndsWithTheClosingBrace) {
  std::string text = GetParam().generator();
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), GetParam().lines);
  EXPECT_EQ(text.size(), GetParam().characters);
  // Must be fatal: with fewer than two characters the unsigned subtraction below would wrap round
  // and substr would throw.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(text.rfind("__kernel void NBodyFor(\n"
                       "\t__global float * Mas, __global float * Pos, __global float * Forces\n"
                       "\t) {\n",
                       0),
            0u);
}

// Would fail if a generator kept text from an earlier call and appended to it.
TEST_P(KernelText, IsTheSameOnEveryCall) {
  EXPECT_EQ(GetParam().generator(), GetParam().generator());
}

TEST_P(KernelText, HoldsNoProblemSize) {
  // Sizes reach the kernel only through the three macros.
  std::string text = GetParam().generator();
  for (const char* macro : {"N", "hst_ptrPos_dim1", "hst_ptrForces_dim1"})
    EXPECT_NE(text.find(macro), std::string::npos) << macro;
  EXPECT_EQ(text.find("1024"), std::string::npos);
  EXPECT_EQ(text.find("#define"), std::string::npos);
}

// The place-in-register text is three lines and 87 characters longer than the base text.
INSTANTIATE_TEST_SUITE_P(Variants, KernelText,
                         ::testing::Values(TextCase{"PlaceInReg", NBodyPlaceInReg, 26, 959},
                                           TextCase{"Base", NBodyBase, 23, 872}),
                         [](const auto& testInfo) { return std::string(testInfo.param.title); });

// The two texts must differ, or the first comparison could not tell which was chosen. The
// assignment to Mas0_reg marks the one, and the absence of any "_reg" marks the other.
TEST(KernelChoice, RunBuildsThePlaceInRegisterText) {
  EXPECT_EQ(GetKernelCode(), NBodyPlaceInReg());
  EXPECT_NE(NBodyBase(), NBodyPlaceInReg());
  EXPECT_NE(NBodyPlaceInReg().find("Mas0_reg = Mas[get_global_id(0)];"), std::string::npos);
  EXPECT_EQ(NBodyBase().find("_reg"), std::string::npos);
}

}  // namespace
