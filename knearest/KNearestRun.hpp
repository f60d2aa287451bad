#pragma once
// The OpenCL side of oclKNearest: one-time set-up (start-up, buffers, defines,
// kernel build, arguments), then one timed launch with its read-back.
#include <CL/cl.h>

#include "KNearestInputs.hpp"
#include "KNearestKernel.hpp"  // dim

extern unsigned NTRAIN;
extern unsigned NTEST;
extern float* hst_ptrtrain_patterns;
extern float* hst_ptrtest_patterns;
extern float* hst_ptrdist_matrix;
extern unsigned long hst_ptrtrain_patterns_dim1;
extern unsigned long hst_ptrtest_patterns_dim1;
extern unsigned long hst_ptrdist_matrix_dim1;
extern unsigned long hst_ptrtrain_patterns_dim2;
extern unsigned long hst_ptrtest_patterns_dim2;
extern unsigned long hst_ptrdist_matrix_dim2;
extern unsigned long hst_ptrtrain_patterns_mem_size;
extern unsigned long hst_ptrtest_patterns_mem_size;
extern unsigned long hst_ptrdist_matrix_mem_size;
extern cl_mem dev_ptrtrain_patterns;
extern cl_mem dev_ptrtest_patterns;
extern cl_mem dev_ptrdist_matrix;
extern cl_kernel KNearestForKernel;

// Byte sizes, build defines and device buffers; prints the distance matrix's byte size.
void AllocateBuffers();
// Binds dist_matrix, train_patterns and test_patterns as arguments 0, 1 and 2.
void SetArgumentsKNearestFor();
// Launches one work-item per test pattern, waits and reads the distance matrix
// back; returns the launch's event.
cl_event ExecKNearestFor();

// Set-up on the first call, then the timed launch and the "$Time " line.
void RunOCLKNearestForKernel(unsigned dim, float* hst_ptrtest_patterns,
                             unsigned long hst_ptrtest_patterns_dim1,
                             unsigned long hst_ptrtest_patterns_dim2, float* hst_ptrdist_matrix,
                             unsigned long hst_ptrdist_matrix_dim1,
                             unsigned long hst_ptrdist_matrix_dim2, float* hst_ptrtrain_patterns,
                             unsigned long hst_ptrtrain_patterns_dim1,
                             unsigned long hst_ptrtrain_patterns_dim2, unsigned NTEST,
                             unsigned NTRAIN);

// The run of n training and 3n test patterns of k features over arrays from
// CreateKNearestArrays; the distance matrix holds the result afterwards.
void RunKNearest(unsigned n, unsigned k, const KNearestArrays& arrays);

// Checks the distance matrix of that run against k (t_i - r_j)^2 on the host,
// t_i and r_j being the features of test pattern i and training pattern j
// (cos i and sin j as floats), and writes the "$Verify " line.
void VerifyKNearest(unsigned n, unsigned k, const KNearestArrays& arrays);
