// gforGemv end to end, its failures, and every kernel kind under Oclgrind's checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "program_run.hpp"

namespace {

// Parses the 16 consecutive lines that start at index first, each expected to read "Y[k] = value"
// with k counting from 0. A wrong prefix is recorded as a failure without stopping the loop, while
// a missing line makes at() throw.
std::vector<double> BlockValues(const std::vector<std::string>& lines, size_t first) {
  std::vector<double> values;
  for (size_t k = 0; k < 16; ++k) {
    const std::string& line = lines.at(first + k);
    std::string prefix = "Y[" + std::to_string(k) + "] = ";
    EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    values.push_back(std::strtod(line.c_str() + prefix.size(), nullptr));
  }
  return values;
}

TEST(ArraylibGemv, PrintsBothBlocksOfEqualSums) {
  ProgramOutcome run =
      RunProgram("gforGemv", ProgramRun{{"ignored"}, PlatformEnv(Platforms::PoclOnly), {}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  std::vector<std::string> lines = Lines(run.result.out);
  ASSERT_EQ(lines.size(), 1u + 4u + 16u + 2u + 16u) << run.result.out;
  EXPECT_EQ(lines[0], "size(A)=[16,16]  (1 mb)");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Benchmarking........");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4].rfind("Average time : ", 0), 0u) << lines[4];
  // The measured time differs from run to run, so only the text around it is compared; " seconds"
  // is 8 characters long.
  EXPECT_EQ(lines[4].substr(lines[4].size() - 8), " seconds");
  EXPECT_EQ(lines[21], "");
  EXPECT_EQ(lines[22], "");
  std::vector<double> gfor = BlockValues(lines, 5), product = BlockValues(lines, 23);
  for (size_t k = 0; k < 16; ++k) {
    EXPECT_NEAR(gfor[k], gfor[0], 1e-5) << k;  // every value is the sum of x
    EXPECT_NEAR(product[k], gfor[k], 1e-4) << k;
  }
  // Two blocks of zeros would pass the comparisons above, so a nonzero sum is required as well.
  EXPECT_NE(gfor[0], 0);
}

TEST(ArraylibGemv, LibraryFailuresEndWithTheMessage) {
  struct Case {
    const char* name;
    Environment env;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no platform", PlatformEnv(Platforms::None),
       "No OpenCL platform found (clGetPlatformIDs: -1001)"},
      {"failed launch",
       Merge(PlatformEnv(Platforms::PoclOnly), FaultEnv(Fault{"clEnqueueNDRangeKernel", 1, -36})),
       "OpenCL call clEnqueueNDRangeKernel failed with status -36"},
      {"failed read",
       Merge(PlatformEnv(Platforms::PoclOnly), FaultEnv(Fault{"clEnqueueReadBuffer", 1, -5})),
       "Device memory exhausted: clEnqueueReadBuffer failed with status -5"},
  };
  for (const Case& c : cases) {
    ProgramOutcome run = RunProgram("gforGemv", ProgramRun{{}, c.env, {}});
    EXPECT_EQ(run.result.exitStatus, 255) << c.name;
    // The program has to end by an ordinary exit; an abort from an uncaught exception would show
    // up here as a signal.
    EXPECT_EQ(run.result.signal, 0) << c.name;
    // The message may follow other text, but the newline pins its end, so an expected status of -5
    // is not satisfied by -54.
    EXPECT_NE(run.result.err.find(c.message + "\n"), std::string::npos)
        << c.name << ": " << run.result.err;
    // No result line may have been printed before the failure.
    EXPECT_EQ(run.result.out.find("Y[0]"), std::string::npos) << c.name;
  }
}

// Under Oclgrind with the lanes its float width gives (one), and with a
// chain's work-item taking 4 elements (ARRAYLIB_STEP_LANES).
TEST(ArraylibKernels, OclgrindFindsNothingAndAgreesWithPocl) {
  ProcessResult pocl =
      RunProcess(ProcessSpec{ARRAYLIB_PROBE, {}, PlatformEnv(Platforms::PoclOnly), ""});
  ASSERT_EQ(pocl.exitStatus, 0) << pocl.err;
  // Guards the comparison below: without it, a probe that printed nothing on both platforms would
  // count as agreement.
  EXPECT_NE(pocl.out.find("gfor accumulate: "), std::string::npos) << pocl.out;
  for (const Environment& lanes : {Environment{}, Environment{{"ARRAYLIB_STEP_LANES", "4"}}}) {
    ProcessResult grind = RunProcess(
        ProcessSpec{ARRAYLIB_PROBE,
                    {},
                    Merge(Merge(PlatformEnv(Platforms::OclgrindOnly), OclgrindChecksEnv()), lanes),
                    ""});
    const std::string label = lanes.empty() ? "own lanes" : "4 lanes";
    ASSERT_EQ(grind.exitStatus, 0) << label << ": " << grind.err;
    // Anything at all on the error stream fails the test, even when the probe exits with 0.
    EXPECT_EQ(grind.err, "") << label;
    EXPECT_EQ(grind.out, pocl.out) << label;
  }
}

// The probe on PoCL with its compiled kernels in cache.
ProcessResult Probe(const ScratchDir& cache, const std::vector<std::string>& args = {}) {
  // The caller owns the directory, so successive runs given the same ScratchDir see each other's
  // compiled kernels.
  Environment env =
      Merge(PlatformEnv(Platforms::PoclOnly), {{"AF_JIT_KERNEL_CACHE_DIRECTORY", cache.path()}});
  return RunProcess(ProcessSpec{ARRAYLIB_PROBE, args, env, ""});
}

// The cache's binaries (.bin files).
std::vector<std::string> Binaries(const ScratchDir& cache) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(cache.path()))
    if (entry.path().extension() == ".bin") files.push_back(entry.path());
  return files;
}

TEST(ArraylibKernels, CompiledKernelsPersistAndDamagedFilesAreRebuilt) {
  ScratchDir cache;
  ProcessResult cold = Probe(cache, {"few"});
  ASSERT_EQ(cold.exitStatus, 0) << cold.err;
  const std::vector<std::string> files = Binaries(cache);
  // With no binaries, the loop below would damage nothing and the last run would prove nothing.
  ASSERT_FALSE(files.empty());
  ProcessResult warm = Probe(cache, {"few"});
  EXPECT_EQ(warm.exitStatus, 0) << warm.err;
  EXPECT_EQ(warm.out, cold.out);
  // The first 40 bytes stay as they were and the rest is replaced, so the damage lies beyond the
  // start of the file.
  for (const std::string& file : files)
    WriteFile(file, ReadFile(file).substr(0, 40) + "not a binary");
  ProcessResult damaged = Probe(cache, {"few"});
  EXPECT_EQ(damaged.exitStatus, 0) << damaged.err;
  EXPECT_EQ(damaged.out, cold.out);
}

// A program's second process starts with the kernels its first one used;
// cache files that no longer hold their kernel are skipped, and a list
// naming files outside the cache is not followed.
TEST(ArraylibKernels, WarmStartLoadsTheKernelsOfTheLastRun) {
  ScratchDir cache;
  // Each call starts a new process on the shared cache and returns its whole output, a count
  // followed by a newline.
  auto warmCount = [&] {
    ProcessResult r = Probe(cache, {"warm"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
  };
  // Baseline: nothing has run with this cache yet, so there is nothing to load.
  EXPECT_EQ(warmCount(), "0\n");
  ProcessResult cold = Probe(cache, {"few"});
  ASSERT_EQ(cold.exitStatus, 0) << cold.err;
  EXPECT_GT(std::stoi(warmCount()), 0);

  std::string list;
  for (const auto& entry : std::filesystem::directory_iterator(cache.path())) {
    const std::string path = entry.path();
    if (entry.path().extension() == ".txt") list = path;
    // Only the binaries are cut. The list stays intact, so the count of 0 expected next comes from
    // the damaged files and not from a lost list.
    if (entry.path().extension() == ".bin") WriteFile(path, ReadFile(path).substr(0, 40) + "cut");
  }
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(warmCount(), "0\n");
  const std::string outside = cache.path() + "/outside/elsewhere.bin";
  std::filesystem::create_directories(cache.path() + "/outside");
  WriteFile(outside, ReadFile(list));
  WriteFile(list, "10 ../outside/elsewhere.bin\n");
  EXPECT_EQ(warmCount(), "0\n");
}

}  // namespace
