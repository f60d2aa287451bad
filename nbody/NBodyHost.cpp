/*
 * Supplies the bodies' starting values and a plain host version of the force sum, on which a time
 * step is built. Two-component arrays hold n x values followed by n y values. The time step moves
 * the bodies and recomputes their forces, so the force array stays in step with the positions from
 * one call to the next.
 */
#include "NBodyHost.hpp"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace {

// r passes of c draws, each stored as float of (rand() % modulus) / divisor * scale.
void FillFromRand(float* values, unsigned count, unsigned rows, int modulus, double divisor,
                  double scale) {
  for (unsigned row = 0; row < rows; ++row)
    for (unsigned column = 0; column < count; ++column)
      values[row * count + column] =
          static_cast<float>(static_cast<double>(rand() % modulus) / divisor * scale);
}

// The half kick of body i's two velocity components, in mixed precision.
void HalfKick(float* F, float* V, float* M, double h, unsigned i, unsigned n) {
  // Both components divide by the same M[i], as there is one mass per body. The quotient is a
  // float, the product and sum are doubles, and the result is rounded to float once.
  unsigned k = n + i;
  V[i] = static_cast<float>(V[i] + static_cast<double>(F[i] / M[i]) * h);
  V[k] = static_cast<float>(V[k] + static_cast<double>(F[k] / M[i]) * h);
}

}  // namespace

void createMasses(float* values, unsigned count, unsigned rows) {
  // Gives multiples of 5 from 0 to 495: a remainder of 37 becomes 37 / 100.0 * 500.0 = 185.
  FillFromRand(values, count, rows, 100, 100.0, 500.0);
}

void createPosses(float* values, unsigned count, unsigned rows) {
  FillFromRand(values, count, rows, 100000, 100000.0, 100000.0);
}

void createVelles(float* values, unsigned count, unsigned rows) {
  FillFromRand(values, count, rows, 100, 100.0, 1.0);
}

void zeroMatrix(float* m, unsigned count, unsigned n) {
  for (unsigned row = 0; row < n; ++row)
    for (unsigned column = 0; column < count; ++column) m[row * count + column] = 0;
}

void copyMat(float* dst, float* src, unsigned count, unsigned n) {
  for (unsigned row = 0; row < n; ++row)
    for (unsigned column = 0; column < count; ++column)
      dst[row * count + column] = src[row * count + column];
}

void printMat(float* p, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    std::cout << p[i] << " ";
    if (i % 10 == 0) std::cout << std::endl;
  }
  std::cout << std::endl;
}

void printMat2(float* p, unsigned count, unsigned n) {
  for (unsigned row = 0; row < n; ++row) {
    for (unsigned column = 0; column < count; ++column) std::cout << p[row * count + column] << " ";
    std::cout << std::endl;
  }
  std::cout << std::endl;
}

// Sums mass product times distance vector over distance cubed, without a gravitational constant.
// Masses 2 at (0, 0) and 3 at (3, 4) give d = 25, a root of 125 and a factor of 6 / 125 = 0.048,
// so the first body's force is (0.144, 0.192).
void computeForces(float* F, float* P, float* M, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    float a_x = P[i], a_y = P[n + i], a_m = M[i];
    float f_x = 0, f_y = 0;
    for (unsigned j = 0; j < n; ++j) {
      float b_m = M[j];
      float r_x = P[j] - a_x;
      float r_y = P[n + j] - a_y;
      float d = r_x * r_x + r_y * r_y;
      // For the body itself d is 0. Adding 1 avoids 0 in the denominator, and the factor 1 - self
      // then removes the term.
      float self = j == i ? 1.0f : 0.0f;
      float deno = std::sqrt((d * d) * d) + self;
      deno = (b_m * a_m) / deno * (1.0f - self);
      f_x += r_x * deno;
      f_y += deno * r_y;
    }
    F[i] = f_x;
    F[n + i] = f_y;
  }
}

// One kick-drift-kick step. F must already hold the forces at P on entry, so call computeForces
// before the first step; on return F fits the new P.
void VelStorVer(float* F, float* P, float* V, float* M, float dt, unsigned n) {
  double h = dt * 0.5;
  for (unsigned i = 0; i < n; ++i) {
    unsigned k = n + i;
    HalfKick(F, V, M, h, i, n);
    P[i] = dt * V[i] + P[i];
    P[k] = dt * V[k] + P[k];
  }
  // All positions must have moved before this call, since each force depends on every body. The
  // second half kick then uses the new forces.
  computeForces(F, P, M, n);
  for (unsigned i = 0; i < n; ++i) HalfKick(F, V, M, h, i, n);
}
