/*
 * Carries one benchmark run from host arrays to a timed and checkable device result, passing all
 * state through namespace-wide globals. The run function fills these globals first, because buffer
 * sizes, build defines and the choice of kernel text are derived from them. Buffers and program
 * are then prepared before the clock starts, so only the launch and the wait for it are timed.
 * Verification reuses the same globals and the result buffer, so it must follow a run and come
 * before the host arrays are freed.
 */
#include "LaplaceDriver.hpp"

#include <cstdlib>
#include <sstream>

#include "LaplaceHost.hpp"
#include "LaplaceKernel.hpp"
#include "device_work.hpp"
#include "host_memory.hpp"
#include "opencl_runtime.hpp"
#include "report.hpp"
#include "verification.hpp"

namespace {
constexpr cl_uint kPlatformIndex = 0;
constexpr cl_device_type kDeviceType = CL_DEVICE_TYPE_GPU;
// With CL_MEM_USE_HOST_PTR the buffer uses the host array itself as its storage, so an input array
// must stay allocated and unchanged for as long as its buffer may be used.
constexpr cl_mem_flags kInputFlags = CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR;
// Largest result error relative to the largest result (measured: see README).
constexpr double kResultTolerance = 1e-10;
}  // namespace

// These are set on the first run and read by the functions below, which take no parameters. The
// host pointers are borrowed: nothing here frees them.
unsigned long dim;
unsigned long storagesize;
double* hst_ptrlevel;
unsigned long hst_ptrlevel_dim1, hst_ptrlevel_dim2, hst_ptrlevel_mem_size;
double* hst_ptrlevel_int;
unsigned long hst_ptrlevel_int_dim1, hst_ptrlevel_int_dim2, hst_ptrlevel_int_mem_size;
double* hst_ptrindex;
unsigned long hst_ptrindex_dim1, hst_ptrindex_dim2, hst_ptrindex_mem_size;
double* hst_ptrlcl_q;
unsigned long hst_ptrlcl_q_dim1, hst_ptrlcl_q_mem_size;
double* hst_ptrlcl_q_inv;
unsigned long hst_ptrlcl_q_inv_dim1, hst_ptrlcl_q_inv_mem_size;
double* hst_ptrlambda;
unsigned long hst_ptrlambda_dim1, hst_ptrlambda_mem_size;
double* hst_ptralpha;
unsigned long hst_ptralpha_dim1, hst_ptralpha_mem_size;
double* hst_ptrresult;
unsigned long hst_ptrresult_dim1, hst_ptrresult_mem_size;
cl_mem dev_ptrindex, dev_ptrlevel_int, dev_ptrlevel, dev_ptrlcl_q, dev_ptrresult, dev_ptrlcl_q_inv,
    dev_ptralpha, dev_ptrlambda;
cl_kernel LaplaceForKernel;

void randMat(double* array, unsigned count) {
  for (unsigned i = 0; i < count; ++i) array[i] = (rand() % 20) / 20.0 * 20.0;
}

void FillLaplaceInputs(double* level, double* level_int, double* index, double* lcl_q,
                       double* lcl_q_inv, double* lambda, double* alpha, double* result, unsigned n,
                       unsigned k) {
  unsigned rowsTimesColumns = n * k;  // main has checked that it fits
  // The fixed seed and the fixed order of the fills make the input repeatable for a given n, k and
  // C library. Moving, adding or dropping a fill shifts the rand() sequence for the arrays after
  // it.
  srand(2013);
  randMat(level, rowsTimesColumns);
  randMat(level_int, rowsTimesColumns);
  randMat(index, rowsTimesColumns);
  randMat(lcl_q, k);
  randMat(lcl_q_inv, k);
  randMat(lambda, k);
  randMat(alpha, n);
  zeroMatrix(result, n, 1);
  // The divisions draw no random numbers. They bring alpha to 0 through 0.19 and level_int to 0
  // through 0.0019.
  divMat(alpha, n, 100);
  divMat(level_int, rowsTimesColumns, 10000);
}

// Needs the dimensions, host pointers, dim and storagesize in the globals, and a started OpenCL
// runtime. It must run before the kernel is compiled, since it also writes KernelDefines.
void AllocateBuffers() {
  // Sizes are in bytes: with 256 points and 5 dimensions, index takes 5 * 256 * 8 = 10240 bytes
  // and result 256 * 8 = 2048.
  hst_ptrindex_mem_size = hst_ptrindex_dim1 * hst_ptrindex_dim2 * sizeof(double);
  hst_ptrlevel_int_mem_size = hst_ptrlevel_int_dim1 * hst_ptrlevel_int_dim2 * sizeof(double);
  hst_ptrlevel_mem_size = hst_ptrlevel_dim1 * hst_ptrlevel_dim2 * sizeof(double);
  hst_ptrlcl_q_mem_size = hst_ptrlcl_q_dim1 * sizeof(double);
  hst_ptrresult_mem_size = hst_ptrresult_dim1 * sizeof(double);
  hst_ptrlcl_q_inv_mem_size = hst_ptrlcl_q_inv_dim1 * sizeof(double);
  hst_ptralpha_mem_size = hst_ptralpha_dim1 * sizeof(double);
  hst_ptrlambda_mem_size = hst_ptrlambda_dim1 * sizeof(double);

  // The kernel text uses these names as macros, so each must be spelled as in the text. The dim1
  // values are row strides: element d of row j lies at j * dim1 + d.
  std::stringstream defines;
  defines << "-Ddim=" << dim << " ";
  defines << "-Dhst_ptrlevel_dim1=" << hst_ptrlevel_dim1 << " ";
  defines << "-Dhst_ptrindex_dim1=" << hst_ptrindex_dim1 << " ";
  defines << "-Dstoragesize=" << storagesize << " ";
  defines << "-Dhst_ptrlevel_int_dim1=" << hst_ptrlevel_int_dim1 << " ";
  KernelDefines = defines.str();

  dev_ptrindex = CreateCheckedBuffer(kInputFlags, hst_ptrindex_mem_size, hst_ptrindex,
                                     "clCreateBuffer dev_ptrindex");
  dev_ptrlevel_int = CreateCheckedBuffer(kInputFlags, hst_ptrlevel_int_mem_size, hst_ptrlevel_int,
                                         "clCreateBuffer dev_ptrlevel_int");
  dev_ptrlevel = CreateCheckedBuffer(kInputFlags, hst_ptrlevel_mem_size, hst_ptrlevel,
                                     "clCreateBuffer dev_ptrlevel");
  dev_ptrlcl_q = CreateCheckedBuffer(kInputFlags, hst_ptrlcl_q_mem_size, hst_ptrlcl_q,
                                     "clCreateBuffer dev_ptrlcl_q");
  // The kernel adds into result, so the buffer is readable and starts from a
  // copy of the host array; the host array itself stays as it is.
  dev_ptrresult =
      CreateCheckedBuffer(CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, hst_ptrresult_mem_size,
                          hst_ptrresult, "clCreateBuffer dev_ptrresult");
  dev_ptrlcl_q_inv = CreateCheckedBuffer(kInputFlags, hst_ptrlcl_q_inv_mem_size, hst_ptrlcl_q_inv,
                                         "clCreateBuffer dev_ptrlcl_q_inv");
  dev_ptralpha = CreateCheckedBuffer(kInputFlags, hst_ptralpha_mem_size, hst_ptralpha,
                                     "clCreateBuffer dev_ptralpha");
  dev_ptrlambda = CreateCheckedBuffer(kInputFlags, hst_ptrlambda_mem_size, hst_ptrlambda,
                                      "clCreateBuffer dev_ptrlambda");
}

void SetArgumentsLaplaceFor() {
  // The order must match the parameter list that WriteHead writes in LaplaceKernel.cpp. All eight
  // parameters are pointers to global doubles, so their types would not reveal a swapped pair.
  SetBufferArguments(LaplaceForKernel,
                     {dev_ptrlevel_int, dev_ptrlambda, dev_ptrlevel, dev_ptrlcl_q, dev_ptrindex,
                      dev_ptrresult, dev_ptrlcl_q_inv, dev_ptralpha});
}

cl_event ExecLaplaceFor() {
  // The wait belongs here because the caller reads the clock as soon as this returns; without it,
  // the time could cover little more than the enqueue.
  cl_event launch = LaunchOneDimensional(LaplaceForKernel, storagesize, kLaplaceWorkGroupSize);
  WaitForQueue();
  return launch;
}

void RunOCLLaplaceForKernel(
    unsigned long dim_, double* hst_ptrlevel_int_, unsigned long hst_ptrlevel_int_dim1_,
    unsigned long hst_ptrlevel_int_dim2_, double* hst_ptrindex_, unsigned long hst_ptrindex_dim1_,
    unsigned long hst_ptrindex_dim2_, double* hst_ptrlcl_q_, unsigned long hst_ptrlcl_q_dim1_,
    double* hst_ptrlevel_, unsigned long hst_ptrlevel_dim1_, unsigned long hst_ptrlevel_dim2_,
    double* hst_ptrresult_, unsigned long hst_ptrresult_dim1_, double* hst_ptrlcl_q_inv_,
    unsigned long hst_ptrlcl_q_inv_dim1_, double* hst_ptralpha_, unsigned long hst_ptralpha_dim1_,
    unsigned long storagesize_, double* hst_ptrlambda_, unsigned long hst_ptrlambda_dim1_) {
  // Setup happens only while isFirstTime is set; otherwise the arguments are ignored and the
  // existing kernel and buffers are launched again. As the kernel adds into the result buffer,
  // such a further launch accumulates on top of the previous one.
  if (isFirstTime) {
    dim = dim_;
    hst_ptrlevel_int = hst_ptrlevel_int_;
    hst_ptrlevel_int_dim1 = hst_ptrlevel_int_dim1_;
    hst_ptrlevel_int_dim2 = hst_ptrlevel_int_dim2_;
    hst_ptrindex = hst_ptrindex_;
    hst_ptrindex_dim1 = hst_ptrindex_dim1_;
    hst_ptrindex_dim2 = hst_ptrindex_dim2_;
    hst_ptrlcl_q = hst_ptrlcl_q_;
    hst_ptrlcl_q_dim1 = hst_ptrlcl_q_dim1_;
    hst_ptrlevel = hst_ptrlevel_;
    hst_ptrlevel_dim1 = hst_ptrlevel_dim1_;
    hst_ptrlevel_dim2 = hst_ptrlevel_dim2_;
    hst_ptrresult = hst_ptrresult_;
    hst_ptrresult_dim1 = hst_ptrresult_dim1_;
    hst_ptrlcl_q_inv = hst_ptrlcl_q_inv_;
    hst_ptrlcl_q_inv_dim1 = hst_ptrlcl_q_inv_dim1_;
    hst_ptralpha = hst_ptralpha_;
    hst_ptralpha_dim1 = hst_ptralpha_dim1_;
    storagesize = storagesize_;
    hst_ptrlambda = hst_ptrlambda_;
    hst_ptrlambda_dim1 = hst_ptrlambda_dim1_;
    StartUpGPU(kPlatformIndex, kDeviceType);
    // The next steps depend on each other: AllocateBuffers writes the defines that are reported
    // and compiled, GetKernelCode reads dim, and the arguments need both the compiled kernel and
    // the buffers.
    AllocateBuffers();
    ReportLine(kDefinesTag, KernelDefines);
    compileKernel("LaplaceFor", "LaplaceFor.cl", GetKernelCode(), false, &LaplaceForKernel,
                  KernelDefines);
    SetArgumentsLaplaceFor();
  }
  StartTimer();
  cl_event launch = ExecLaplaceFor();
  ReportElapsedTime();
  ReportKernelTimeIfAsked(launch);
}

void VerifyLaplace() {
  double* got = AllocateHostArray<double>(storagesize, "the device result");
  double* expected = AllocateHostArray<double>(storagesize, "the reference result");
  // No event is passed to wait for, because the run has already waited for the queue. The read is
  // sized by hst_ptrresult_dim1 while got holds storagesize doubles, so the two counts must agree;
  // main passes n for both.
  ReadBackAfter(nullptr, dev_ptrresult, hst_ptrresult_mem_size, got);
  // The host loop with the kernel's own basis functions: on the benchmark's
  // random data the exact twins differ from them. The launch adds to the
  // buffer's start, a copy of the host result array.
  ApplyLaplaceOperator(gradient, l2dot, hst_ptrlevel, hst_ptrlevel_int, hst_ptrindex, expected,
                       hst_ptrlcl_q_inv, hst_ptrlcl_q, hst_ptralpha, hst_ptrlambda,
                       static_cast<unsigned>(storagesize), static_cast<unsigned>(dim));
  // This matches the buffer after exactly one launch: starting value plus operator. After two
  // launches the buffer would hold the operator's contribution twice.
  for (unsigned long i = 0; i < storagesize; ++i) expected[i] += hst_ptrresult[i];
  ReportVerification(CompareArrays(expected, got, storagesize, kResultTolerance));
  free(got);
  free(expected);
}
