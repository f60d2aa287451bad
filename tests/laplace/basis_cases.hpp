#pragma once
// Values of the one-dimensional basis functions that the host and the device
// must both compute: arguments in each function's own order.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "LaplaceHost.hpp"

enum class Basis { Gradient, Gradient2, L2Dot, L2Dot2 };

struct BasisCase {
  const char* title;
  Basis function;
  std::array<double, 7> args;  // gradient and gradient2 read the first five
  double expected;
};

inline constexpr double kTwoThirds = 0.6666666666666666;

inline const std::vector<BasisCase>& BasisCases() {
  static const std::vector<BasisCase> cases = {
      {"GradientIgnoresPointJ", Basis::Gradient, {4, 1, 2, 1, 0.5}, 4},
      {"GradientWithZeroScale", Basis::Gradient, {4, 1, 2, 1, 0}, 0},
      {"Gradient2OfOtherLevel", Basis::Gradient2, {4, 1, 2, 1, 0.5}, 0},
      {"Gradient2OfSameHat", Basis::Gradient2, {4, 1, 4, 1, 0.5}, 4},
      {"Gradient2OfSameLevelOtherIndex", Basis::Gradient2, {4, 1, 4, 3, 0.5}, 0},
      {"L2DotFineI", Basis::L2Dot, {4, 2, 1, 1, 0.25, 0.5, 1}, 0.125},
      {"L2DotFineJ", Basis::L2Dot, {2, 4, 1, 1, 0.5, 0.25, 1}, 0.125},
      {"L2Dot2OfOtherLevel", Basis::L2Dot2, {2, 4, 1, 1, 0.5, 0.25, 1}, 0.125},
      {"L2DotPartOfCoarseSlope", Basis::L2Dot, {8, 2, 5, 1, 0.125, 0.5, 1}, 0.09375},
      {"L2DotScalesLinearly", Basis::L2Dot, {8, 2, 5, 1, 0.125, 0.5, 3}, 3 * 0.09375},
      {"L2DotDisjointSupports", Basis::L2Dot, {8, 4, 1, 3, 0.125, 0.25, 1}, 0},
      // [0.5, 1] and [1, 2] meet in one point only.
      {"L2DotTouchingSupports", Basis::L2Dot, {4, 2, 3, 3, 0.25, 0.5, 1}, 0},
      {"L2DotSameLevelOtherIndex", Basis::L2Dot, {4, 4, 1, 3, 0.25, 0.25, 1}, kTwoThirds * 0.25},
      {"L2Dot2SameLevelOtherIndex", Basis::L2Dot2, {4, 4, 1, 3, 0.25, 0.25, 1}, 0},
      {"L2DotSameHat", Basis::L2Dot, {4, 4, 1, 1, 0.25, 0.25, 1}, kTwoThirds * 0.25},
      {"L2Dot2SameHat", Basis::L2Dot2, {4, 4, 1, 1, 0.25, 0.25, 1}, kTwoThirds * 0.25},
      // On one level the mesh width of point i counts, and the scale still applies.
      {"L2DotSameLevelTakesWidthOfI",
       Basis::L2Dot,
       {4, 4, 1, 3, 0.25, 0.5, 3},
       kTwoThirds * 0.25 * 3},
  };
  return cases;
}

inline std::string BasisCaseName(size_t index) { return BasisCases()[index].title; }

// Doubles of the formulas agree to rounding: the device builds them with
// fast relaxed math.
inline double BasisTolerance(double expected) {
  return 1e-14 * std::fmax(1.0, std::fabs(expected));
}

inline double EvaluateOnHost(Basis function, const std::array<double, 7>& a) {
  switch (function) {
    case Basis::Gradient: return gradient(a[0], a[1], a[2], a[3], a[4]);
    case Basis::Gradient2: return gradient2(a[0], a[1], a[2], a[3], a[4]);
    case Basis::L2Dot: return l2dot(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    case Basis::L2Dot2: break;
  }
  return l2dot2(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
}
