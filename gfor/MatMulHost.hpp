#pragma once
// Host routines of gforMatMul: its input generator and a reference product.

// m[k] = (rand() % 10) / 10 for k = 0 .. n - 1: the values 0, 0.1, ... 0.9, one draw each.
void randMat(float* m, unsigned n);

// Row-major C (rows x cols) = A (rows x inner) . B (inner x cols), each entry
// summed in float from 0 in increasing k.
void matmul(float* A, float* B, float* C, unsigned rows, unsigned inner, unsigned cols);
