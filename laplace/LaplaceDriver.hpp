#pragma once
// The OpenCL side of oclLaplace: the program's globals, its input data, and
// the run function that builds the kernel LaplaceFor on the first platform's
// GPU and times one launch.
#include <CL/cl.h>

// Sizes; dim and storagesize are also build defines of the kernel.
extern unsigned long dim;          // number of dimensions
extern unsigned long storagesize;  // number of grid points

// Host arrays owned by main: level, level_int and index hold storagesize rows
// of dim doubles; lcl_q, lcl_q_inv and lambda dim doubles; alpha and result
// storagesize doubles.
extern double* hst_ptrlevel;
extern unsigned long hst_ptrlevel_dim1, hst_ptrlevel_dim2, hst_ptrlevel_mem_size;
extern double* hst_ptrlevel_int;
extern unsigned long hst_ptrlevel_int_dim1, hst_ptrlevel_int_dim2, hst_ptrlevel_int_mem_size;
extern double* hst_ptrindex;
extern unsigned long hst_ptrindex_dim1, hst_ptrindex_dim2, hst_ptrindex_mem_size;
extern double* hst_ptrlcl_q;
extern unsigned long hst_ptrlcl_q_dim1, hst_ptrlcl_q_mem_size;
extern double* hst_ptrlcl_q_inv;
extern unsigned long hst_ptrlcl_q_inv_dim1, hst_ptrlcl_q_inv_mem_size;
extern double* hst_ptrlambda;
extern unsigned long hst_ptrlambda_dim1, hst_ptrlambda_mem_size;
extern double* hst_ptralpha;
extern unsigned long hst_ptralpha_dim1, hst_ptralpha_mem_size;
extern double* hst_ptrresult;
extern unsigned long hst_ptrresult_dim1, hst_ptrresult_mem_size;

extern cl_mem dev_ptrindex, dev_ptrlevel_int, dev_ptrlevel, dev_ptrlcl_q, dev_ptrresult,
    dev_ptrlcl_q_inv, dev_ptralpha, dev_ptrlambda;
extern cl_kernel LaplaceForKernel;

// count whole numbers from 0 to 19, drawn from rand().
void randMat(double* array, unsigned count);

// The benchmark's input: seeds rand() with 2013, fills level, level_int,
// index (n x k each), lcl_q, lcl_q_inv, lambda (k each) and alpha (n) in that
// order, zeroes result (n), then divides alpha by 100 and level_int by 10000.
void FillLaplaceInputs(double* level, double* level_int, double* index, double* lcl_q,
                       double* lcl_q_inv, double* lambda, double* alpha, double* result, unsigned n,
                       unsigned k);

// Sets the globals, starts OpenCL, creates the buffers, builds LaplaceFor and
// binds its arguments; then times one launch and writes the "$Time " line.
void RunOCLLaplaceForKernel(
    unsigned long dim_, double* hst_ptrlevel_int_, unsigned long hst_ptrlevel_int_dim1_,
    unsigned long hst_ptrlevel_int_dim2_, double* hst_ptrindex_, unsigned long hst_ptrindex_dim1_,
    unsigned long hst_ptrindex_dim2_, double* hst_ptrlcl_q_, unsigned long hst_ptrlcl_q_dim1_,
    double* hst_ptrlevel_, unsigned long hst_ptrlevel_dim1_, unsigned long hst_ptrlevel_dim2_,
    double* hst_ptrresult_, unsigned long hst_ptrresult_dim1_, double* hst_ptrlcl_q_inv_,
    unsigned long hst_ptrlcl_q_inv_dim1_, double* hst_ptralpha_, unsigned long hst_ptralpha_dim1_,
    unsigned long storagesize_, double* hst_ptrlambda_, unsigned long hst_ptrlambda_dim1_);

// Byte sizes, the build defines and the eight device buffers. The result
// buffer starts as a copy of the host result array, which the run never changes.
void AllocateBuffers();
void SetArgumentsLaplaceFor();
// One launch of storagesize work-items in groups of kLaplaceWorkGroupSize, and
// the wait for it; returns the launch's event.
cl_event ExecLaplaceFor();

// Reads the result buffer back and checks it against the host loop of the
// operator with the kernel's basis functions over the same inputs, then
// writes the "$Verify " line.
void VerifyLaplace();
