// The main of every test program. Each test case keeps its compiled kernels
// (PoCL's 64-bit and 32-bit caches, the array library's) in directories of
// its own, which its child processes inherit: PoCL's cache breaks when
// processes build the same program into one directory at once, and CTest
// runs the test cases as parallel processes. Where CTest runs one case (the
// filter names it), the directory lasts, under OCLBENCH_TEST_CACHE_DIR, so
// that the case's later runs, in this build or in a sanitizer build of the
// same sources, find its kernels compiled; any other run gets a temporary
// directory, removed at its end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "scratch_dir.hpp"

namespace {

struct CacheVariable {
  const char* name;
  const char* directory;
};

const CacheVariable kCacheVariables[] = {{"POCL_CACHE_DIR", "pocl"},
                                         {"OCLBENCH_I386_POCL_CACHE_DIR", "pocl-i386"},
                                         {"AF_JIT_KERNEL_CACHE_DIRECTORY", "arraylib"}};

// The one test case the filter names, with '-' for '/', or empty.
std::string SingleCase(std::string filter) {
  if (filter.empty() || filter.find_first_of("*?:-") != std::string::npos) return "";
  for (char& c : filter)
    if (c == '/') c = '-';
  return filter;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string testCase = SingleCase(::testing::GTEST_FLAG(filter));
  std::unique_ptr<ScratchDir> temporary;
  std::filesystem::path caches;
  if (testCase.empty()) {
    temporary = std::make_unique<ScratchDir>();
    caches = temporary->path();
  } else {
    caches = std::filesystem::path(OCLBENCH_TEST_CACHE_DIR) /
             std::filesystem::path(argv[0]).filename() / testCase;
  }
  for (const CacheVariable& cache : kCacheVariables) {
    std::filesystem::create_directories(caches / cache.directory);
    setenv(cache.name, (caches / cache.directory).c_str(), 1);
  }
  return RUN_ALL_TESTS();
}
