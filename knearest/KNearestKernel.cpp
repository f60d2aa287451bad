/*
 * Assembles the OpenCL source of the distance kernel in two variants that share their head and
 * loop nest and differ in how the inner loop reads a test feature. The sizes stay macro names in
 * the text, so the build must define them. The host variable dim only picks the variant here, and
 * it has to equal the value passed as the macro dim.
 */
#include "KNearestKernel.hpp"

#include <sstream>

unsigned dim = 0;

namespace {

constexpr unsigned kLargestPatternInRegisters = 39;

void WriteHead(std::stringstream& text) {
  text << "__kernel void KNearestFor(" << std::endl;
  text << "\t__global float * dist_matrix, __global float * train_patterns, __global float * "
          "test_patterns"
       << std::endl;
  text << "\t) {" << std::endl;
}

// The loop over the training patterns; testFeature is the expression of test feature k.
void WriteDistanceLoopsAndTail(std::stringstream& text, const char* testFeature) {
  text << "  for (unsigned j = 0; j < NTRAIN; j++) {" << std::endl;
  text << "      float d = 0.0;" << std::endl;
  text << "      for (unsigned k = 0; k < dim; k++) {" << std::endl;
  text << "          float tmp = " << testFeature
       << " - train_patterns[(j * hst_ptrtrain_patterns_dim1) + k];" << std::endl;
  text << "          d += tmp * tmp;" << std::endl;
  text << "      }" << std::endl;
  // Each work-item owns one column, so no two write the same element: with rows of 3072, work-item
  // 5 stores training pattern 2 at 2 * 3072 + 5 = 6149.
  text << "      dist_matrix[(j * hst_ptrdist_matrix_dim1) + get_global_id(0)] = d;" << std::endl;
  text << "  }" << std::endl;
  text << "}" << std::endl;
}

}  // namespace

std::string KNearestBase() {
  std::stringstream text;
  WriteHead(text);
  WriteDistanceLoopsAndTail(text,
                            "test_patterns[(get_global_id(0) * hst_ptrtest_patterns_dim1) + k]");
  return text.str();
}

std::string KNearestPlaceInReg() {
  std::stringstream text;
  WriteHead(text);
  // OpenCL C has no variable-length arrays; this length is legal because dim is a macro that
  // expands to a literal.
  text << "  float test_patterns_reg[dim];" << std::endl;
  text << "  for (unsigned k = 0; k < dim; k++) {" << std::endl;
  text << "      test_patterns_reg[k] = test_patterns[(get_global_id(0) * "
          "hst_ptrtest_patterns_dim1) + k];"
       << std::endl;
  text << "  }" << std::endl;
  WriteDistanceLoopsAndTail(text, "test_patterns_reg[k]");
  return text.str();
}

std::string GetKernelCode() {
  return dim <= kLargestPatternInRegisters ? KNearestPlaceInReg() : KNearestBase();
}
