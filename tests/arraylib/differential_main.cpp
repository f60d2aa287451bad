// Runs differential programs of consecutive seeds on arraylib and on the
// host: `arraylib_differential [--seeds N] [--first-seed S] [--code]`.
// Prints each mismatch with its seed and program (--code: every program),
// then a summary; exit status 1 when any program's values differ, 2 on a
// command line it does not take.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "differential.hpp"

namespace {

constexpr const char* kUsage =
    "usage: arraylib_differential [--seeds N] [--first-seed S] [--code]\n";

// A whole decimal number, or false: a long run must not quietly run the
// default seeds because of a typing error.
bool ParseCount(const char* text, unsigned long long& value) {
  if (!text || !*text || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0';
}

struct Options {
  unsigned long long seeds = 20, first = 1;
  bool code = false;
};

// Exits with status 2 and the usage on a command line it does not take.
Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const bool seeds = std::strcmp(argv[i], "--seeds") == 0;
    const bool first = std::strcmp(argv[i], "--first-seed") == 0;
    if (std::strcmp(argv[i], "--code") == 0) {
      o.code = true;
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if ((seeds || first) && i + 1 < argc &&
               ParseCount(argv[i + 1], seeds ? o.seeds : o.first)) {
      ++i;
    } else {
      std::fprintf(stderr, "arraylib_differential: bad argument '%s'\n%s", argv[i], kUsage);
      std::exit(2);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a long run shows its mismatches as they come
  const Options options = Parse(argc, argv);
  const unsigned long long seeds = options.seeds, first = options.first;
  const bool code = options.code;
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
