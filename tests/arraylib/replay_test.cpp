// Long loops of one repeated step, against the same loops on the host in
// double precision: steady loops, loops that change in the middle and go
// on, loops on four threads at once, and loops of one structure whose
// leaves are the same in every step in one run and vary in another.
#include <gtest/gtest.h>

#include <arrayfire.h>
#include <arraylib/internal/counters.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host_values.hpp"

namespace {

constexpr int kN = 24;          // elements of x and z, bodies of the n-body-like loops
constexpr int kYs = 7;          // elements of y, read through moving views
constexpr int kSteps = 2000;    // long enough for several launches of a step loop
constexpr int kChangeAt = 700;  // where the changing loops change
constexpr int kThreads = 4;

// Multiples of 0.25; every x lies between two of them, so comparisons of x
// with a scale never tie.
double S(int j) { return 0.25 * (j % 5) - 0.5; }

struct HostInputs {
  std::vector<float> x, z, y;
};

HostInputs MakeInputs() {
  HostInputs h;
  for (int k = 0; k < kN; ++k) {
    h.x.push_back(0.25f * static_cast<float>((k * 7) % 13 - 6) + 0.125f);
    h.z.push_back(0.125f * static_cast<float>((k * 5) % 11) - 0.5f);
  }
  for (int k = 0; k < kYs; ++k) h.y.push_back(0.25f * static_cast<float>(k) - 0.75f);
  return h;
}

struct Arrays {
  af::array x, z, y;
  af::array xz;  // kN x 2: x, then z
};

Arrays OnDevice(const HostInputs& h) {
  std::vector<float> xz = h.x;
  xz.insert(xz.end(), h.z.begin(), h.z.end());
  return {af::array(kN, h.x.data()), af::array(kN, h.z.data()), af::array(kYs, h.y.data()),
          af::array(kN, 2, xz.data())};
}

using DeviceOutputs = std::vector<std::vector<float>>;  // each output's kN values
using HostOutputs = std::vector<double>;                // each output's value at one element

struct Loop {
  const char* name;
  DeviceOutputs (*device)(const Arrays& a);
  HostOutputs (*host)(const HostInputs& h, int i);
};

// Forces-like sums, as in gforNBody: body i against body j % kN of mass
// y(j % kYs), two accumulators sharing the step's subexpressions, the body
// itself left out through a comparison with the step's number. From step
// changeAt on, the second accumulator takes another operation.
template <bool inGfor, int changeAt>
DeviceOutputs NBodyLike(const Arrays& a) {
  af::array fx = af::constant(0, kN), fy = af::constant(0, kN);
  auto steps = [&](const af::array& xi, const af::array& index, af::array& ax, af::array& ay) {
    for (int j = 0; j < kSteps; ++j) {
      const int k = j % kN;
      af::array xj = a.x(af::seq(k, k));
      af::array mj = a.y(af::seq(j % kYs, j % kYs));
      af::array d = xj - xi;
      af::array r2 = d * d + 0.25;
      af::array self = index == af::constant(k, 1, f32);
      af::array f = mj * (!self).as(f32) / (af::sqrt(r2) * r2 + self.as(f32));
      ax += f * d;
      if (j < changeAt)
        ay += f * r2;
      else
        ay = ay - f * d * 0.5;
    }
  };
  if constexpr (inGfor) {
    gfor(af::seq i, kN) {
      af::array ax = af::constant(0, 1, f32), ay = af::constant(0, 1, f32);
      steps(a.x(i), i, ax, ay);
      fx(i) = ax;
      fy(i) = ay;
    }
  } else {
    steps(a.x, af::seq(kN), fx, fy);
  }
  return {Values(fx), Values(fy)};
}

template <int changeAt>
HostOutputs HostNBodyLike(const HostInputs& h, int i) {
  double fx = 0, fy = 0;
  for (int j = 0; j < kSteps; ++j) {
    const int k = j % kN;
    const double d = static_cast<double>(h.x[k]) - h.x[i], r2 = d * d + 0.25;
    const double f = i == k ? 0 : h.y[j % kYs] / (std::sqrt(r2) * r2);
    fx += f * d;
    fy += j < changeAt ? f * r2 : -f * d * 0.5;
  }
  return {fx, fy};
}

// out(i) = the sum that step(i, j, acc) adds to acc over the steps, in a
// gfor loop over the kN elements.
template <typename Step>
DeviceOutputs GforSums(Step step) {
  af::array out = af::constant(0, kN);
  gfor(af::seq i, kN) {
    af::array acc = af::constant(0, 1, f32);
    for (int j = 0; j < kSteps; ++j) step(i, j, acc);
    out(i) = acc;
  }
  return {Values(out)};
}

// acc = acc + x * s, the base of most of the changing loops.
HostOutputs HostAddMul(const HostInputs& h, int i) {
  double acc = 0;
  for (int j = 0; j < kSteps; ++j) acc += h.x[i] * S(j);
  return {acc};
}

const std::vector<Loop>& SteadyLoops() {
  static const std::vector<Loop> loops = {
      {"acc = acc + x * s",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         for (int j = 0; j < kSteps; ++j) acc = acc + a.x * S(j);
         return {Values(acc)};
       },
       HostAddMul},
      {"a temporary read twice",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         for (int j = 0; j < kSteps; ++j) {
           af::array t = a.x * S(j);
           acc = acc + t * t - t;
         }
         return {Values(acc)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j) {
           const double t = h.x[i] * S(j);
           acc += t * t - t;
         }
         return {acc};
       }},
      {"a comparison and a cast",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         for (int j = 0; j < kSteps; ++j) acc = acc + (a.x > S(j)).as(f32) * (a.x - S(j));
         return {Values(acc)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j) acc += h.x[i] > S(j) ? h.x[i] - S(j) : 0;
         return {acc};
       }},
      {"two accumulators sharing subexpressions", NBodyLike<false, kSteps>, HostNBodyLike<kSteps>},
      {"views of two columns moving with the step, against the gfor variable",
       [](const Arrays& a) {
         return GforSums([&a](const af::seq& i, int j, af::array& acc) {
           const int k = j % kN;
           af::array xj = a.xz(af::seq(k, k), af::seq(0, 0));
           af::array zj = a.xz(af::seq(k, k), af::seq(1, 1));
           af::array other = !(i == af::constant(k, 1, f32));
           acc += (xj * zj - a.xz(i, af::seq(0, 0))) * other.as(f32);
         });
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j) {
           const int k = j % kN;
           if (k != i) acc += static_cast<double>(h.x[k]) * h.z[k] - h.x[i];
         }
         return {acc};
       }},
      {"two accumulators sharing subexpressions, in a gfor loop", NBodyLike<true, kSteps>,
       HostNBodyLike<kSteps>},
  };
  return loops;
}

const std::vector<Loop>& ChangingLoops() {
  static const std::vector<Loop> loops = {
      {"an extra operation at one step",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         for (int j = 0; j < kSteps; ++j)
           acc = j == kChangeAt ? acc + a.x * S(j) + 1.0 : acc + a.x * S(j);
         return {Values(acc)};
       },
       [](const HostInputs& h, int i) -> HostOutputs { return {HostAddMul(h, i)[0] + 1}; }},
      {"another operation from the change on",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         for (int j = 0; j < kSteps; ++j) acc = j < kChangeAt ? acc + a.x * S(j) : acc - a.x * S(j);
         return {Values(acc)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j) acc += (j < kChangeAt ? 1.0 : -1.0) * h.x[i] * S(j);
         return {acc};
       }},
      {"a cast to another type from the change on",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         for (int j = 0; j < kSteps; ++j)
           acc = acc + (a.x * (3 * S(j))).as(j < kChangeAt ? s32 : b8);
         return {Values(acc)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j) {
           const double v = h.x[i] * (3 * S(j));
           acc += j < kChangeAt ? std::trunc(v) : v != 0;
         }
         return {acc};
       }},
      {"an operand of one element instead of kN at one step",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         for (int j = 0; j < kSteps; ++j)
           acc = acc + (j == kChangeAt ? a.x(af::seq(3, 3)) : a.x) * S(j);
         return {Values(acc)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j) acc += h.x[j == kChangeAt ? 3 : i] * S(j);
         return {acc};
       }},
      {"another operand array from the change on",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         for (int j = 0; j < kSteps; ++j) acc = acc + (j < kChangeAt ? a.x : a.z) * S(j);
         return {Values(acc)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j) acc += (j < kChangeAt ? h.x[i] : h.z[i]) * S(j);
         return {acc};
       }},
      {"views of another array from the change on",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         for (int j = 0; j < kSteps; ++j) {
           const int k = j % kYs;
           acc = acc + a.x * (j < kChangeAt ? a.y : a.z)(af::seq(k, k));
         }
         return {Values(acc)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j)
           acc += h.x[i] * (j < kChangeAt ? h.y[j % kYs] : h.z[j % kYs]);
         return {acc};
       }},
      {"the accumulator read with host() in the middle",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         std::vector<float> middle;
         for (int j = 0; j < kSteps; ++j) {
           acc = acc + a.x * S(j);
           if (j == kChangeAt) middle = Values(acc);
         }
         return {Values(acc), middle};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0, middle = 0;
         for (int j = 0; j < kSteps; ++j) {
           acc += h.x[i] * S(j);
           if (j == kChangeAt) middle = acc;
         }
         return {acc, middle};
       }},
      {"a temporary's scalar() read in the middle and used by the later steps",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         float read = 0;
         for (int j = 0; j < kSteps; ++j) {
           af::array t = a.x * (S(j) + read);
           if (j == kChangeAt) read = t.scalar<float>();
           acc = acc + t;
         }
         return {Values(acc)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0, read = 0;
         for (int j = 0; j < kSteps; ++j) {
           acc += h.x[i] * (S(j) + read);
           if (j == kChangeAt) read = h.x[0] * S(j);
         }
         return {acc};
       }},
      {"an unrelated operation in every step",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN), last;
         for (int j = 0; j < kSteps; ++j) {
           last = a.z * S(j) - 1.0;
           acc = acc + a.x * S(j);
         }
         return {Values(acc), Values(last)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         return {HostAddMul(h, i)[0], h.z[i] * S(kSteps - 1) - 1};
       }},
      {"a value kept at the change and added much later",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN), kept;
         for (int j = 0; j < kSteps; ++j) {
           acc = acc + a.x * S(j);
           if (j == kChangeAt) kept = acc;
           if (j == 2 * kChangeAt) acc = acc + kept;
         }
         return {Values(acc), Values(kept)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0, kept = 0;
         for (int j = 0; j < kSteps; ++j) {
           acc += h.x[i] * S(j);
           if (j == kChangeAt) kept = acc;
           if (j == 2 * kChangeAt) acc += kept;
         }
         return {acc, kept};
       }},
      {"the value of two steps before read in every step",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN), before = acc;
         for (int j = 0; j < kSteps; ++j) {
           af::array next = acc + a.x * S(j) - before * 0.001;
           before = acc;
           acc = next;
         }
         return {Values(acc), Values(before)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0, before = 0;
         for (int j = 0; j < kSteps; ++j) {
           const double next = acc + h.x[i] * S(j) - before * 0.001;
           before = acc;
           acc = next;
         }
         return {acc, before};
       }},
      {"two structures in turn",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         for (int j = 0; j < kSteps; ++j) acc = j % 2 ? acc * 0.5 - a.z : acc + a.x * S(j);
         return {Values(acc)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j) acc = j % 2 ? acc * 0.5 - h.z[i] : acc + h.x[i] * S(j);
         return {acc};
       }},
      {"a view kept from one step and added in a later one",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN), kept;
         for (int j = 0; j < kSteps; ++j) {
           af::array yj = a.y(af::seq(j % kYs, j % kYs));
           acc = acc + a.x * yj;
           if (j == kChangeAt) kept = yj;
           if (j == 2 * kChangeAt) acc = acc + kept;
         }
         return {Values(acc), Values(af::constant(0, kN) + kept)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j) acc += h.x[i] * h.y[j % kYs];
         return {acc + h.y[kChangeAt % kYs], h.y[kChangeAt % kYs]};
       }},
      {"a view and a constant read with host() before their step uses them",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         std::vector<float> read;
         for (int j = 0; j < kSteps; ++j) {
           af::array yj = a.y(af::seq(j % kYs, j % kYs));
           af::array c = af::constant(S(j), 1);
           if (j == kChangeAt) read.assign(kN, Values(yj)[0] + Values(c)[0]);
           acc = acc + a.x * yj - c;
         }
         return {Values(acc), read};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j) acc += h.x[i] * h.y[j % kYs] - S(j);
         return {acc, h.y[kChangeAt % kYs] + S(kChangeAt)};
       }},
      {"an extra view and constant made and dropped at one step",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN);
         for (int j = 0; j < kSteps; ++j) {
           if (j == kChangeAt) {
             af::array unused = a.y(af::seq(0, 0)) + af::constant(9, 1);
           }
           af::array yj = a.y(af::seq(j % kYs, j % kYs));
           acc = acc + a.x * yj - af::constant(S(j), 1);
         }
         return {Values(acc)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j) acc += h.x[i] * h.y[j % kYs] - S(j);
         return {acc};
       }},
      {"the gfor variable as an index and in a comparison from the change on",
       [](const Arrays& a) {
         return GforSums([&a](const af::seq& i, int j, af::array& acc) {
           af::array self = (i == af::constant(j % kN, 1, f32)).as(f32);
           acc = j < kChangeAt ? acc + self : acc + self * a.x(af::array(i));
         });
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0;
         for (int j = 0; j < kSteps; ++j)
           if (j % kN == i) acc += j < kChangeAt ? 1.0 : h.x[i];
         return {acc};
       }},
      {"two accumulators, one of them another operation from the change on",
       NBodyLike<false, kChangeAt>, HostNBodyLike<kChangeAt>},
      {"two accumulators in a gfor loop, one of them another operation from the change on",
       NBodyLike<true, kChangeAt>, HostNBodyLike<kChangeAt>},
  };
  return loops;
}

// Steps that read the value of `back` steps before, kept in arrays
// that the loop moves one step back each time.
template <int back>
DeviceOutputs StepsBack(const Arrays& a) {
  std::vector<af::array> kept(back - 1, af::constant(0, kN));  // kept[d]: d + 2 steps before next
  af::array acc = af::constant(0, kN);
  for (int j = 0; j < kSteps; ++j) {
    const int k = j % kYs;
    af::array next =
        acc * 0.5 + kept[back - 2] * a.y(af::seq(k, k)) + a.x * S(j) - af::constant(S(j + 1), 1);
    for (int d = back - 2; d > 0; --d) kept[d] = kept[d - 1];
    kept[0] = acc;
    acc = next;
  }
  return {Values(acc), Values(kept[back - 2])};
}

template <int back>
HostOutputs StepsBackOnHost(const HostInputs& h, int i) {
  std::vector<double> kept(back - 1, 0.0);
  double acc = 0;
  for (int j = 0; j < kSteps; ++j) {
    const double next = acc * 0.5 + kept[back - 2] * h.y[j % kYs] + h.x[i] * S(j) - S(j + 1);
    for (int d = back - 2; d > 0; --d) kept[d] = kept[d - 1];
    kept[0] = acc;
    acc = next;
  }
  return {acc, kept[back - 2]};
}

const std::vector<Loop>& StepsBackLoops() {
  static const std::vector<Loop> loops = {
      {"a value of two steps before, a moving view and a constant", StepsBack<2>,
       StepsBackOnHost<2>},
      {"a value of three steps before, a moving view and a constant", StepsBack<3>,
       StepsBackOnHost<3>},
      {"the values of one and of two steps before, two accumulators",
       [](const Arrays& a) -> DeviceOutputs {
         af::array u = af::constant(0, kN), v = af::constant(1, kN), before = u;
         for (int j = 0; j < kSteps; ++j) {
           af::array nextU = u * 0.25 + before * 0.5 + a.x * S(j);
           af::array nextV = v * 0.5 - u * 0.25 + a.z;
           before = u;
           u = nextU;
           v = nextV;
         }
         return {Values(u), Values(v), Values(before)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double u = 0, v = 1, before = 0;
         for (int j = 0; j < kSteps; ++j) {
           const double nextU = u * 0.25 + before * 0.5 + h.x[i] * S(j);
           const double nextV = v * 0.5 - u * 0.25 + h.z[i];
           before = u;
           u = nextU;
           v = nextV;
         }
         return {u, v, before};
       }},
      {"a value of two steps before, read with host() in the middle",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN), before = acc;
         std::vector<float> middle;
         for (int j = 0; j < kSteps; ++j) {
           af::array next = acc * 0.5 - before * 0.25 + a.x * S(j);
           before = acc;
           acc = next;
           if (j == kChangeAt) middle = Values(before);
         }
         return {Values(acc), middle};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0, before = 0, middle = 0;
         for (int j = 0; j < kSteps; ++j) {
           const double next = acc * 0.5 - before * 0.25 + h.x[i] * S(j);
           before = acc;
           acc = next;
           if (j == kChangeAt) middle = before;
         }
         return {acc, middle};
       }},
  };
  return loops;
}

// Loops that take turns on one thread, kRun steps each: each replays with
// its own trace, so most of their steps are replayed.
constexpr int kRun = 250;
bool InRun(int j, int loop, int loops) { return (j / kRun) % loops == loop; }

// acc = acc + x * s and other = other / 2 + z in turn for `steps` steps,
// acc read with host() in other's run at readAt, other in acc's run at
// readAt + kRun (none when readAt < 0); both read at the end, also in one
// operation on the two.
template <int steps, int readAt>
DeviceOutputs TwoInTurn(const Arrays& a) {
  af::array acc = af::constant(0, kN), other = af::constant(0, kN);
  DeviceOutputs read;
  for (int j = 0; j < steps; ++j) {
    if (InRun(j, 0, 2))
      acc = acc + a.x * S(j);
    else
      other = other * 0.5 + a.z;
    if (readAt >= 0 && (j == readAt || j == readAt + kRun))
      read.push_back(Values(j == readAt ? acc : other));
  }
  DeviceOutputs out = {Values(acc + other), Values(other)};
  out.insert(out.end(), read.begin(), read.end());
  return out;
}

template <int steps, int readAt>
HostOutputs TwoInTurnOnHost(const HostInputs& h, int i) {
  double acc = 0, other = 0;
  HostOutputs read;
  for (int j = 0; j < steps; ++j) {
    if (InRun(j, 0, 2))
      acc += h.x[i] * S(j);
    else
      other = other * 0.5 + h.z[i];
    if (readAt >= 0 && (j == readAt || j == readAt + kRun))
      read.push_back(j == readAt ? acc : other);
  }
  HostOutputs out = {acc + other, other};
  out.insert(out.end(), read.begin(), read.end());
  return out;
}

const std::vector<Loop>& InterleavedLoops() {
  static const std::vector<Loop> loops = {
      {"two loops of different structures in turn", TwoInTurn<kSteps, -1>,
       TwoInTurnOnHost<kSteps, -1>},
      {"three loops of different structures in turn, views and constants among them",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN), other = af::constant(0, kN),
                   third = af::constant(1, kN);
         for (int j = 0; j < kSteps; ++j)
           if (InRun(j, 0, 3))
             acc = acc + a.x * S(j);
           else if (InRun(j, 1, 3))
             other = other * 0.5 + a.z * a.y(af::seq(j % kYs, j % kYs));
           else
             third = third - (a.x > S(j)).as(f32) * af::constant(S(j), 1);
         return {Values(acc), Values(other), Values(third)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0, other = 0, third = 1;
         for (int j = 0; j < kSteps; ++j)
           if (InRun(j, 0, 3))
             acc += h.x[i] * S(j);
           else if (InRun(j, 1, 3))
             other = other * 0.5 + h.z[i] * h.y[j % kYs];
           else
             third -= h.x[i] > S(j) ? S(j) : 0;
         return {acc, other, third};
       }},
      {"one structure on two arrays in turn",
       [](const Arrays& a) -> DeviceOutputs {
         af::array acc = af::constant(0, kN), other = af::constant(0, kN);
         for (int j = 0; j < kSteps; ++j)
           if (InRun(j, 0, 2))
             acc = acc + a.x * S(j);
           else
             other = other + a.z * S(j);
         return {Values(acc), Values(other)};
       },
       [](const HostInputs& h, int i) -> HostOutputs {
         double acc = 0, other = 0;
         for (int j = 0; j < kSteps; ++j)
           (InRun(j, 0, 2) ? acc : other) += (InRun(j, 0, 2) ? h.x[i] : h.z[i]) * S(j);
         return {acc, other};
       }},
      {"two loops in turn, the last run ended in the middle", TwoInTurn<kSteps - kRun / 2, -1>,
       TwoInTurnOnHost<kSteps - kRun / 2, -1>},
      {"two loops in turn, each read with host() in the other's run",
       TwoInTurn<kSteps, 3 * kRun + 10>, TwoInTurnOnHost<kSteps, 3 * kRun + 10>},
  };
  return loops;
}

// Each output of the device against the host's, within 1e-4 of the
// output's largest value (at least 1); "" if all match. Single precision
// over these loops stays within 6e-6 of it; a step lost or counted twice
// moves some of the values by more than 1e-4.
std::string Mismatches(const DeviceOutputs& got, const std::vector<HostOutputs>& want) {
  if (got.size() != want.at(0).size()) return "wrong number of outputs; ";
  std::string faults;
  for (std::size_t o = 0; o < got.size(); ++o) {
    if (got[o].size() != want.size()) return "output " + std::to_string(o) + ": wrong size; ";
    double largest = 1;
    for (const HostOutputs& w : want) largest = std::max(largest, std::fabs(w[o]));
    for (std::size_t i = 0; i < want.size(); ++i)
      if (!(std::fabs(got[o][i] - want[i][o]) <= 1e-4 * largest))
        faults += "output " + std::to_string(o) + "[" + std::to_string(i) +
                  "] = " + std::to_string(got[o][i]) + ", host " + std::to_string(want[i][o]) +
                  "; ";
  }
  return faults;
}

// The loop run on the device and on the host; "" if they agree.
std::string Check(const Loop& loop) {
  const HostInputs h = MakeInputs();
  std::vector<HostOutputs> want;
  for (int i = 0; i < kN; ++i) want.push_back(loop.host(h, i));
  try {
    return Mismatches(loop.device(OnDevice(h)), want);
  } catch (const af::exception& e) {
    return e.what();
  }
}

// Steps the engine replayed while the loop ran.
unsigned long long ReplayedSteps(const Loop& loop, std::string* mismatches) {
  const CountSince replayed(arraylib::internal::ReplayedStepCount);
  *mismatches = Check(loop);
  return replayed();
}

// Each loop matches the host, with at least `least` of its steps replayed.
void ExpectReplayedAndMatching(const std::vector<Loop>& loops, int least) {
  for (const Loop& loop : loops) {
    std::string mismatches;
    EXPECT_GE(ReplayedSteps(loop, &mismatches), static_cast<unsigned long long>(least))
        << loop.name;
    EXPECT_EQ(mismatches, "") << loop.name;
  }
}

// A steady loop is replayed for most of its steps: the results above come
// from the replay, not from nodes built as before.
TEST(ArraylibReplay, SteadyLoopsMatchHost) { ExpectReplayedAndMatching(SteadyLoops(), kSteps / 2); }

// Every changing loop replays some of its steps.
TEST(ArraylibReplay, LoopsThatChangeInTheMiddleMatchHost) {
  for (const Loop& loop : ChangingLoops()) {
    std::string mismatches;
    EXPECT_GT(ReplayedSteps(loop, &mismatches), 0u) << loop.name;
    EXPECT_EQ(mismatches, "") << loop.name;
  }
}

// Loops in turn on one thread keep a trace each: after each loop's first
// run, its later runs are replayed from their first step. (With one trace
// a thread, each run builds its first hundred or so steps anew: 1208-1404
// of the 2000 steps were replayed.)
TEST(ArraylibReplay, LoopsInTurnReplayMostOfTheirSteps) {
  ExpectReplayedAndMatching(InterleavedLoops(), kSteps * 4 / 5);
}

// A step that reads values of earlier steps than the one before is
// replayed: each such value has a register of its own in the chunk's kernel.
TEST(ArraylibReplay, StepsReadingValuesOfEarlierStepsReplayMostOfTheirSteps) {
  ExpectReplayedAndMatching(StepsBackLoops(), kSteps / 2);
}

// Runs loops[t] on thread t, all at once; each thread's mismatches.
std::vector<std::string> OnThreads(const std::vector<const Loop*>& loops) {
  std::vector<std::string> faults(loops.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < loops.size(); ++t)
    threads.emplace_back([t, &loops, &faults] { faults[t] = Check(*loops[t]); });
  for (std::thread& thread : threads) thread.join();
  return faults;
}

const Loop& Named(const std::string& name) {
  for (const std::vector<Loop>* loops : {&SteadyLoops(), &ChangingLoops()})
    for (const Loop& loop : *loops)
      if (name == loop.name) return loop;
  throw std::invalid_argument("no loop named " + name);
}

TEST(ArraylibReplay, LoopsOnFourThreadsAtOnceMatchHost) {
  // Started here, not on a thread that ends (see threads_test.cpp).
  Values(af::constant(0, 1));
  const Loop& gforBodies = Named("two accumulators sharing subexpressions, in a gfor loop");
  const Loop& readInTheMiddle = Named("the accumulator read with host() in the middle");
  const std::vector<std::vector<const Loop*>> runs = {
      {&gforBodies, &gforBodies, &gforBodies, &gforBodies},
      {&readInTheMiddle, &readInTheMiddle, &readInTheMiddle, &readInTheMiddle},
      {&Named("acc = acc + x * s"), &Named("a comparison and a cast"),
       &Named("another operand array from the change on"), &gforBodies},
  };
  for (const std::vector<const Loop*>& run : runs) {
    std::vector<std::string> faults = OnThreads(run);
    for (int t = 0; t < kThreads; ++t)
      EXPECT_EQ(faults[t], "") << "thread " << t << ": " << run[t]->name;
  }
}

// A replayed view, constant and sum read by another thread in the middle
// of the loop (the loop's thread waits), and the loop going on after it.
TEST(ArraylibReplay, ReplayedValuesReadOnAnotherThreadKeepTheirValues) {
  const HostInputs h = MakeInputs();
  const Arrays a = OnDevice(h);
  af::array acc = af::constant(0, kN);
  std::vector<float> middle;
  const CountSince replayed(arraylib::internal::ReplayedStepCount);
  for (int j = 0; j < kSteps; ++j) {
    af::array yj = a.y(af::seq(j % kYs, j % kYs));
    af::array c = af::constant(S(j), 1);
    af::array next = acc + a.x * yj - c;
    if (j == kChangeAt) std::thread([&] { middle = Values(next + yj * 10 + c * 100); }).join();
    acc = next;
  }
  EXPECT_GE(replayed(), static_cast<unsigned long long>(kSteps / 2));
  std::vector<HostOutputs> want;
  for (int i = 0; i < kN; ++i) {
    double sum = 0, atChange = 0;
    for (int j = 0; j < kSteps; ++j) {
      sum += h.x[i] * h.y[j % kYs] - S(j);
      if (j == kChangeAt) atChange = sum + h.y[kChangeAt % kYs] * 10 + S(kChangeAt) * 100;
    }
    want.push_back({sum, atChange});
  }
  EXPECT_EQ(Mismatches({Values(acc), middle}, want), "");
}

// acc = acc + x * scale(j) + y(offset(j)): one structure, whose scale and
// view offset are the same in every step (of the loop, or of a launch's
// steps) or vary.
struct Leaves {
  const char* name;
  double (*scale)(int j);
  int (*offset)(int j);
};

const std::vector<Leaves>& LeafCases() {
  static const std::vector<Leaves> cases = {
      {"scale and offset the same in every step", [](int) { return 2.0; }, [](int) { return 3; }},
      {"the scale varies", S, [](int) { return 3; }},
      {"another scale, the same in every step", [](int) { return -1.5; }, [](int) { return 3; }},
      {"the offset varies", [](int) { return 2.0; }, [](int j) { return j % kYs; }},
      {"another offset, the same in every step", [](int) { return 2.0; }, [](int) { return 5; }},
      {"both vary", S, [](int j) { return j % kYs; }},
      {"the scale the same up to step 1000 and another after",
       [](int j) { return j < 1000 ? 2.0 : 0.75; }, [](int) { return 3; }},
      {"the scale the same up to step 1000 and varying after",
       [](int j) { return j < 1000 ? 2.0 : S(j); }, [](int) { return 3; }},
      {"the offset varying up to step 1000 and the same after", [](int) { return 2.0; },
       [](int j) { return j < 1000 ? j % kYs : 1; }},
      {"another scale, the same in every step, the offset varying", [](int) { return -1.5; },
       [](int j) { return j % kYs; }},
      {"the scale the same up to step 1000 and another after, the offset varying",
       [](int j) { return j < 1000 ? 2.0 : 0.75; }, [](int j) { return j % kYs; }},
      {"the scale the same up to step 1000 and varying after, the offset varying",
       [](int j) { return j < 1000 ? 2.0 : S(j); }, [](int j) { return j % kYs; }},
  };
  return cases;
}

std::string CheckLeaves(const Leaves& c) {
  const HostInputs h = MakeInputs();
  const Arrays a = OnDevice(h);
  af::array acc = af::constant(0, kN);
  for (int j = 0; j < kSteps; ++j) {
    const int at = c.offset(j);
    acc = acc + a.x * c.scale(j) + a.y(af::seq(at, at));
  }
  std::vector<HostOutputs> want;
  for (int i = 0; i < kN; ++i) {
    double sum = 0;
    for (int j = 0; j < kSteps; ++j) sum += h.x[i] * c.scale(j) + h.y[c.offset(j)];
    want.push_back({sum});
  }
  return Mismatches({Values(acc)}, want);
}

// Run one after another in one process, forwards and backwards: a kernel
// of one of them reused for another gives the other's numbers wrong.
TEST(ArraylibReplay, InvariantAndVaryingLeavesOfOneStructureKeepTheirKernels) {
  const std::vector<Leaves>& cases = LeafCases();
  for (const Leaves& c : cases) EXPECT_EQ(CheckLeaves(c), "") << c.name;
  for (auto c = cases.rbegin(); c != cases.rend(); ++c)
    EXPECT_EQ(CheckLeaves(*c), "") << c->name << ", backwards";
}

}  // namespace
