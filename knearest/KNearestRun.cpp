/*
 * Runs the distance kernel over the host arrays and checks its result. RunKNearest turns n and k
 * into array shapes and hands them to RunOCLKNearestForKernel, which copies them into the globals
 * below. The set-up and launch functions take no parameters and work from those globals, so they
 * depend on that copy having been made. VerifyKNearest needs only the host arrays and recomputes
 * each distance from them after the read-back.
 */
#include "KNearestRun.hpp"

#include <iostream>
#include <sstream>

#include "device_work.hpp"
#include "errors.hpp"
#include "opencl_runtime.hpp"
#include "report.hpp"
#include "verification.hpp"

namespace {
constexpr cl_uint kPlatformIndex = 1;
constexpr cl_device_type kDeviceType = CL_DEVICE_TYPE_CPU;
// Largest distance error relative to the largest distance (measured: see README).
constexpr double kDistanceTolerance = 1e-5;
}  // namespace

// In each pair of shapes dim1 is the row length, by which the kernel strides, and dim2 the number
// of rows. With n = 1024 and k = 16 the test patterns are 16 by 3072 and the distance matrix is
// 3072 by 1024.
unsigned NTRAIN;
unsigned NTEST;
float* hst_ptrtrain_patterns;
float* hst_ptrtest_patterns;
float* hst_ptrdist_matrix;
unsigned long hst_ptrtrain_patterns_dim1;
unsigned long hst_ptrtest_patterns_dim1;
unsigned long hst_ptrdist_matrix_dim1;
unsigned long hst_ptrtrain_patterns_dim2;
unsigned long hst_ptrtest_patterns_dim2;
unsigned long hst_ptrdist_matrix_dim2;
unsigned long hst_ptrtrain_patterns_mem_size;
unsigned long hst_ptrtest_patterns_mem_size;
unsigned long hst_ptrdist_matrix_mem_size;
cl_mem dev_ptrtrain_patterns;
cl_mem dev_ptrtest_patterns;
cl_mem dev_ptrdist_matrix;
cl_kernel KNearestForKernel;

void AllocateBuffers() {
  // For n = 1024 and k = 16 the three sizes are 65536, 196608 and 12582912 bytes.
  hst_ptrtrain_patterns_mem_size =
      hst_ptrtrain_patterns_dim1 * hst_ptrtrain_patterns_dim2 * sizeof(float);
  hst_ptrtest_patterns_mem_size =
      hst_ptrtest_patterns_dim1 * hst_ptrtest_patterns_dim2 * sizeof(float);
  hst_ptrdist_matrix_mem_size = hst_ptrdist_matrix_dim1 * hst_ptrdist_matrix_dim2 * sizeof(float);

  std::stringstream defines;
  // The sizes become literals in the built kernel, so it fits these shapes only; other shapes need
  // a new build as well as new buffers.
  defines << "-Ddim=" << dim << " ";
  defines << "-Dhst_ptrtest_patterns_dim1=" << hst_ptrtest_patterns_dim1 << " ";
  defines << "-DNTRAIN=" << NTRAIN << " ";
  defines << "-Dhst_ptrtrain_patterns_dim1=" << hst_ptrtrain_patterns_dim1 << " ";
  defines << "-Dhst_ptrdist_matrix_dim1=" << hst_ptrdist_matrix_dim1 << " ";
  KernelDefines = defines.str();

  // CL_MEM_USE_HOST_PTR makes the host array the buffer's storage, so both pattern arrays must be
  // filled by now and must outlive their buffers.
  dev_ptrtrain_patterns =
      CreateCheckedBuffer(CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, hst_ptrtrain_patterns_mem_size,
                          hst_ptrtrain_patterns, "clCreateBuffer dev_ptrtrain_patterns");
  dev_ptrtest_patterns =
      CreateCheckedBuffer(CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, hst_ptrtest_patterns_mem_size,
                          hst_ptrtest_patterns, "clCreateBuffer dev_ptrtest_patterns");
  // The byte size is printed between the creation and its test.
  cl_int status = 0;
  // This buffer has no host array behind it, so the results reach hst_ptrdist_matrix only through
  // the explicit read-back.
  dev_ptrdist_matrix =
      clCreateBuffer(context, CL_MEM_WRITE_ONLY, hst_ptrdist_matrix_mem_size, nullptr, &status);
  std::cout << hst_ptrdist_matrix_mem_size << std::endl;
  oclCheckErr(status, "clCreateBuffer dev_ptrdist_matrix");
}

void SetArgumentsKNearestFor() {
  // The order must match the parameter list in the kernel text; all three are float buffers, so a
  // swap would raise no error.
  SetBufferArguments(KNearestForKernel,
                     {dev_ptrdist_matrix, dev_ptrtrain_patterns, dev_ptrtest_patterns});
}

cl_event ExecKNearestFor() {
  cl_event launch = LaunchOneDimensional(KNearestForKernel, NTEST, kKNearestWorkGroupSize);
  // Waiting here keeps the launch and the read-back from overlapping; the caller's timer covers
  // both.
  WaitForQueue();
  ReadBackAfter(launch, dev_ptrdist_matrix, hst_ptrdist_matrix_mem_size, hst_ptrdist_matrix);
  WaitForQueue();
  return launch;
}

void RunOCLKNearestForKernel(unsigned dim_, float* hst_ptrtest_patterns_,
                             unsigned long hst_ptrtest_patterns_dim1_,
                             unsigned long hst_ptrtest_patterns_dim2_, float* hst_ptrdist_matrix_,
                             unsigned long hst_ptrdist_matrix_dim1_,
                             unsigned long hst_ptrdist_matrix_dim2_, float* hst_ptrtrain_patterns_,
                             unsigned long hst_ptrtrain_patterns_dim1_,
                             unsigned long hst_ptrtrain_patterns_dim2_, unsigned NTEST_,
                             unsigned NTRAIN_) {
  // When isFirstTime is false the arguments are ignored, and the launch reuses the globals,
  // buffers and kernel of the set-up.
  if (isFirstTime) {
    dim = dim_;
    hst_ptrtest_patterns = hst_ptrtest_patterns_;
    hst_ptrtest_patterns_dim1 = hst_ptrtest_patterns_dim1_;
    hst_ptrtest_patterns_dim2 = hst_ptrtest_patterns_dim2_;
    hst_ptrdist_matrix = hst_ptrdist_matrix_;
    hst_ptrdist_matrix_dim1 = hst_ptrdist_matrix_dim1_;
    hst_ptrdist_matrix_dim2 = hst_ptrdist_matrix_dim2_;
    hst_ptrtrain_patterns = hst_ptrtrain_patterns_;
    hst_ptrtrain_patterns_dim1 = hst_ptrtrain_patterns_dim1_;
    hst_ptrtrain_patterns_dim2 = hst_ptrtrain_patterns_dim2_;
    NTEST = NTEST_;
    NTRAIN = NTRAIN_;
    // The order matters: buffers need the context, the build needs the KernelDefines that
    // AllocateBuffers writes and the dim assigned above, and the arguments need both the kernel
    // and the buffers.
    StartUpGPU(kPlatformIndex, kDeviceType);
    AllocateBuffers();
    ReportLine(kDefinesTag, KernelDefines);
    compileKernel("KNearestFor", "KNearestFor.cl", GetKernelCode(), false, &KNearestForKernel,
                  KernelDefines);
    SetArgumentsKNearestFor();
  }
  // Starting the timer after the set-up keeps start-up and kernel build out of the reported time.
  StartTimer();
  cl_event launch = ExecKNearestFor();
  ReportElapsedTime();
  ReportKernelTimeIfAsked(launch);
}

void RunKNearest(unsigned n, unsigned k, const KNearestArrays& arrays) {
  unsigned tests = kTestsPerTraining * n;
  // Each array is followed by its row length and then its row count; the last two arguments are
  // NTEST and NTRAIN.
  RunOCLKNearestForKernel(k, arrays.testPatterns, k, tests, arrays.distMatrix, tests, n,
                          arrays.trainPatterns, k, n, tests, n);
}

void VerifyKNearest(unsigned n, unsigned k, const KNearestArrays& arrays) {
  size_t tests = size_t{kTestsPerTraining} * n;
  auto expectedAt = [&](size_t entry) {
    // The column is the test pattern and the row the training pattern: with 3072 tests, entry 6149
    // is test 5 and training pattern 2. Multiplying by k gives the index of a pattern's first
    // feature, which stands for all k since they are equal.
    double difference = double{arrays.testPatterns[entry % tests * k]} -
                        double{arrays.trainPatterns[entry / tests * k]};
    return k * difference * difference;
  };
  auto gotAt = [&](size_t entry) { return double{arrays.distMatrix[entry]}; };
  Comparison comparison = CompareEntries(tests * n, expectedAt, gotAt, kDistanceTolerance);
  ReportVerification(comparison, MatrixEntryText(comparison.firstIndex, tests));
}
