// Runs differential programs of consecutive seeds on arraylib and on the
// host: `arraylib_differential [--seeds N] [--first-seed S] [--code]`.
// Prints each mismatch with its seed and program (--code: every program),
// then a summary; exit status 1 when any program's values differ.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "differential.hpp"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a long run shows its mismatches as they come
  unsigned long long seeds = 20, first = 1;
  bool code = false;
  for (int i = 1; i < argc; ++i) code |= std::strcmp(argv[i], "--code") == 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seeds") == 0) seeds = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--first-seed") == 0) first = std::strtoull(argv[i + 1], nullptr, 10);
  }
  unsigned long long mismatches = 0, operations = 0;
  for (unsigned long long seed = first; seed < first + seeds; ++seed) {
    const differential::Program p = differential::Generate(seed);
    operations += p.ops.size();
    const std::string differences = differential::Compare(p);
    if (code) std::printf("%s\n", differential::Code(p).c_str());
    if (differences.empty()) continue;
    ++mismatches;
    std::printf("seed %llu differs:\n%s%s\n", seed, differences.c_str(),
                differential::Code(p).c_str());
  }
  std::printf("programs %llu (seeds %llu to %llu), top-level operations %llu, mismatches %llu\n",
              seeds, first, first + seeds - 1, operations, mismatches);
  return mismatches ? 1 : 0;
}
