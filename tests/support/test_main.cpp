// The main of every test program. Each test process keeps its compiled
// kernels (PoCL's 64-bit and 32-bit caches, the array library's) in
// directories of its own, removed at its end: PoCL's cache breaks when
// processes build the same program into one directory at once, and CTest
// runs the test cases as parallel processes. Child processes inherit them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "scratch_dir.hpp"

namespace {

struct CacheVariable {
  const char* name;
  const char* directory;
};

const CacheVariable kCacheVariables[] = {{"POCL_CACHE_DIR", "pocl"},
                                         {"OCLBENCH_I386_POCL_CACHE_DIR", "pocl-i386"},
                                         {"AF_JIT_KERNEL_CACHE_DIRECTORY", "arraylib"}};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ScratchDir caches;
  for (const CacheVariable& cache : kCacheVariables) {
    std::filesystem::create_directory(caches.File(cache.directory));
    setenv(cache.name, caches.File(cache.directory).c_str(), 1);
  }
  return RUN_ALL_TESTS();
}
