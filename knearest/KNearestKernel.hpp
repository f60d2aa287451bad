#pragma once
// Text of the k-nearest kernel KNearestFor: one work-item per test pattern
// writes its squared distances to every training pattern into one column of
// the distance matrix. Sizes reach it as the macros dim, NTRAIN,
// hst_ptrtest_patterns_dim1, hst_ptrtrain_patterns_dim1 and hst_ptrdist_matrix_dim1.
#include <string>

// Features per pattern; the driver sets it before it asks for the text.
extern unsigned dim;

// Reads the work-item's test pattern from global memory for every training pattern.
std::string KNearestBase();
// Copies the work-item's test pattern once into a private array of dim floats.
std::string KNearestPlaceInReg();
// KNearestPlaceInReg() while dim is below 40 (the private array stays small), else KNearestBase().
std::string GetKernelCode();
