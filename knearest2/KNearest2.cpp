// oclKNearest2: the squared distances between 32 test patterns and 8 training
// patterns of 16 features on a GPU, with the kernel of the ready file
// KNearestFor2.cl; prints an excerpt of the matrix and the time of the launch
// and the read-back.
#include <CL/cl.h>

#include <cstdint>
#include <cstdio>
#include <sstream>

#include "FileKernelRuntime.hpp"
#include "KNearest2Sizes.hpp"
#include "device_work.hpp"
#include "host_memory.hpp"
#include "report.hpp"
#include "verification.hpp"

namespace {
constexpr unsigned kExcerptRows = 10;
// Largest distance error relative to the largest distance (measured: see README).
constexpr double kDistanceTolerance = 1e-6;
}  // namespace

unsigned dim;
unsigned NTRAIN;
unsigned NTEST;
float* hst_ptrtrain_patterns;
float* hst_ptrtest_patterns;
float* hst_ptrdist_matrix;
unsigned hst_ptrtrain_patterns_dim1;
unsigned hst_ptrtest_patterns_dim1;
unsigned hst_ptrdist_matrix_dim1;
unsigned hst_ptrtrain_patterns_dim2;
unsigned hst_ptrtest_patterns_dim2;
unsigned hst_ptrdist_matrix_dim2;
unsigned hst_ptrtrain_patterns_mem_size;
unsigned hst_ptrtest_patterns_mem_size;
unsigned hst_ptrdist_matrix_mem_size;
cl_mem dev_ptrtrain_patterns;
cl_mem dev_ptrtest_patterns;
cl_mem dev_ptrdist_matrix;
cl_kernel KNearestFor2Kernel;
float* hst_ptrtest_patterns_trans;
double elapsed_time1 = 0;
int32_t start_time1 = 0;

namespace {

unsigned FloatBytes(unsigned dim1, unsigned dim2, const char* what) {
  return CheckedCount32(CheckedCount32(dim1, dim2, what), sizeof(float), what);
}

// The device reads the test patterns feature by feature: row k of the copy
// holds feature k of every test pattern.
void TransposeTestPatterns() {
  unsigned features = hst_ptrtest_patterns_dim1, patterns = hst_ptrtest_patterns_dim2;
  hst_ptrtest_patterns_trans =
      AllocateHostArray<float>(uint64_t{features} * patterns, "the transposed test patterns");
  for (unsigned i = 0; i < patterns; ++i)
    for (unsigned k = 0; k < features; ++k)
      hst_ptrtest_patterns_trans[k * patterns + i] = hst_ptrtest_patterns[i * features + k];
}

}  // namespace

void AllocateBuffers() {
  hst_ptrtrain_patterns_mem_size =
      FloatBytes(hst_ptrtrain_patterns_dim1, hst_ptrtrain_patterns_dim2, "training patterns");
  hst_ptrtest_patterns_mem_size =
      FloatBytes(hst_ptrtest_patterns_dim1, hst_ptrtest_patterns_dim2, "test patterns");
  hst_ptrdist_matrix_mem_size =
      FloatBytes(hst_ptrdist_matrix_dim1, hst_ptrdist_matrix_dim2, "distance matrix");
  TransposeTestPatterns();

  // The test row length is that of the transposed copy.
  std::stringstream defines;
  defines << "-Ddim=" << dim << " ";
  defines << "-DNTRAIN=" << NTRAIN << " ";
  defines << "-Dhst_ptrtrain_patterns_dim1=" << hst_ptrtrain_patterns_dim1 << " ";
  defines << "-Dhst_ptrtest_patterns_dim1=" << hst_ptrtest_patterns_dim2 << " ";
  defines << "-Dhst_ptrdist_matrix_dim1=" << hst_ptrdist_matrix_dim1 << " ";
  KernelDefines = defines.str();

  dev_ptrtrain_patterns =
      CreateCheckedBuffer(CL_MEM_USE_HOST_PTR, hst_ptrtrain_patterns_mem_size,
                          hst_ptrtrain_patterns, "clCreateBuffer dev_ptrtrain_patterns");
  dev_ptrtest_patterns =
      CreateCheckedBuffer(CL_MEM_USE_HOST_PTR, hst_ptrtest_patterns_mem_size,
                          hst_ptrtest_patterns_trans, "clCreateBuffer dev_ptrtest_patterns");
  dev_ptrdist_matrix = CreateCheckedBuffer(CL_MEM_WRITE_ONLY, hst_ptrdist_matrix_mem_size, nullptr,
                                           "clCreateBuffer dev_ptrdist_matrix");
}

void SetArgumentsKNearestFor2() {
  SetBufferArguments(KNearestFor2Kernel,
                     {dev_ptrdist_matrix, dev_ptrtrain_patterns, dev_ptrtest_patterns});
}

// Timed: the launch, the blocking read-back that waits for it, and the wait.
cl_event ExecKNearestFor2() {
  start_time1 = get_system_time_in_microseconds();
  cl_event launch = LaunchOneDimensional(KNearestFor2Kernel, NTEST, kKNearest2WorkGroupSize);
  ReadBackAfter(launch, dev_ptrdist_matrix, hst_ptrdist_matrix_mem_size, hst_ptrdist_matrix);
  WaitForQueue();
  elapsed_time1 = MicrosecondsBetween(start_time1, get_system_time_in_microseconds());
  return launch;
}

// Returns the launch's event.
cl_event RunOCLKNearestFor2Kernel(unsigned dim_, float* hst_ptrtest_patterns_,
                                  unsigned hst_ptrtest_patterns_dim1_,
                                  unsigned hst_ptrtest_patterns_dim2_, float* hst_ptrdist_matrix_,
                                  unsigned hst_ptrdist_matrix_dim1_,
                                  unsigned hst_ptrdist_matrix_dim2_, float* hst_ptrtrain_patterns_,
                                  unsigned hst_ptrtrain_patterns_dim1_,
                                  unsigned hst_ptrtrain_patterns_dim2_, unsigned NTEST_,
                                  unsigned NTRAIN_) {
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
    StartUpGPU();
    AllocateBuffers();
    compileKernelFromFile("KNearestFor2", "KNearestFor2.cl", &KNearestFor2Kernel, KernelDefines);
    SetArgumentsKNearestFor2();
  }
  return ExecKNearestFor2();
}

// The matrix against its closed form: test pattern i has every feature i,
// training pattern j feature k equal to j k, so the sum over the 16 features
// of (i - j k)^2 is 16 i^2 - 240 i j + 1240 j^2.
void VerifyDistances(const float* dist, unsigned testCount, unsigned trainCount) {
  auto expectedAt = [testCount](size_t entry) {
    size_t row = entry / testCount;  // the training pattern
    double i = static_cast<double>(entry % testCount), j = static_cast<double>(row);
    return 16 * i * i - 240 * i * j + 1240 * j * j;
  };
  auto gotAt = [dist](size_t entry) { return double{dist[entry]}; };
  Comparison comparison =
      CompareEntries(size_t{testCount} * trainCount, expectedAt, gotAt, kDistanceTolerance);
  ReportVerification(comparison, MatrixEntryText(comparison.firstIndex, testCount));
}

int main() {
  const unsigned features = kKNearest2Features, trainCount = kKNearest2TrainingPatterns,
                 testCount = kKNearest2TestPatterns;
  float* train = AllocateHostArray<float>(trainCount * features, "the training patterns");
  float* test = AllocateHostArray<float>(testCount * features, "the test patterns");
  float* dist = AllocateHostArray<float>(trainCount * testCount, "the distance matrix");
  for (unsigned j = 0; j < trainCount; ++j)
    for (unsigned k = 0; k < features; ++k) train[j * features + k] = static_cast<float>(j * k);
  for (unsigned i = 0; i < testCount; ++i)
    for (unsigned k = 0; k < features; ++k) test[i * features + k] = static_cast<float>(i);

  cl_event launch =
      RunOCLKNearestFor2Kernel(features, test, features, testCount, dist, testCount, trainCount,
                               train, features, trainCount, testCount, trainCount);

  printf("Computation done.\n");
  // One line per test pattern, holding its distance to each training pattern.
  for (unsigned i = 0; i < kExcerptRows; ++i) {
    for (unsigned j = 0; j < trainCount; ++j) printf("%f ", dist[j * testCount + i]);
    printf("\n");
  }
  printf("\n%s%f\n", kElapsedTimePrefix, elapsed_time1 / 1e6);
  ReportKernelTimeIfAsked(launch);
  if (VerificationRequested()) VerifyDistances(dist, testCount, trainCount);
  return 0;
}
