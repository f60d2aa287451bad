#pragma once
// Text of the N-body kernel NBodyFor: one work-item per body sums the forces
// of all other bodies. Sizes reach it as the macros N, hst_ptrPos_dim1 and
// hst_ptrForces_dim1.
#include <cstddef>
#include <string>

// Work-items per work-group of oclNBody's launch: the number of bodies (-n)
// must be a multiple of it.
inline constexpr std::size_t kNBodyWorkGroupSize = 16;

// Reads the work-item's own body from global memory in every pass.
std::string NBodyBase();
// Reads the work-item's own body once into private variables.
std::string NBodyPlaceInReg();
// The variant that oclNBody builds: always NBodyPlaceInReg().
std::string GetKernelCode();
