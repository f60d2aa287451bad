// Runs oclKNearest's computation and keeps what it read back, so that the
// tests can check the distance matrix itself:
//   knearest_probe <n> <k> <file>
// prints what oclKNearest -n <n> -k <k> prints, then writes the 3n x n matrix
// to <file> as raw floats, row after row.
#include <cstdio>
#include <cstdlib>

#include "KNearestInputs.hpp"
#include "KNearestRun.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    printf("usage: knearest_probe <n> <k> <file>\n");
    return 2;
  }
  unsigned n = static_cast<unsigned>(strtoul(argv[1], nullptr, 10));
  unsigned k = static_cast<unsigned>(strtoul(argv[2], nullptr, 10));
  KNearestArrays arrays = CreateKNearestArrays(n, k);
  RunKNearest(n, k, arrays);

  FILE* file = fopen(argv[3], "wb");
  size_t count = static_cast<size_t>(kTestsPerTraining) * n * n;
  if (file == nullptr || fwrite(arrays.distMatrix, sizeof(float), count, file) != count) {
    printf("cannot write %s\n", argv[3]);
    return 2;
  }
  fclose(file);
  return 0;
}
