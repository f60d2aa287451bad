// Runs one of the library's failure paths (named by the first argument)
// under the fault-injection library and prints what followed:
//   read   a host copy whose read fails: the heap bytes it still holds
//   queue  the first use when creating the queue fails, then a retry
//   launch a replayed loop whose device work fails: the error at the next
//          wait, once, then a computation that works
//   exit   a replayed loop whose work is still in flight when main returns
#include <arrayfire.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The first read succeeds (so that everything it sets up exists), the
// second is the one the fault hits.
int FailedRead() {
  const dim_t n = 1 << 22;  // 16 MB of floats
  af::array a = af::constant(1, n);
  af::freeHost(a.host<float>());
  // Read after host() throws, which the analyzer does not follow.
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
  std::size_t before = HeapInUse();
  try {
    float* lost = a.host<float>();
    af::freeHost(lost);
    std::printf("no failure\n");
    return 1;
  } catch (const af::exception& e) {
    std::printf("%s\n", e.what());
  }
  std::size_t after = HeapInUse();
  std::printf("block %zu bytes, still held %lld bytes\n", static_cast<std::size_t>(n) * 4,
              static_cast<long long>(after) - static_cast<long long>(before));
  return 0;
}

int FailedQueue() {
  for (int attempt = 1; attempt <= 2; ++attempt) {
    try {
      float* v = (af::constant(2, 3) * 3).host<float>();
      std::printf("attempt %d: %g %g %g\n", attempt, static_cast<double>(v[0]),
                  static_cast<double>(v[1]), static_cast<double>(v[2]));
      af::freeHost(v);
    } catch (const af::exception& e) {
      std::printf("attempt %d: %s\n", attempt, e.what());
    }
  }
  return 0;
}

// Several chunks of replayed steps, on the submission thread.
af::array ReplayedLoop() {
  af::array x = af::constant(1, 64);
  af::array acc = af::constant(0, 64);
  for (int j = 0; j < 3000; ++j) acc = acc + x * static_cast<float>(j % 3);
  return acc;
}

// Prints what a wait threw, or that it threw nothing.
void Wait(const char* what) {
  try {
    af::sync();
    std::printf("%s: no error\n", what);
  } catch (const af::exception& e) {
    std::printf("%s: %s\n", what, e.what());
  }
}

int FailedLaunch() {
  try {
    af::array acc = ReplayedLoop();
    Wait("first wait");
  } catch (const af::exception& e) {
    std::printf("first wait: %s\n", e.what());  // a wait inside the loop (a kernel's first store)
  }
  Wait("second wait");
  float* v = (af::constant(2, 3) * 3).host<float>();
  std::printf("after: %g %g %g\n", static_cast<double>(v[0]), static_cast<double>(v[1]),
              static_cast<double>(v[2]));
  af::freeHost(v);
  return 0;
}

int WorkInFlightAtExit() {
  static af::array acc = ReplayedLoop();  // outlives main, as a global array would
  acc = acc * 2;
  acc.eval();
  std::printf("issued\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && !std::strcmp(argv[1], "read")) return FailedRead();
  if (argc == 2 && !std::strcmp(argv[1], "queue")) return FailedQueue();
  if (argc == 2 && !std::strcmp(argv[1], "launch")) return FailedLaunch();
  if (argc == 2 && !std::strcmp(argv[1], "exit")) return WorkInFlightAtExit();
  std::fprintf(stderr, "usage: %s read|queue|launch|exit\n", argv[0]);
  return 2;
}
