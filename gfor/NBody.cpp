// gforNBody: the forces among the bodies of oclNBody's input, as an array-library
// gfor loop; times one pass. An optional argument picks the device.
#include <arrayfire.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "GforProgram.hpp"
#include "GforSizes.hpp"
#include "NBodyGfor.hpp"
#include "NBodyHost.hpp"
#include "verification.hpp"

namespace {
constexpr int N = GFOR_NBODY_BODIES;

// The forces of the pass against computeForces on the host.
void VerifyForces(const af::array& Forces, float* positions, float* masses) {
  std::vector<float> got(2 * N), expected(2 * N);
  Forces.host(got.data());
  computeForces(expected.data(), positions, masses, N);
  ReportVerification(CompareArrays(expected.data(), got.data(), got.size(), kForceTolerance));
}

int Run(int argc, char** argv) {
  // No validation: text that is not a number gives device 0.
  int device = argc >= 2 ? static_cast<int>(strtol(argv[1], nullptr, 10)) : 0;
  af::setDevice(device);
  af::info();

  // Owned, so that a library failure releases them too.
  std::unique_ptr<float[]> masses(new float[N]);
  std::unique_ptr<float[]> positions(new float[2 * N]);
  std::unique_ptr<float[]> velocities(new float[2 * N]);
  std::unique_ptr<float[]> forces(new float[2 * N]);
  srand(2553);
  createMasses(masses.get(), N, 1);
  createPosses(positions.get(), N, 2);
  createVelles(velocities.get(), N, 2);

  af::array Forces(N, 2, forces.get(), afHost);
  af::array Pos(N, 2, positions.get(), afHost);
  af::array Mas(1, N, masses.get(), afHost);

  TimeOnePass([&] { GforNBodyForces<N>(Forces, Pos, Mas); });
  if (VerificationRequested()) VerifyForces(Forces, positions.get(), masses.get());

  positions.reset();
  masses.reset();
  velocities.reset();
  forces.reset();
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  return RunReportingLibraryFailure([&] { return Run(argc, argv); });
}
