// oclNBody: the forces among n bodies in the plane, one work-item per body,
// on a CPU device of the second platform; reports the time of one launch.
#include <CL/cl.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "NBodyHost.hpp"
#include "NBodyKernel.hpp"
#include "cli.hpp"
#include "device_work.hpp"
#include "host_memory.hpp"
#include "opencl_runtime.hpp"
#include "report.hpp"
#include "verification.hpp"

namespace {
// Counted from zero, so the machine must offer at least two OpenCL platforms.
constexpr cl_uint kPlatformIndex = 1;
constexpr cl_device_type kDeviceType = CL_DEVICE_TYPE_CPU;
}  // namespace

// Filled on the first run and used by the parameterless functions below. The arrays belong to
// main. Positions and forces keep all x values first and all y values after them, so body i's pair
// is at i and N + i.
float* hst_ptrMas;
unsigned long hst_ptrMas_dim1;
unsigned long hst_ptrMas_mem_size;
float* hst_ptrPos;
unsigned long hst_ptrPos_dim1;
unsigned long hst_ptrPos_dim2;
unsigned long hst_ptrPos_mem_size;
float* hst_ptrForces;
unsigned long hst_ptrForces_dim1;
unsigned long hst_ptrForces_dim2;
unsigned long hst_ptrForces_mem_size;
unsigned long N;
cl_mem dev_ptrMas;
cl_mem dev_ptrPos;
cl_mem dev_ptrForces;
cl_kernel NBodyForKernel;

// Turns the dimensions into byte sizes and build defines, then creates the buffers. For 1024
// bodies, masses take 4096 bytes, positions and forces 8192 each.
void AllocateBuffers() {
  hst_ptrMas_mem_size = hst_ptrMas_dim1 * sizeof(float);
  hst_ptrPos_mem_size = hst_ptrPos_dim1 * hst_ptrPos_dim2 * sizeof(float);
  hst_ptrForces_mem_size = hst_ptrForces_dim1 * hst_ptrForces_dim2 * sizeof(float);

  std::stringstream defines;
  defines << "-Dhst_ptrForces_dim1=" << hst_ptrForces_dim1 << " ";
  defines << "-DN=" << N << " ";
  defines << "-Dhst_ptrPos_dim1=" << hst_ptrPos_dim1 << " ";
  // Must be set before compileKernel, which receives this string as the build options.
  KernelDefines = defines.str();

  // The inputs use main's arrays as their storage, so these must outlive the launches and stay
  // unchanged meanwhile.
  dev_ptrMas = CreateCheckedBuffer(CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, hst_ptrMas_mem_size,
                                   hst_ptrMas, "clCreateBuffer dev_ptrMas");
  dev_ptrPos = CreateCheckedBuffer(CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, hst_ptrPos_mem_size,
                                   hst_ptrPos, "clCreateBuffer dev_ptrPos");
  // Created without a host pointer, so its contents are undefined until the kernel has written
  // them; the results reach the host array only through the read in ExecNBodyFor.
  dev_ptrForces = CreateCheckedBuffer(CL_MEM_WRITE_ONLY, hst_ptrForces_mem_size, nullptr,
                                      "clCreateBuffer dev_ptrForces");
}

void SetArgumentsNBodyFor() {
  SetBufferArguments(NBodyForKernel, {dev_ptrMas, dev_ptrPos, dev_ptrForces});
}

// The first wait lets the launch finish before the read is queued, and the second makes sure the
// forces have arrived before the caller continues. The measured time therefore includes the
// transfer back to the host.
cl_event ExecNBodyFor() {
  cl_event launch = LaunchOneDimensional(NBodyForKernel, N, kNBodyWorkGroupSize);
  WaitForQueue();
  ReadBackAfter(launch, dev_ptrForces, hst_ptrForces_mem_size, hst_ptrForces);
  WaitForQueue();
  return launch;
}

void RunOCLNBodyForKernel(float* hst_ptrMas_, unsigned long hst_ptrMas_dim1_, float* hst_ptrPos_,
                          unsigned long hst_ptrPos_dim1_, unsigned long hst_ptrPos_dim2_,
                          float* hst_ptrForces_, unsigned long hst_ptrForces_dim1_,
                          unsigned long hst_ptrForces_dim2_, unsigned long N_) {
  // Only a first run takes over the arguments and builds the kernel. Any other call launches again
  // on the stored arrays and ignores what it was passed.
  if (isFirstTime) {
    hst_ptrMas = hst_ptrMas_;
    hst_ptrMas_dim1 = hst_ptrMas_dim1_;
    hst_ptrPos = hst_ptrPos_;
    hst_ptrPos_dim1 = hst_ptrPos_dim1_;
    hst_ptrPos_dim2 = hst_ptrPos_dim2_;
    hst_ptrForces = hst_ptrForces_;
    hst_ptrForces_dim1 = hst_ptrForces_dim1_;
    hst_ptrForces_dim2 = hst_ptrForces_dim2_;
    N = N_;
    StartUpGPU(kPlatformIndex, kDeviceType);
    AllocateBuffers();
    ReportLine(kDefinesTag, KernelDefines);
    compileKernel("NBodyFor", "NBodyFor.cl", GetKernelCode(), false, &NBodyForKernel,
                  KernelDefines);
    SetArgumentsNBodyFor();
  }
  // Started after the setup, so platform start, buffer creation and compilation stay out of the
  // time.
  StartTimer();
  cl_event launch = ExecNBodyFor();
  ReportElapsedTime();
  ReportKernelTimeIfAsked(launch);
}

// The forces read back against computeForces on the host.
void VerifyForces(float* masses, float* positions, const float* forces, unsigned n) {
  // Widening n before the multiplication makes the count a size_t product; it covers n x
  // components followed by n y components.
  float* expected = AllocateHostArray<float>(2 * size_t{n}, "the reference forces");
  computeForces(expected, positions, masses, n);
  ReportVerification(CompareArrays(expected, forces, 2 * size_t{n}, kForceTolerance));
  free(expected);
}

int main(int argc, char** argv) {
  unsigned n = 0;
  ParseCommandLine(argc, argv, &n, nullptr, nullptr);
  // The host routines index the y half as n + i in unsigned arithmetic, so 2 * n has to fit 32
  // bits.
  uint32_t coordinates = CheckedCount32(2, n, "2 * n");

  float* masses = AllocateHostArray<float>(n, "the masses");
  float* positions = AllocateHostArray<float>(coordinates, "the positions");
  float* forces = AllocateHostArray<float>(coordinates, "the forces");
  // Masses and positions share one rand() sequence; swapping the two fills would change the input.
  srand(2553);
  createMasses(masses, n, 1);
  createPosses(positions, n, 2);

  RunOCLNBodyForKernel(masses, n, positions, n, 2, forces, n, 2, n);
  // Has to come before the arrays are freed, because it recomputes the forces from masses and
  // positions.
  if (VerificationRequested()) VerifyForces(masses, positions, forces, n);

  free(masses);
  free(positions);
  free(forces);
  return 0;
}
