// oclLaplace: the Laplace operator of a sparse grid in double precision,
// one work-item per grid point, on a GPU device of the first platform;
// reports the time of one launch. The kernel includes LaplaceIncludes from
// the working directory.
#include <cstdlib>
#include <initializer_list>

#include "LaplaceDriver.hpp"
#include "cli.hpp"
#include "host_memory.hpp"
#include "verification.hpp"

int main(int argc, char** argv) {
  unsigned n = 0, k = 0;
  ParseCommandLine(argc, argv, &n, nullptr, &k);
  uint32_t nk = CheckedCount32(n, k, "n * k");

  double* level = AllocateHostArray<double>(nk, "the level array");
  double* level_int = AllocateHostArray<double>(nk, "the level_int array");
  double* index = AllocateHostArray<double>(nk, "the index array");
  double* result = AllocateHostArray<double>(n, "the result array");
  double* alpha = AllocateHostArray<double>(n, "the alpha array");
  double* lcl_q = AllocateHostArray<double>(k, "the lcl_q array");
  double* lcl_q_inv = AllocateHostArray<double>(k, "the lcl_q_inv array");
  double* lambda = AllocateHostArray<double>(k, "the lambda array");
  FillLaplaceInputs(level, level_int, index, lcl_q, lcl_q_inv, lambda, alpha, result, n, k);

  RunOCLLaplaceForKernel(k, level_int, k, n, index, k, n, lcl_q, k, level, k, n, result, n,
                         lcl_q_inv, k, alpha, n, n, lambda, k);
  if (VerificationRequested()) VerifyLaplace();

  for (double* array : {level, level_int, index, result, alpha, lcl_q, lcl_q_inv, lambda})
    free(array);
  return 0;
}
