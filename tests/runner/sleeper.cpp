// A stand-in benchmark for the schedule tests: sleeps ms milliseconds plus a
// random share of jitter milliseconds and reports the time it slept as
// "$Time <seconds>", as the suite's programs report theirs.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

int main(int argc, char** argv) {
  double ms = argc > 1 ? std::atof(argv[1]) : 10;
  double jitter = argc > 2 ? std::atof(argv[2]) : 0;
  std::mt19937_64 generator(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  double wanted = ms + jitter * std::uniform_real_distribution<double>(0, 1)(generator);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wanted));
  std::printf("$Time %g\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}
