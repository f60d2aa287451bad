/*
 * Builds the OpenCL C source of the kernel NBodyFor as text, in two variants that differ only in
 * where the work-item's own position and mass are read. Both are joined from the same head, loop
 * start and loop rest, so their arithmetic cannot drift apart. The pieces share variable names and
 * open braces across their borders, so they must be written in this order.
 */
#include "NBodyKernel.hpp"

#include <sstream>

namespace {

void WriteHead(std::stringstream& text) {
  text << "__kernel void NBodyFor(" << std::endl;
  text << "\t__global float * Mas, __global float * Pos, __global float * Forces" << std::endl;
  text << "\t) {" << std::endl;
}

void WriteAccumulatorsAndLoopStart(std::stringstream& text) {
  text << "  float f_x = 0;" << std::endl;
  text << "  float f_y = 0;" << std::endl;
  text << "  for (unsigned j = 0; j < N; j++) {" << std::endl;
}

// Needs a_x, a_y and a_m defined by the lines written just before it, inside the loop body; closes
// both the loop and the kernel.
void WriteLoopRestAndTail(std::stringstream& text) {
  text << "      float b_x = Pos[(0 * hst_ptrPos_dim1) + j];" << std::endl;
  text << "      float b_y = Pos[(1 * hst_ptrPos_dim1) + j];" << std::endl;
  text << "      float b_m = Mas[j];" << std::endl;
  text << "      float r_x = b_x - a_x;" << std::endl;
  text << "      float r_y = b_y - a_y;" << std::endl;
  text << "      float d = (r_x * r_x) + (r_y * r_y);" << std::endl;
  // For j equal to the work-item's own index d is 0, so the comparison adds 1 and prevents 0 / 0;
  // the factor in the next line then makes that term 0. For another body at offset (3, 4), d is 25
  // and deno 125.
  text << "      float deno = (sqrt((d * d) * d)) + (get_global_id(0) == j);" << std::endl;
  text << "      deno = ((a_m * b_m) / deno) * (get_global_id(0) != j);" << std::endl;
  text << "      f_x += deno * r_x;" << std::endl;
  text << "      f_y += deno * r_y;" << std::endl;
  text << "  }" << std::endl;
  text << "  Forces[(0 * hst_ptrForces_dim1) + get_global_id(0)] = f_x;" << std::endl;
  text << "  Forces[(1 * hst_ptrForces_dim1) + get_global_id(0)] = f_y;" << std::endl;
  text << "}" << std::endl;
}

}  // namespace

std::string NBodyBase() {
  std::stringstream text;
  WriteHead(text);
  WriteAccumulatorsAndLoopStart(text);
  text << "      float a_x = Pos[(0 * hst_ptrPos_dim1) + get_global_id(0)];" << std::endl;
  text << "      float a_y = Pos[(1 * hst_ptrPos_dim1) + get_global_id(0)];" << std::endl;
  text << "      float a_m = Mas[get_global_id(0)];" << std::endl;
  WriteLoopRestAndTail(text);
  return text.str();
}

std::string NBodyPlaceInReg() {
  std::stringstream text;
  WriteHead(text);
  // Written ahead of the loop, so these three reads happen once per work-item instead of N times.
  text << "  float Mas0_reg = Mas[get_global_id(0)];" << std::endl;
  text << "  float Pos0_reg = Pos[(0 * hst_ptrPos_dim1) + get_global_id(0)];" << std::endl;
  text << "  float Pos1_reg = Pos[(1 * hst_ptrPos_dim1) + get_global_id(0)];" << std::endl;
  WriteAccumulatorsAndLoopStart(text);
  text << "      float a_x = Pos0_reg;" << std::endl;
  text << "      float a_y = Pos1_reg;" << std::endl;
  text << "      float a_m = Mas0_reg;" << std::endl;
  WriteLoopRestAndTail(text);
  return text.str();
}

std::string GetKernelCode() { return NBodyPlaceInReg(); }
