// Runs one of the library's failure paths (named by the first argument)
// under the fault-injection library and prints what followed:
//   read   a host copy whose read fails: the heap bytes it still holds
//   queue  the first use when creating the queue fails, then a retry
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && !std::strcmp(argv[1], "read")) return FailedRead();
  if (argc == 2 && !std::strcmp(argv[1], "queue")) return FailedQueue();
  std::fprintf(stderr, "usage: %s read|queue\n", argv[0]);
  return 2;
}
