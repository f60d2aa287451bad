/*
 * Assembles the kernel's OpenCL source from three pieces of text: the head, an optional copy of
 * the work-item's own row, and the loop over all points. Both variants share the head and the loop
 * and differ only in the expressions by which the loop reads its own point. The pieces work only
 * in this order, because the head opens the function body and the loop closes it. The text is
 * complete only with the driver's build defines, and the choice of variant reads the driver's dim,
 * which must be set beforehand.
 */
#include "LaplaceKernel.hpp"

#include <sstream>

#include "LaplaceDriver.hpp"

namespace {

// An exclusive limit, counted in doubles over the three private arrays together.
constexpr unsigned long kMaxPrivateDoubles = 40;

void WriteHead(std::stringstream& text) {
  // The extension is enabled ahead of the include, whose basis functions already use double.
  text << "#pragma OPENCL EXTENSION cl_khr_fp64: enable" << std::endl;
  text << "#include \"LaplaceIncludes\"" << std::endl;
  text << "__kernel void LaplaceFor(" << std::endl;
  // SetArgumentsLaplaceFor binds the buffers in this order, so a change here needs the same change
  // there.
  text << "\t__global double * level_int, __global double * lambda, __global double * level, "
       << std::endl;
  text << "\t__global double * lcl_q, __global double * index, __global double * result, "
       << std::endl;
  text << "\t__global double * lcl_q_inv, __global double * alpha) {" << std::endl;
}

// Declares the names that LaplacePlaceInReg hands to WritePairLoop. The arrays can be sized by dim
// because it is a macro with a constant value at build time.
void WriteRegisterCopy(std::stringstream& text) {
  text << "  double index_reg[dim];" << std::endl;
  text << "  double level_int_reg[dim];" << std::endl;
  text << "  double level_reg[dim];" << std::endl;
  text << "  for (unsigned d = 0; d < dim; d++) {" << std::endl;
  text << "      index_reg[d] = index[(get_global_id(0) * hst_ptrindex_dim1) + d];" << std::endl;
  text << "      level_int_reg[d] = level_int[(get_global_id(0) * hst_ptrlevel_int_dim1) + d];"
       << std::endl;
  text << "      level_reg[d] = level[(get_global_id(0) * hst_ptrlevel_dim1) + d];" << std::endl;
  text << "  }" << std::endl;
}

// The loop over the other points j; ownLevel, ownLevelInt and ownIndex are
// where the text reads the work-item's own values in dimension d.
void WritePairLoop(std::stringstream& text, const char* ownLevel, const char* ownLevelInt,
                   const char* ownIndex) {
  // The own-value expressions are pasted inside the loop over d, so they may use d, and they are
  // evaluated again for each j. The loop includes j equal to the work-item's own point.
  text << "  for (unsigned j = 0; j < storagesize; j++) {" << std::endl;
  text << "      double gradient_temp[dim];" << std::endl;
  text << "      double dot_temp[dim];" << std::endl;
  text << "      for (unsigned d = 0; d < dim; d++) {" << std::endl;
  text << "          double level_i = " << ownLevel << ";" << std::endl;
  text << "          double level_j = level[(j * hst_ptrlevel_dim1) + d];" << std::endl;
  text << "          double level_int_i = " << ownLevelInt << ";" << std::endl;
  text << "          double level_int_j = level_int[(j * hst_ptrlevel_int_dim1) + d];" << std::endl;
  text << "          double index_i = " << ownIndex << ";" << std::endl;
  text << "          double index_j = index[(j * hst_ptrindex_dim1) + d];" << std::endl;
  text << "          gradient_temp[d] = gradient(" << std::endl;
  text << "\tlevel_i, index_i, level_j, " << std::endl;
  text << "\tindex_j, lcl_q_inv[d]);" << std::endl;
  text << "          dot_temp[d] = l2dot(" << std::endl;
  text << "\tlevel_i, level_j, index_i, " << std::endl;
  text << "\tindex_j, level_int_i, level_int_j, " << std::endl;
  text << "\tlcl_q[d]);" << std::endl;
  text << "      }" << std::endl;
  text << "      double sub = 0.0;" << std::endl;
  text << "      for (unsigned d_outer = 0; d_outer < dim; d_outer++) {" << std::endl;
  text << "          double element = alpha[j];" << std::endl;
  text << "          for (unsigned d_inner = 0; d_inner < dim; d_inner++) {" << std::endl;
  // The comparisons yield 0 or 1 and so pick the gradient in dimension d_outer and the dot product
  // in the others. With dim = 3 and d_outer = 1 the element is alpha[j] * dot[0] * gradient[1] *
  // dot[2].
  text << "              element *= (dot_temp[d_inner] * (d_outer != d_inner)) + "
          "(gradient_temp[d_inner] * (d_outer == d_inner));"
       << std::endl;
  text << "          }" << std::endl;
  text << "          sub += lambda[d_outer] * element;" << std::endl;
  text << "      }" << std::endl;
  // Adds to global memory once per j, so the contributions build on the buffer's previous content.
  // Work-items write only their own element and need no synchronisation among themselves.
  text << "      result[get_global_id(0)] += sub;" << std::endl;
  text << "  }" << std::endl;
  text << "}" << std::endl;
}

}  // namespace

std::string LaplaceBase() {
  std::stringstream text;
  WriteHead(text);
  WritePairLoop(text, "level[(get_global_id(0) * hst_ptrlevel_dim1) + d]",
                "level_int[(get_global_id(0) * hst_ptrlevel_int_dim1) + d]",
                "index[(get_global_id(0) * hst_ptrindex_dim1) + d]");
  return text.str();
}

std::string LaplacePlaceInReg() {
  std::stringstream text;
  WriteHead(text);
  WriteRegisterCopy(text);
  WritePairLoop(text, "level_reg[d]", "level_int_reg[d]", "index_reg[d]");
  return text.str();
}

std::string GetKernelCode() {
  // For dim = 13 the arrays take 39 doubles and the copying variant is used; for dim = 14 they
  // would take 42, so global memory is read instead.
  return 3 * dim < kMaxPrivateDoubles ? LaplacePlaceInReg() : LaplaceBase();
}
