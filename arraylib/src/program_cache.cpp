#include "program_cache.hpp"

#include <arraylib/internal/counters.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>

#include "runtime.hpp"

namespace af::detail {

namespace {

std::atomic<unsigned long long> compiles{0};
const char* const kBuildOptions = "-cl-mad-enable";

std::string BuildLog(cl_program program) {
  cl_device_id device = Runtime::Get().Device().device;
  size_t size = 0;
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
  std::string log(size, '\0');
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
  return log.c_str();
}

// Compiled programs persist across processes in a directory of binaries,
// each file holding the source it was built from (checked on load).
std::string CacheDirectory() {
  if (const char* dir = std::getenv("AF_JIT_KERNEL_CACHE_DIRECTORY")) return dir;
  if (const char* dir = std::getenv("XDG_CACHE_HOME")) return std::string(dir) + "/arraylib";
  if (const char* home = std::getenv("HOME")) return std::string(home) + "/.cache/arraylib";
  return "";
}

std::string CacheFile(const std::string& source) {
  std::string dir = CacheDirectory();
  if (dir.empty()) return "";
  const DeviceInfo& device = Runtime::Get().Device();
  std::size_t hash =
      std::hash<std::string>()(source + '\n' + kBuildOptions + '\n' + device.platformName + '\n' +
                               device.deviceName + '\n' + device.versions);
  char name[32];
  std::snprintf(name, sizeof name, "/%016zx.bin", hash);
  return dir + name;
}

cl_program LoadCached(const std::string& file, const std::string& source) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (contents.size() <= source.size() || contents.compare(0, source.size(), source) != 0)
    return nullptr;
  const unsigned char* binary =
      reinterpret_cast<const unsigned char*>(contents.data() + source.size());
  std::size_t size = contents.size() - source.size();
  cl_device_id device = Runtime::Get().Device().device;
  cl_int status = CL_SUCCESS, binaryStatus = CL_SUCCESS;
  cl_program program =
      clCreateProgramWithBinary(Context(), 1, &device, &size, &binary, &binaryStatus, &status);
  if (status != CL_SUCCESS || binaryStatus != CL_SUCCESS) return nullptr;
  if (clBuildProgram(program, 1, &device, kBuildOptions, nullptr, nullptr) != CL_SUCCESS) {
    clReleaseProgram(program);
    return nullptr;
  }
  return program;
}

void StoreCached(const std::string& file, const std::string& source, cl_program program) {
  std::size_t size = 0;
  if (clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr) !=
          CL_SUCCESS ||
      !size)
    return;
  std::string binary(size, '\0');
  unsigned char* data = reinterpret_cast<unsigned char*>(binary.data());
  if (clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof data, &data, nullptr) != CL_SUCCESS)
    return;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  // Written aside and renamed, so that concurrent processes never read half a file.
  std::string temporary = file + "." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary);
    out << source << binary;
    if (!out) return;
  }
  std::filesystem::rename(temporary, file, ignored);
}

cl_program BuildFromSource(const std::string& source) {
  cl_int status = CL_SUCCESS;
  const char* text = source.c_str();
  cl_program program = clCreateProgramWithSource(Context(), 1, &text, nullptr, &status);
  Check(status, "clCreateProgramWithSource");
  cl_device_id device = Runtime::Get().Device().device;
  status = clBuildProgram(program, 1, &device, kBuildOptions, nullptr, nullptr);
  if (status != CL_SUCCESS) {
    std::string log = BuildLog(program);
    clReleaseProgram(program);
    Fail("OpenCL call clBuildProgram failed with status " + std::to_string(status) + ":\n" + log);
  }
  return program;
}

// A newly built program is stored after its first launch has run: only
// then does the binary hold the code the device generated for the launch.
struct PendingStore {
  cl_program program = nullptr;
  std::string file, source;
};
std::vector<PendingStore>& PendingStores() {
  static auto* pending = new std::vector<PendingStore>;
  return *pending;
}

}  // namespace

void StorePending() {
  if (PendingStores().empty()) return;
  Check(clFinish(Queue()), "clFinish");
  for (PendingStore& p : PendingStores()) {
    StoreCached(p.file, p.source, p.program);
    clReleaseProgram(p.program);
  }
  PendingStores().clear();
}

namespace {

cl_kernel Compile(const std::string& source) {
  std::string file = CacheFile(source);
  cl_program program = file.empty() ? nullptr : LoadCached(file, source);
  bool built = false;
  if (!program) {
    program = BuildFromSource(source);
    built = !file.empty();
  }
  cl_int status = CL_SUCCESS;
  cl_kernel kernel = clCreateKernel(program, kKernelName, &status);
  if (built && status == CL_SUCCESS)
    PendingStores().push_back({program, file, source});
  else
    clReleaseProgram(program);
  Check(status, "clCreateKernel");
  ++compiles;
  return kernel;
}

struct CacheKey {
  const std::vector<std::uint32_t>* words;
  cl_context context;
  bool operator==(const CacheKey& o) const { return context == o.context && *words == *o.words; }
};
struct CacheKeyHash {
  std::size_t operator()(const CacheKey& k) const {
    std::string_view bytes(reinterpret_cast<const char*>(k.words->data()),
                           k.words->size() * sizeof(std::uint32_t));
    return std::hash<std::string_view>()(bytes) ^ std::hash<const void*>()(k.context);
  }
};

// Kernels by structure; the key vectors live in keys.
struct KernelCache {
  std::unordered_map<CacheKey, cl_kernel, CacheKeyHash> kernels;
  std::vector<std::unique_ptr<std::vector<std::uint32_t>>> keys;
};
KernelCache& Cache() {
  static auto* cache = new KernelCache;
  return *cache;
}

}  // namespace

cl_kernel KernelFor(const Launch& launch, const KernelPlan& plan) {
  CacheKey probe{&plan.key, Context()};
  auto found = Cache().kernels.find(probe);
  if (found != Cache().kernels.end()) return found->second;
  cl_kernel kernel = Compile(KernelSource(launch, plan));
  Cache().keys.push_back(std::make_unique<std::vector<std::uint32_t>>(plan.key));
  Cache().kernels.emplace(CacheKey{Cache().keys.back().get(), probe.context}, kernel);
  return kernel;
}

unsigned long long CompileCount() { return compiles.load(); }

}  // namespace af::detail

unsigned long long arraylib::internal::KernelCompileCount() { return af::detail::CompileCount(); }
