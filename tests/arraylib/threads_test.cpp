// The library used from several threads at once: each thread runs the same
// small gfor body on its own arrays, and every result matches the host.
#include <gtest/gtest.h>

#include <arrayfire.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_values.hpp"

namespace {

constexpr int kThreads = 4;
constexpr int kRepetitions = 2;

struct Inputs {
  int n;
  std::vector<float> a, x;
};

Inputs MakeInputs(int n, int seed) {
  Inputs in{n, std::vector<float>(n * n), std::vector<float>(n)};
  for (int k = 0; k < n * n; ++k) in.a[k] = static_cast<float>((k * 37 + seed) % 19) * 0.25f - 2;
  for (int k = 0; k < n; ++k) in.x[k] = static_cast<float>((k * 11 + seed) % 7) * 0.5f - 1;
  return in;
}

// y(i) = sum_k A(k, i) x(k) + 1, then z = 2 y - x (element-wise), row 0 of A
// gets 1 added through an index.
struct Outputs {
  std::vector<float> y, z, row;
};

Outputs Host(const Inputs& in) {
  Outputs out;
  for (int i = 0; i < in.n; ++i) {
    double s = 0;
    for (int k = 0; k < in.n; ++k) s += in.a[k + i * in.n] * in.x[k];
    out.y.push_back(static_cast<float>(s + 1));
    out.z.push_back(2 * out.y.back() - in.x[i]);
    out.row.push_back(in.a[i * in.n] + 1);
  }
  return out;
}

Outputs Device(const Inputs& in) {
  af::array A(in.n, in.n, in.a.data()), X(in.n, 1, in.x.data());
  af::array y = af::constant(0, in.n);
  gfor(af::seq i, in.n) { y(i) = af::sum(A(af::span, i) * X, -1) + 1; }
  af::array z = 2 * y - X;
  A(0, af::span) += 1.0f;
  return {Values(y), Values(z), Values(A(0, af::span))};
}

std::string Compare(const Outputs& expected, const Outputs& got) {
  std::string faults;
  auto check = [&](const char* name, const std::vector<float>& e, const std::vector<float>& g) {
    if (e.size() != g.size()) return void(faults += std::string(name) + ": wrong size; ");
    for (size_t k = 0; k < e.size(); ++k)
      if (!Near(e[k], g[k], 1e-4))
        faults += std::string(name) + "[" + std::to_string(k) + "] = " + std::to_string(g[k]) +
                  " not " + std::to_string(e[k]) + "; ";
  };
  check("y", expected.y, got.y);
  check("z", expected.z, got.z);
  check("row", expected.row, got.row);
  return faults;
}

TEST(ArraylibThreads, SameGforBodyOnFourThreadsMatchesHost) {
  // PoCL started from a thread that then ends trips AddressSanitizer's
  // teardown of that thread (it fails to unmap the thread's signal stack):
  // the library starts here.
  Values(af::constant(0, 1));
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &faults] {
      try {
        for (int r = 0; r < kRepetitions; ++r) {
          Inputs in = MakeInputs(16 + t, t * 5 + r);
          faults[t] += Compare(Host(in), Device(in));
        }
      } catch (const af::exception& e) {
        faults[t] += e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
}

// Loops that threads run at once on one device: a replayed accumulator,
// and writes through a moving view (which wait in the one list for all
// threads); on host values, x is the thread's number + 1 everywhere.
struct ThreadLoop {
  const char* name;
  int steps, readEvery;
  std::function<void(af::array& acc, const af::array& x, int j)> step;
  std::function<void(std::vector<float>& acc, float x, int j)> host;
};
constexpr int kLoopLength = 32;
const ThreadLoop kThreadLoops[] = {
    {"replayed accumulator", 2500, 700,
     [](af::array& acc, const af::array& x, int j) { acc = acc + x * static_cast<float>(j % 4); },
     [](std::vector<float>& acc, float x, int j) {
       for (float& v : acc) v += x * static_cast<float>(j % 4);
     }},
    {"writes through a moving view", 600, 150,
     [](af::array& acc, const af::array& x, int j) {
       acc(af::seq(j % 8, j % 8 + 23)) += x(af::seq(0, 23)) * static_cast<float>(j % 4);
     },
     [](std::vector<float>& acc, float x, int j) {
       for (int k = j % 8; k <= j % 8 + 23; ++k) acc[k] += x * static_cast<float>(j % 4);
     }},
};

// Threads running such loops on one device wait for it at once (af::sync,
// reads in the middle of the loop, at its end) while the others still
// submit: each sees its own values (whole numbers, exact in float).
TEST(ArraylibThreads, ThreadsWaitingOnOneDeviceSeeTheirOwnValues) {
  Values(af::constant(0, 1));  // started here, as above
  constexpr int kWaiting = 8;
  for (const ThreadLoop& loop : kThreadLoops) {
    std::vector<std::string> faults(kWaiting);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWaiting; ++t) {
      threads.emplace_back([t, &faults, &loop] {
        try {
          const auto value = static_cast<float>(t + 1);
          af::array x = af::constant(value, kLoopLength);
          af::array acc = af::constant(0, kLoopLength);
          std::vector<float> expected(kLoopLength, 0.0f);
          for (int j = 1; j <= loop.steps; ++j) {
            loop.step(acc, x, j);
            loop.host(expected, value, j);
            if (j % loop.readEvery != 0 && j != loop.steps) continue;
            if (t % 2) af::sync();
            if (Values(acc) != expected)
              faults[t] += "step " + std::to_string(j) + ": " + std::to_string(Values(acc)[0]) +
                           " not " + std::to_string(expected[0]) + "; ";
          }
        } catch (const af::exception& e) {
          faults[t] += e.what();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kWaiting; ++t) EXPECT_EQ(faults[t], "") << loop.name << ", thread " << t;
  }
}

// Arrays handed from thread to thread: what one thread wrote (sums through
// an index wait to be batched) is what the next one reads.
TEST(ArraylibThreads, ArraysHandedBetweenThreadsKeepTheirValues) {
  Inputs in = MakeInputs(12, 3);
  Outputs expected = Host(in);
  af::array A(in.n, in.n, in.a.data()), X(in.n, 1, in.x.data());
  af::array y = af::constant(0, in.n), z;
  std::thread writer([&] {
    gfor(af::seq i, in.n) { y(i) = af::sum(A(af::span, i) * X, -1); }
  });
  writer.join();
  std::thread reader([&] { z = 2 * (y + 1) - X; });
  reader.join();
  std::string faults = Compare({expected.y, expected.z, {}}, {Values(y + 1), Values(z), {}});
  EXPECT_EQ(faults, "");
}

// A thread's gfor loop and device choice are its own: another thread that
// runs a whole gfor loop meanwhile leaves this one's running.
TEST(ArraylibThreads, GforAndDeviceStateArePerThread) {
  af::setDevice(0);
  af::array y = af::constant(0, 3), w = af::constant(0, 2);
  int passes = 0, otherPasses = 0, otherDevice = -1;
  bool otherStartedInGfor = true;
  gfor(af::seq i, 3) {
    ++passes;
    std::thread other([&] {
      otherStartedInGfor = af::gforGet();
      otherDevice = af::getDevice();
      gfor(af::seq j, 2) {
        ++otherPasses;
        w(j) = j + 10.0;
      }
    });
    other.join();
    EXPECT_TRUE(af::gforGet());
    y(i) = i * 2.0;
  }
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(otherPasses, 1);
  EXPECT_FALSE(otherStartedInGfor);
  EXPECT_EQ(otherDevice, 0);
  EXPECT_EQ(Values(y), (std::vector<float>{0, 2, 4}));
  EXPECT_EQ(Values(w), (std::vector<float>{10, 11}));
}

}  // namespace
