#pragma once
// Text of the Laplace kernel LaplaceFor: one work-item per grid point i adds
// to result[i] the operator's entries for every point j, weighted by alpha[j].
// The basis functions come from the include file LaplaceIncludes; the sizes
// are the macros dim, storagesize, hst_ptrlevel_dim1, hst_ptrlevel_int_dim1
// and hst_ptrindex_dim1.
#include <cstddef>
#include <string>

// Work-items per work-group of oclLaplace's launch: the number of grid points
// (-n) must be a multiple of it.
inline constexpr std::size_t kLaplaceWorkGroupSize = 256;

// Reads the work-item's own point from global memory in every pass.
std::string LaplaceBase();
// Copies the work-item's own row of index, level_int and level into private
// arrays first.
std::string LaplacePlaceInReg();
// The variant for the driver's dim: LaplacePlaceInReg() while its three
// private arrays (3 x dim doubles) stay below 40 doubles, else LaplaceBase().
std::string GetKernelCode();
