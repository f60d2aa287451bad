#pragma once
// The N-body host module: input generators and host reference routines over
// buffers of n rows of count floats (row r, column c at r * count + c).

// Fill rows x count entries from rand(), row after row.
void createMasses(float* values, unsigned count, unsigned rows);  // 0, 5, ... 495
void createPosses(float* values, unsigned count, unsigned rows);  // whole numbers 0 ... 99999
void createVelles(float* values, unsigned count, unsigned rows);  // 0.00 ... 0.99

void zeroMatrix(float* m, unsigned count, unsigned n);
void copyMat(float* dst, float* src, unsigned count, unsigned n);
// Values with a blank each; a line end after indices 0, 10, 20, ... and at the end.
void printMat(float* p, unsigned n);
// n lines of count values, then an empty line.
void printMat2(float* p, unsigned count, unsigned n);

// Largest force error of a device against computeForces, relative to the
// largest force: float sums in another order and fast relaxed math (measured
// at most 5.5e-5 at 16384 bodies on PoCL).
inline constexpr double kForceTolerance = 1e-3;

// F = the force on each of the n bodies: sum over j != i of mi mj (pj - pi) / |pj - pi|^3.
void computeForces(float* F, float* P, float* M, unsigned n);
// One velocity Stormer-Verlet step of length dt; F holds the forces at P on entry and on exit.
void VelStorVer(float* F, float* P, float* V, float* M, float dt, unsigned n);
