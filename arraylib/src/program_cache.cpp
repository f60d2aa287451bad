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
#include "submission.hpp"
#include "tuning.hpp"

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

// What a compiled program depends on besides its source.
std::string DeviceIdentity(const DeviceInfo& device) {
  return std::string(kBuildOptions) + '\n' + device.platformName + '\n' + device.deviceName + '\n' +
         device.versions;
}

std::string HashName(const std::string& text, const char* prefix, const char* suffix) {
  char name[64];
  std::snprintf(name, sizeof name, "/%s%016zx%s", prefix, std::hash<std::string>()(text), suffix);
  return name;
}

std::string CacheFile(const std::string& source, const DeviceInfo& device) {
  std::string dir = CacheDirectory();
  if (dir.empty()) return "";
  return dir + HashName(source + '\n' + DeviceIdentity(device), "", ".bin");
}
std::string CacheFile(const std::string& source) {
  return CacheFile(source, Runtime::Get().Device());
}

std::string ReadWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program of a cache file's binary (after its source), built for the device.
cl_program FromBinary(const std::string& contents, std::size_t sourceSize, cl_context context,
                      cl_device_id device) {
  const unsigned char* binary =
      reinterpret_cast<const unsigned char*>(contents.data() + sourceSize);
  std::size_t size = contents.size() - sourceSize;
  cl_int status = CL_SUCCESS, binaryStatus = CL_SUCCESS;
  cl_program program =
      clCreateProgramWithBinary(context, 1, &device, &size, &binary, &binaryStatus, &status);
  if (status != CL_SUCCESS || binaryStatus != CL_SUCCESS) return nullptr;
  if (clBuildProgram(program, 1, &device, kBuildOptions, nullptr, nullptr) != CL_SUCCESS) {
    clReleaseProgram(program);
    return nullptr;
  }
  return program;
}

cl_program LoadCached(const std::string& file, const std::string& source) {
  std::string contents = ReadWhole(file);
  if (contents.size() <= source.size() || contents.compare(0, source.size(), source) != 0)
    return nullptr;
  return FromBinary(contents, source.size(), Context(), Runtime::Get().Device().device);
}

// Written aside and renamed, so that concurrent processes never read half a file.
void WriteAside(const std::string& file, const std::string& contents) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  std::string temporary = file + "." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary);
    out << contents;
    if (!out) return;
  }
  std::filesystem::rename(temporary, file, ignored);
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
  WriteAside(file, source + binary);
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
// A program built without a cache directory is held as long, and not stored:
// released before its first launch has run, PoCL frees data that the launch's
// compile on its worker thread still reads (ThreadSanitizer: heap-use-after-free).
struct PendingStore {
  cl_program program = nullptr;
  std::string file, source;
  bool store = false;
};
std::vector<PendingStore>& PendingStores() {
  static auto* pending = new std::vector<PendingStore>;
  return *pending;
}

}  // namespace

void StorePending() {
  if (PendingStores().empty()) return;
  OnQueue(Runtime::Get().Active(),
          [](cl_command_queue queue) { Check(clFinish(queue), "clFinish"); });
  CallLock calls(CallMutex());
  for (PendingStore& p : PendingStores()) {
    if (p.store) StoreCached(p.file, p.source, p.program);
    clReleaseProgram(p.program);
  }
  PendingStores().clear();
}

namespace {

// file: the source's cache file ("" without a cache directory).
cl_kernel Compile(const std::string& source, const std::string& file) {
  cl_program program = file.empty() ? nullptr : LoadCached(file, source);
  bool built = false;
  if (!program) {
    program = BuildFromSource(source);
    built = true;
  }
  cl_int status = CL_SUCCESS;
  cl_kernel kernel = clCreateKernel(program, kKernelName, &status);
  if (built && status == CL_SUCCESS)
    PendingStores().push_back({program, file, source, !file.empty()});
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
  std::unordered_map<cl_kernel, std::size_t> groupLimits;  // asked once a kernel
};
KernelCache& Cache() {
  static auto* cache = new KernelCache;
  return *cache;
}

// A warm start: the kernels that this executable used on a device last time
// are loaded from the cache directory when the device's context is made, so
// that its first launches find them ready. They are matched by their source
// at first use, so a stale or foreign list costs load time, never a wrong kernel.
using tuning::kMaxWarmKernels;

// The list's file: a line per kernel, its source length and its cache file's name.
std::string WarmList(const DeviceInfo& device) {
  std::string dir = CacheDirectory();
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
  if (dir.empty() || n <= 0 || n == static_cast<ssize_t>(sizeof exe)) return "";
  std::string text(exe, static_cast<std::size_t>(n));
  return dir + HashName(text + '\n' + DeviceIdentity(device), "warm-", ".txt");
}

struct WarmKernels {
  std::unordered_map<std::string, cl_kernel> loaded;  // by source, until first used
  std::string used;                                   // this process's lines of the list
  std::size_t preloaded = 0;
};
std::unordered_map<cl_context, WarmKernels>& Warm() {
  static auto* warm = new std::unordered_map<cl_context, WarmKernels>;
  return *warm;
}

// The kernel of a listed cache file, if the file holds the source it names.
cl_kernel LoadListed(const std::string& name, std::size_t sourceSize, cl_context context,
                     const DeviceInfo& device, std::string* source) {
  const std::string dir = CacheDirectory();
  if (name.find('/') != std::string::npos) return nullptr;  // only files of the cache
  std::string contents = ReadWhole(dir + "/" + name);
  if (contents.size() <= sourceSize) return nullptr;
  *source = contents.substr(0, sourceSize);
  if (CacheFile(*source, device) != dir + "/" + name) return nullptr;
  cl_program program = FromBinary(contents, sourceSize, context, device.device);
  if (!program) return nullptr;
  cl_int status = CL_SUCCESS;
  cl_kernel kernel = clCreateKernel(program, kKernelName, &status);
  clReleaseProgram(program);
  return status == CL_SUCCESS ? kernel : nullptr;
}

// The warm kernel of the source, taken out of the loaded ones.
cl_kernel TakeWarm(cl_context context, const std::string& source) {
  WarmKernels& warm = Warm()[context];
  auto found = warm.loaded.find(source);
  if (found == warm.loaded.end()) return nullptr;
  cl_kernel kernel = found->second;
  warm.loaded.erase(found);
  return kernel;
}

// Adds the kernel to this process's list, which replaces the stored one
// when the process uses a kernel that was not loaded warm.
void ListUse(cl_context context, const std::string& source, const std::string& file, bool wasWarm) {
  if (file.empty()) return;
  WarmKernels& warm = Warm()[context];
  warm.used += std::to_string(source.size()) + ' ' + file.substr(file.rfind('/') + 1) + '\n';
  if (wasWarm) return;
  std::string list = WarmList(Runtime::Get().Device());
  if (!list.empty()) WriteAside(list, warm.used);
}

}  // namespace

void PreloadKernels(cl_context context, const DeviceInfo& device) {
  std::string list = WarmList(device);
  if (list.empty()) return;
  std::ifstream in(list);
  WarmKernels& warm = Warm()[context];
  std::size_t sourceSize = 0;
  std::string name, source;
  while (warm.loaded.size() < kMaxWarmKernels && in >> sourceSize >> name)
    if (cl_kernel kernel = LoadListed(name, sourceSize, context, device, &source))
      warm.loaded.emplace(std::move(source), kernel);
  warm.preloaded = warm.loaded.size();
}

cl_kernel KernelFor(const Launch& launch, const KernelPlan& plan, std::size_t lanes) {
  CacheKey probe{&plan.key, Context()};
  auto found = Cache().kernels.find(probe);
  if (found != Cache().kernels.end()) return found->second;
  CallLock calls(CallMutex());
  std::string source = KernelSource(launch, plan, lanes);
  const std::string file = CacheFile(source);
  cl_kernel kernel = TakeWarm(probe.context, source);
  const bool wasWarm = kernel != nullptr;
  if (wasWarm)
    ++compiles;
  else
    kernel = Compile(source, file);
  ListUse(probe.context, source, file, wasWarm);
  Cache().keys.push_back(std::make_unique<std::vector<std::uint32_t>>(plan.key));
  Cache().kernels.emplace(CacheKey{Cache().keys.back().get(), probe.context}, kernel);
  return kernel;
}

std::size_t KernelGroupLimit(cl_kernel kernel) {
  EngineLock lock(EngineMutex());
  auto found = Cache().groupLimits.find(kernel);
  if (found != Cache().groupLimits.end()) return found->second;
  std::size_t most = 0;
  CallLock calls(CallMutex());
  Check(clGetKernelWorkGroupInfo(kernel, Runtime::Get().Device().device, CL_KERNEL_WORK_GROUP_SIZE,
                                 sizeof most, &most, nullptr),
        "clGetKernelWorkGroupInfo");
  Cache().groupLimits.emplace(kernel, most);
  return most;
}

}  // namespace af::detail

// A warm kernel counts as compiled at its first use.
unsigned long long arraylib::internal::KernelCompileCount() { return af::detail::compiles.load(); }

unsigned long long arraylib::internal::WarmKernelCount() {
  af::detail::EngineLock lock(af::detail::EngineMutex());
  return af::detail::Warm()[af::detail::Context()].preloaded;
}
