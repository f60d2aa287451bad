// The N-body host module: input generators, buffer routines, print routines
// and the host reference of the forces and of one time step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "NBodyHost.hpp"

namespace {

// A negative value that no generator produces, placed where nothing may be written. It is exact in
// binary, so it can be compared with plain equality.
constexpr float kCanary = -7.25f;

// ---- input generators ------------------------------------------------------

struct GeneratorCase {
  const char* title;
  void (*generator)(float*, unsigned, unsigned);
  int modulus;
  double scale;  // value = (rand() % modulus) / modulus * scale
};

class Generator : public ::testing::TestWithParam<GeneratorCase> {};

// Seeding twice with the same number replays the same sequence, so the expected values can be
// recomputed from rand() itself. For masses a draw of 37 gives 37 / 100 x 500 = 185.
TEST_P(Generator, FillsRowAfterRowFromTheRandSequence) {
  const GeneratorCase& c = GetParam();
  const unsigned count = 5, rows = 3;
  // One element more than the generator may fill; the last one must still be the canary at the
  // end.
  std::vector<float> values(count * rows + 1, kCanary);
  srand(2553);
  c.generator(values.data(), count, rows);
  srand(2553);
  for (unsigned i = 0; i < count * rows; ++i) {
    // One draw per value in storage order. A generator that drew more often, or filled column by
    // column, would be out of step from then on.
    double draw = rand() % c.modulus;
    // The arithmetic is done in double and rounded to float once at the end; the exact comparison
    // depends on the generator arriving at the same rounding.
    EXPECT_EQ(values[i], static_cast<float>(draw / c.modulus * c.scale)) << i;
  }
  EXPECT_EQ(values.back(), kCanary);
}

// If the generator drew nothing, the next rand() is still the first number after the seed, which
// seeding again reproduces.
TEST_P(Generator, EmptyShapesDrawNothingAndWriteNothing) {
  for (auto [count, rows] : {std::pair{0u, 4u}, std::pair{4u, 0u}}) {
    float value = kCanary;
    srand(11);
    GetParam().generator(&value, count, rows);
    int next = rand();
    srand(11);
    EXPECT_EQ(next, rand());
    EXPECT_EQ(value, kCanary);
  }
}

INSTANTIATE_TEST_SUITE_P(Generators, Generator,
                         ::testing::Values(GeneratorCase{"Masses", createMasses, 100, 500.0},
                                           GeneratorCase{"Positions", createPosses, 100000,
                                                         100000.0},
                                           GeneratorCase{"Velocities", createVelles, 100, 1.0}),
                         [](const auto& testInfo) { return std::string(testInfo.param.title); });

// A mass is a draw from 0 to 99 times 5, so it is a multiple of 5 up to 495. A position is the
// draw itself, a whole number up to 99999.
TEST(Generators, ValuesStayInTheirRanges) {
  std::vector<float> masses(2000), positions(2000);
  srand(2553);
  createMasses(masses.data(), 1000, 2);
  createPosses(positions.data(), 1000, 2);
  for (float m : masses) {
    EXPECT_EQ(std::fmod(m, 5.0f), 0.0f);
    EXPECT_TRUE(m >= 0 && m <= 495) << m;
  }
  for (float p : positions) {
    EXPECT_EQ(p, std::floor(p));
    EXPECT_TRUE(p >= 0 && p <= 99999) << p;
  }
}

// ---- buffer routines ---------------------------------------------------------

TEST(BufferRoutines, TouchExactlyCountTimesRows) {
  std::vector<float> source = {1, 2, 3, 4, 5, 6, kCanary};
  std::vector<float> target(7, 9.0f);
  target[6] = kCanary;
  copyMat(target.data(), source.data(), 3, 2);
  EXPECT_EQ(target, source);
  // The shape is turned round from 3 x 2 to 2 x 3 and still covers six elements. The seventh must
  // survive the zeroing.
  zeroMatrix(target.data(), 2, 3);
  EXPECT_EQ(target, (std::vector<float>{0, 0, 0, 0, 0, 0, kCanary}));
}

// Either factor being zero makes the product zero, so both positions are tried for both routines.
TEST(BufferRoutines, ZeroCountsTouchNothing) {
  float value = kCanary, other = 1.0f;
  zeroMatrix(&value, 0, 5);
  zeroMatrix(&value, 5, 0);
  copyMat(&value, &other, 0, 5);
  copyMat(&value, &other, 5, 0);
  EXPECT_EQ(value, kCanary);
}

// ---- print routines ----------------------------------------------------------

std::vector<float> Iota(unsigned n) {
  std::vector<float> values(n);
  // Each value equals its index, so the expected output shows directly which element starts or
  // ends a line.
  for (unsigned i = 0; i < n; ++i) values[i] = static_cast<float>(i);
  return values;
}

struct PrintCase {
  const char* title;
  std::vector<float> values;
  unsigned count;  // printMat2 only
  unsigned rows;   // printMat: the number of values
  std::string out;
};

// Takes a plain function pointer, which the lambdas below convert to because they capture nothing.
// Everything written to standard output between the two capture calls is returned, and only one
// capture can be active at a time.
std::string Printed(void (*print)(const PrintCase&), const PrintCase& c) {
  testing::internal::CaptureStdout();
  print(c);
  return testing::internal::GetCapturedStdout();
}

class PrintMat : public ::testing::TestWithParam<PrintCase> {};

// A line break follows each index divisible by ten, index 0 included, and one more ends the
// output. With eleven values the last index is 10, so both breaks meet and leave an empty line;
// with twelve, the final break just ends the line holding 11.
TEST_P(PrintMat, WritesTenValuesALineAfterTheFirst) {
  // The print routine takes a non-const pointer, so the const of the test parameter has to be cast
  // away.
  auto print = [](const PrintCase& c) { printMat(const_cast<float*>(c.values.data()), c.rows); };
  EXPECT_EQ(Printed(print, GetParam()), GetParam().out);
}

// The None case passes a pointer to a canary with a count of zero, so an element printed by
// mistake would appear in the text. The last case fixes the default stream notation with six
// significant digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintMat,
    ::testing::Values(PrintCase{"None", {kCanary}, 0, 0, "\n"},
                      PrintCase{"One", {2.5f}, 0, 1, "2.5 \n\n"},
                      PrintCase{"Eleven", Iota(11), 0, 11, "0 \n1 2 3 4 5 6 7 8 9 10 \n\n"},
                      PrintCase{"Twelve", Iota(12), 0, 12, "0 \n1 2 3 4 5 6 7 8 9 10 \n11 \n"},
                      PrintCase{"GeneralNotation",
                                {1e6f, 123456789.0f, 0.1f, -3e-5f},
                                0,
                                4,
                                "1e+06 \n1.23457e+08 0.1 -3e-05 \n"}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

class PrintMat2 : public ::testing::TestWithParam<PrintCase> {};

// Each row ends its own line, even a row without values, and one more line break follows the last
// row. Two empty rows therefore give three line breaks.
TEST_P(PrintMat2, WritesOneLinePerRowAndAnEmptyLine) {
  auto print = [](const PrintCase& c) {
    printMat2(const_cast<float*>(c.values.data()), c.count, c.rows);
  };
  EXPECT_EQ(Printed(print, GetParam()), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintMat2,
    ::testing::Values(PrintCase{"TwoByThree", {1, 2, 3, 4.5f, 5, 6}, 3, 2, "1 2 3 \n4.5 5 6 \n\n"},
                      PrintCase{"NoRows", {kCanary}, 3, 0, "\n"},
                      PrintCase{"EmptyRows", {kCanary}, 0, 2, "\n\n\n"}),
    [](const auto& testInfo) { return std::string(testInfo.param.title); });

// ---- forces ------------------------------------------------------------------

// Bodies in the layout of the module: P holds n x, then n y coordinates.
struct Bodies {
  std::vector<float> P, M;
  // The number of bodies comes from the masses alone, so P must hold exactly twice as many values
  // as M.
  unsigned n() const { return static_cast<unsigned>(M.size()); }
  std::vector<float> Forces() {
    // The result starts out full of canaries, so computeForces has to set each sum itself and
    // cannot rely on a cleared array. The extra element at the end catches a write past 2n.
    std::vector<float> F(2 * n() + 1, kCanary);
    computeForces(F.data(), P.data(), M.data(), n());
    // A fatal assertion cannot be used here, because the function returns a value.
    EXPECT_EQ(F.back(), kCanary);
    F.pop_back();
    return F;
  }
};

// Sum over j != i of mi mj (pj - pi) / |pj - pi|^3, in double.
std::vector<double> ReferenceForces(const Bodies& b) {
  unsigned n = b.n();
  std::vector<double> F(2 * n, 0.0);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) {
      // A body paired with itself has distance zero and would add 0 / 0 to the sum.
      if (i == j) continue;
      double rx = b.P[j] - b.P[i], ry = b.P[n + j] - b.P[n + i];
      double r = std::sqrt(rx * rx + ry * ry);
      // Dividing by the cube of the distance covers both the inverse square law and the scaling of
      // (rx, ry) to unit length. For masses 2 and 3 at offset (3, 4) this is 6 / 125 = 0.048,
      // giving 0.144 and 0.192.
      double scale = static_cast<double>(b.M[i]) * b.M[j] / (r * r * r);
      F[i] += scale * rx;
      F[n + i] += scale * ry;
    }
  return F;
}

// The force of 0.24 splits by 3/5 and 4/5 into 0.144 and 0.192. With two bodies F[0] and F[1] are
// the x components, F[2] and F[3] the y components.
TEST(ComputeForces, TwoBodiesAttractEachOtherEqually) {
  // Distance 5 along (3, 4): |F| = 2 * 3 / 25.
  Bodies b{{0, 3, 0, 4}, {2, 3}};
  std::vector<float> F = b.Forces();
  EXPECT_FLOAT_EQ(F[0], 0.144f);
  EXPECT_FLOAT_EQ(F[2], 0.192f);
  EXPECT_FLOAT_EQ(F[1], -0.144f);
  EXPECT_FLOAT_EQ(F[3], -0.192f);
}

TEST(ComputeForces, MatchesTheDoubleReferenceOnRandomBodies) {
  const unsigned n = 40;
  Bodies b{std::vector<float>(2 * n), std::vector<float>(n)};
  srand(2553);
  createMasses(b.M.data(), n, 1);
  createPosses(b.P.data(), n, 2);
  std::vector<float> F = b.Forces();
  std::vector<double> expected = ReferenceForces(b);
  // The margin is relative because the components differ widely in size. The small constant keeps
  // it above zero where the expected force is zero, for example for a body of mass zero.
  for (unsigned i = 0; i < 2 * n; ++i)
    EXPECT_NEAR(F[i], expected[i], 1e-3 * std::fabs(expected[i]) + 1e-9) << i;
}

TEST(ComputeForces, SingleBodyFeelsNothing) {
  Bodies b{{12, 34}, {5}};
  EXPECT_EQ(b.Forces(), (std::vector<float>{0, 0}));
}

// The third body has no mass, so its components F[2] and F[5] are zero. The first body must feel
// exactly what it feels in the pair alone, since adding zero changes no sum. Its y component sits
// at index 3 with three bodies and at index 2 with two.
TEST(ComputeForces, MasslessBodyReceivesAndExertsNothing) {
  Bodies b{{0, 3, 10, 0, 4, 10}, {2, 3, 0}};
  std::vector<float> F = b.Forces();
  EXPECT_EQ(F[2], 0.0f);
  EXPECT_EQ(F[5], 0.0f);
  Bodies pair{{0, 3, 0, 4}, {2, 3}};
  std::vector<float> pairForces = pair.Forces();
  EXPECT_EQ(F[0], pairForces[0]);
  EXPECT_EQ(F[3], pairForces[2]);
}

// The first two bodies share the point (1, 2), so their distance is zero and the division gives no
// finite number. This pins down that computeForces does not soften short distances.
TEST(ComputeForces, CoincidentBodiesGiveNonFiniteForces) {
  Bodies b{{1, 1, 7, 2, 2, 7}, {5, 5, 5}};
  std::vector<float> F = b.Forces();
  EXPECT_FALSE(std::isfinite(F[0]));
  EXPECT_FALSE(std::isfinite(F[1]));
}

// The same float serves as all three arrays, so a write to any of them would show.
TEST(ComputeForces, NoBodiesTouchNothing) {
  float canary = kCanary;
  computeForces(&canary, &canary, &canary, 0);
  EXPECT_EQ(canary, kCanary);
}

// ---- time step ---------------------------------------------------------------

struct Step {
  // The order of the members matters: F is initialised from b.Forces(), so b has to be declared
  // before it.
  Bodies b;
  std::vector<float> V;
  std::vector<float> F;
  // The forces are computed for the starting positions, so the first Advance begins with forces
  // that belong to them.
  explicit Step(Bodies bodies, std::vector<float> velocities)
      : b(std::move(bodies)), V(std::move(velocities)), F(b.Forces()) {}
  void Advance(float dt) { VelStorVer(F.data(), b.P.data(), V.data(), b.M.data(), dt, b.n()); }
  // Axis 0 reads the first n velocities, the x components, and axis 1 the next n. The sum is kept
  // in double so that its own rounding stays small.
  double Momentum(unsigned axis) const {
    double sum = 0;
    for (unsigned i = 0; i < b.n(); ++i) sum += static_cast<double>(b.M[i]) * V[axis * b.n() + i];
    return sum;
  }
};

// Without a second body there is no force, so only the drift remains: 10 + 0.5 x 2 = 11 and 20 -
// 0.25 x 2 = 19.5. These numbers are exact in binary and can be compared for equality.
TEST(VelStorVer, SingleBodyDriftsWithItsVelocity) {
  Step s(Bodies{{10, 20}, {4}}, {0.5f, -0.25f});
  s.Advance(2.0f);
  EXPECT_EQ(s.b.P, (std::vector<float>{11, 19.5f}));
  EXPECT_EQ(s.V, (std::vector<float>{0.5f, -0.25f}));
  EXPECT_EQ(s.F, (std::vector<float>{0, 0}));
}

// After each step F must hold the forces at the new positions, because the next step starts from
// them. Recomputing them from the same input must give the same bits. Momentum is kept up to
// rounding, since the forces within a pair are opposite.
TEST(VelStorVer, LeavesTheForcesAtTheNewPositionsAndKeepsMomentum) {
  Step s(Bodies{{0, 30, 5, 0, 40, -20}, {200, 300, 150}}, {0.1f, -0.2f, 0.3f, 0, 0.5f, -0.4f});
  double px = s.Momentum(0), py = s.Momentum(1);
  for (int step = 0; step < 5; ++step) s.Advance(0.01f);
  EXPECT_EQ(s.F, s.b.Forces());
  EXPECT_NEAR(s.Momentum(0), px, 1e-3);
  EXPECT_NEAR(s.Momentum(1), py, 1e-3);
  EXPECT_NE(s.b.P[0], 0.0f);  // the bodies moved
}

// All four starting velocities are non-zero, so a step that ignored dt would move the bodies.
TEST(VelStorVer, ZeroStepMovesNothing) {
  Step s(Bodies{{0, 3, 0, 4}, {2, 3}}, {1, 2, 3, 4});
  std::vector<float> P = s.b.P, V = s.V;
  s.Advance(0.0f);
  EXPECT_EQ(s.b.P, P);
  EXPECT_EQ(s.V, V);
}

TEST(VelStorVer, MasslessBodyGetsNonFiniteVelocity) {
  Step s(Bodies{{0, 3, 0, 4}, {0, 3}}, {0, 0, 0, 0});
  s.Advance(0.1f);
  // 0 / 0 in both components of its acceleration.
  EXPECT_FALSE(std::isfinite(s.V[0]));
  // The massless body is the first of two, so its velocity components are at index 0 and index 2.
  EXPECT_FALSE(std::isfinite(s.V[2]));
}

TEST(VelStorVer, NoBodiesTouchNothing) {
  float canary = kCanary;
  VelStorVer(&canary, &canary, &canary, &canary, 0.1f, 0);
  EXPECT_EQ(canary, kCanary);
}

}  // namespace
