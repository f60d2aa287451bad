// The main of every test program. Its kernels (PoCL's 64-bit and 32-bit
// caches, the array library's) go to directories that its child processes
// inherit. Where CTest runs one case (the filter names it), they last, under
// OCLBENCH_TEST_CACHE_DIR, so that later runs, in this build or in a
// sanitizer build of the same sources, find them compiled: PoCL's caches are
// the test program's, shared by its cases, which CTest runs one at a time
// (PoCL's cache breaks when processes build the same program into one
// directory at once); the array library's is the case's own, since tests
// count the kernels it compiles. Any other run gets a temporary directory,
// removed at its end.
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
  bool perCase;
};

const CacheVariable kCacheVariables[] = {{"POCL_CACHE_DIR", "pocl", false},
                                         {"OCLBENCH_I386_POCL_CACHE_DIR", "pocl-i386", false},
                                         {"AF_JIT_KERNEL_CACHE_DIRECTORY", "arraylib", true}};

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
  std::filesystem::path program, caseCaches;
  if (testCase.empty()) {
    temporary = std::make_unique<ScratchDir>();
    program = caseCaches = temporary->path();
  } else {
    program =
        std::filesystem::path(OCLBENCH_TEST_CACHE_DIR) / std::filesystem::path(argv[0]).filename();
    caseCaches = program / testCase;
  }
  for (const CacheVariable& cache : kCacheVariables) {
    std::filesystem::path directory = (cache.perCase ? caseCaches : program) / cache.directory;
    std::filesystem::create_directories(directory);
    setenv(cache.name, directory.c_str(), 1);
  }
  return RUN_ALL_TESTS();
}
