#pragma once
// The Laplace host module: the one-dimensional basis functions (their text is
// the kernel's include file LaplaceIncludes), the host loop that applies the
// whole operator, and small routines for arrays of doubles.

// Integrals over one dimension of a pair of hat functions i and j: the product
// of their derivatives scaled by lcl_q_inv, and their L2 product scaled by
// lcl_q. gradient and l2dot are what the kernel computes; gradient2 and l2dot2
// are their exact twins, which also test that i and j are the same hat.
double gradient(double level_i, double index_i, double level_j, double index_j, double lcl_q_inv);
double gradient2(double level_i, double index_i, double level_j, double index_j, double lcl_q_inv);
double l2dot(double level_i, double level_j, double index_i, double index_j, double level_int_i,
             double level_int_j, double lcl_q);
double l2dot2(double level_i, double level_j, double index_i, double index_j, double level_int_i,
              double level_int_j, double lcl_q);

using GradientFunction = double (*)(double, double, double, double, double);
using L2DotFunction = double (*)(double, double, double, double, double, double, double);

// result[i] = sum over j and k of lambda[k] alpha[j] G[k] prod over d != k of M[d],
// with G and M the values of grad and dot for points i and j in each dimension.
// level, level_int and index hold storagesize rows of dim values.
void ApplyLaplaceOperator(GradientFunction grad, L2DotFunction dot, double* level,
                          double* level_int, double* index, double* result, double* lcl_q_inv,
                          double* lcl_q, double* alpha, double* lambda, unsigned storagesize,
                          unsigned dim);

// The host reference of the operator: ApplyLaplaceOperator with gradient2 and l2dot2.
void Laplace(double* level, double* level_int, double* index, double* result, double* lcl_q_inv,
             double* lcl_q, double* alpha, double* lambda, unsigned storagesize, unsigned dim);

void zeroMatrix(double* m, unsigned columns, unsigned rows);
void divMat(double* m, unsigned count, double divisor);
// Values with a blank each; a line end after indices 0, 10, 20, ... and at the end.
void printMat(double* p, unsigned count);
