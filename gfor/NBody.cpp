// gforNBody: the forces among the bodies of oclNBody's input, as an array-library
// gfor loop; times one pass. An optional argument picks the device.
#include <arrayfire.h>

#include <cstdlib>

#include "GforProgram.hpp"
#include "NBodyGfor.hpp"
#include "NBodyHost.hpp"

// The tests build small variants with another body count.
#ifndef GFOR_NBODY_BODIES
#define GFOR_NBODY_BODIES 8192
#endif

namespace {
constexpr int N = GFOR_NBODY_BODIES;

int Run(int argc, char** argv) {
  // No validation: text that is not a number gives device 0.
  int device = argc >= 2 ? static_cast<int>(strtol(argv[1], nullptr, 10)) : 0;
  af::setDevice(device);
  af::info();

  float* masses = new float[N];
  float* positions = new float[2 * N];
  float* velocities = new float[2 * N];
  float* forces = new float[2 * N];
  srand(2553);
  createMasses(masses, N, 1);
  createPosses(positions, N, 2);
  createVelles(velocities, N, 2);

  af::array Forces(N, 2, forces, afHost);
  af::array Pos(N, 2, positions, afHost);
  af::array Mas(1, N, masses, afHost);

  TimeOnePass([&] { GforNBodyForces<N>(Forces, Pos, Mas); });

  delete[] positions;
  delete[] masses;
  delete[] velocities;
  delete[] forces;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  return RunReportingLibraryFailure([&] { return Run(argc, argv); });
}
