#pragma once
// The 3 x 4 matrix A of the operation and index-assignment tests, element
// (r, c) at r + 3 c.
#include <arrayfire.h>

#include <vector>

inline const std::vector<float> kA = {1, -2, 3, 4.5f, 5, -6, 7, 8, 0, 10, 11, -12};

inline af::array A() { return af::array(3, 4, kA.data()); }
