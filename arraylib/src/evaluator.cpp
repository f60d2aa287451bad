#include "evaluator.hpp"

#include <af/device.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>

#include "deferred.hpp"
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

void StorePending() {
  if (PendingStores().empty()) return;
  Check(clFinish(Queue()), "clFinish");
  for (PendingStore& p : PendingStores()) {
    StoreCached(p.file, p.source, p.program);
    clReleaseProgram(p.program);
  }
  PendingStores().clear();
}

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

cl_kernel KernelFor(const Launch& launch, const KernelPlan& plan) {
  CacheKey probe{&plan.key, Context()};
  auto found = Cache().kernels.find(probe);
  if (found != Cache().kernels.end()) return found->second;
  cl_kernel kernel = Compile(KernelSource(launch, plan));
  Cache().keys.push_back(std::make_unique<std::vector<std::uint32_t>>(plan.key));
  Cache().kernels.emplace(CacheKey{Cache().keys.back().get(), probe.context}, kernel);
  return kernel;
}

// Parameter blocks: a ring of device buffers, each reused once its last kernel has run.
struct ParamSlot {
  cl_mem mem = nullptr;
  std::size_t capacity = 0;
  cl_event done = nullptr;
  std::vector<std::int32_t> host;
  cl_context context = nullptr;
};
constexpr std::size_t kParamSlots = 32;
constexpr std::size_t kGroupSize = 64;
constexpr std::size_t kReductionGroupSize = 16;

cl_mem UploadParams(const std::vector<std::int32_t>& params, cl_event** done) {
  static auto* slots = new ParamSlot[kParamSlots];
  static std::size_t next = 0;
  ParamSlot& slot = slots[next++ % kParamSlots];
  if (slot.done) {
    Check(clWaitForEvents(1, &slot.done), "clWaitForEvents");
    clReleaseEvent(slot.done);
    slot.done = nullptr;
  }
  std::size_t bytes = params.size() * sizeof(std::int32_t);
  if (slot.context != Context() || slot.capacity < bytes) {
    if (slot.mem) clReleaseMemObject(slot.mem);
    cl_int status = CL_SUCCESS;
    slot.capacity = bytes < 4096 ? 4096 : bytes * 2;
    slot.mem = clCreateBuffer(Context(), CL_MEM_READ_ONLY, slot.capacity, nullptr, &status);
    Check(status, "clCreateBuffer");
    slot.context = Context();
  }
  slot.host = params;
  Check(clEnqueueWriteBuffer(Queue(), slot.mem, CL_FALSE, 0, bytes, slot.host.data(), 0, nullptr,
                             nullptr),
        "clEnqueueWriteBuffer");
  *done = &slot.done;
  return slot.mem;
}

NodePtr NewMemory(const dim4& shape, dim_t batch, dtype type);

// Turns the node into the memory of its value: every tree that reads it reads the value.
void EvaluateInPlace(Node& node) {
  NodePtr memory = NewMemory(node.shape, node.batch, node.type);
  Launch launch;
  launch.shape = node.shape;
  launch.batch = node.batch;
  NodePtr self(&node);
  launch.outputs.push_back({self, memory->access, node.type});
  Run(launch);
  node.op = Op::Memory;
  node.access = memory->access;
  node.a.reset();
  node.b.reset();
  node.height = 1;
  node.evaluateAt = 0;
}

// A tree too tall for one kernel whose steps the plan cannot loop over (a
// repeating chain under another operation, see Grow): its tall operands are
// evaluated first.
bool ShortenRoots(const Launch& launch) {
  bool shortened = false;
  for (const Output& o : launch.outputs) {
    Node& root = *o.root;
    if (root.height <= HeightLimit() + kLagAllowance) continue;
    for (NodePtr* operand : {&root.a, &root.b})
      if (*operand && (*operand)->height > HeightLimit()) EvaluateInPlace(**operand);
    root.height = 1 + std::max(root.a ? root.a->height : 0, root.b ? root.b->height : 0);
    shortened = true;
  }
  return shortened;
}

NodePtr NewMemory(const dim4& shape, dim_t batch, dtype type) {
  BufferPtr buffer =
      AllocateBuffer(static_cast<std::size_t>(shape.elements() * batch) * TypeSize(type));
  return MemoryNode(buffer, shape, type, batch);
}

// Every buffer the launch reads or writes belongs to the active device:
// another device's buffer is not valid in its context.
void CheckBuffersOnActiveDevice(const Launch& launch, const KernelPlan& plan) {
  auto check = [](const Node* n) {
    if (!n->isMemory()) return;
    CheckOnActiveDevice(*n->access.buffer);
    if (n->access.indices) CheckOnActiveDevice(*n->access.indices);
  };
  for (const std::vector<const Node*>* nodes : {&plan.order, &plan.loop.order, &plan.loop.base})
    for (const Node* n : *nodes) check(n);
  for (const Output& o : launch.outputs) CheckOnActiveDevice(*o.out.buffer);
}

}  // namespace

void Enqueue(const Launch& launch, const KernelPlan& plan) {
  if (plan.workItems == 0) return;
  EngineLock lock(EngineMutex());
  CheckBuffersOnActiveDevice(launch, plan);
  cl_kernel kernel = KernelFor(launch, plan);
  cl_event* done = nullptr;
  cl_mem params = UploadParams(plan.params, &done);
  cl_int status = clSetKernelArg(kernel, 0, sizeof(cl_mem), &params);
  for (std::size_t b = 0; b < plan.buffers.size(); ++b)
    status |= clSetKernelArg(kernel, static_cast<cl_uint>(b + 1), sizeof(cl_mem), &plan.buffers[b]);
  if (plan.loop.steps) {
    cl_int steps = static_cast<cl_int>(plan.loop.steps);
    status |=
        clSetKernelArg(kernel, static_cast<cl_uint>(plan.buffers.size() + 1), sizeof steps, &steps);
  }
  Check(status, "clSetKernelArg");
  // Reductions run in small groups that step through their loop together
  // (see jit.cpp); the range is padded to whole groups.
  size_t group = launch.reduceDim >= 0 && !plan.reductions.count ? kReductionGroupSize : kGroupSize;
  size_t local = plan.workItems < group ? plan.workItems : group;
  size_t global = (plan.workItems + local - 1) / local * local;
  Check(clEnqueueNDRangeKernel(Queue(), kernel, 1, nullptr, &global, &local, 0, nullptr, done),
        "clEnqueueNDRangeKernel");
  StorePending();
}

void Run(const Launch& launch) {
  FlushDeferred();
  EngineLock lock(EngineMutex());
  KernelPlan plan = PlanKernel(launch, true);
  if (!plan.loop.steps && ShortenRoots(launch)) plan = PlanKernel(launch, true);
  Enqueue(launch, plan);
}

int HeightLimit() {
  static int limit = [] {
    const char* text = std::getenv("AF_OPENCL_MAX_JIT_LEN");
    int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : 100;
  }();
  return limit;
}

unsigned long long CompileCount() { return compiles.load(); }

Launch ReductionLaunch(const Node& reduce, const Access& out, const dim4& shape, dim_t batch,
                       dtype type) {
  Launch launch;
  launch.shape = shape;
  launch.batch = batch;
  launch.reduceDim = reduce.reduceDim;
  launch.reduceLength = reduce.a->shape[reduce.reduceDim];
  launch.reduction = reduce.reduction;
  launch.outputs.push_back({reduce.a, out, type});
  return launch;
}

namespace {

// The reduction along reduceDim of the Reduce node's operand, written through out.
void RunReduction(const Node& reduce, const Access& out, const dim4& shape, dim_t batch,
                  dtype type) {
  Run(ReductionLaunch(reduce, out, shape, batch, type));
}

}  // namespace

std::vector<NodePtr> Evaluate(const std::vector<NodePtr>& roots) {
  Launch launch;
  launch.shape = roots[0]->shape;
  launch.batch = roots[0]->batch;
  std::vector<NodePtr> results;
  for (const NodePtr& root : roots) {
    NodePtr result = NewMemory(root->shape, root->batch, root->type);
    if (root->op == Op::Reduce)
      RunReduction(*root, result->access, root->shape, root->batch, root->type);
    else
      launch.outputs.push_back({root, result->access, root->type});
    results.push_back(result);
  }
  if (!launch.outputs.empty()) Run(launch);
  return results;
}

NodePtr Evaluate(const NodePtr& root) {
  if (root->isMemory()) return root;
  return Evaluate(std::vector<NodePtr>{root})[0];
}

std::vector<NodePtr> EvaluateIntoWith(const std::vector<NodePtr>& roots, std::size_t into,
                                      const Access& target, dtype type) {
  Launch launch;
  launch.shape = roots[into]->shape;
  launch.batch = roots[into]->batch;
  std::vector<NodePtr> results(roots.size());
  for (std::size_t r = 0; r < roots.size(); ++r) {
    if (r == into) {
      launch.outputs.push_back({roots[r], target, type});
      continue;
    }
    results[r] = NewMemory(roots[r]->shape, roots[r]->batch, roots[r]->type);
    launch.outputs.push_back({roots[r], results[r]->access, roots[r]->type});
  }
  Run(launch);
  return results;
}

namespace {

// Whether a, read over shape x batch in launch order, is one run of
// consecutive elements (extents of 1 place no demand on their strides).
bool Consecutive(const Access& a, const dim4& shape, dim_t batch) {
  if (a.lookupDim >= 0) return false;
  dim_t expected = 1;
  for (int d = 0; d < 4; ++d) {
    if (shape[d] > 1 && a.strides[d] != expected) return false;
    expected *= shape[d];
  }
  return batch == 1 || a.batchStride == expected;
}

// A dense array written into a dense part of another buffer needs no
// kernel: the device copies the bytes.
bool CopiedAsBytes(const Node& source, const Access& target, const dim4& shape, dim_t batch,
                   dtype type) {
  if (source.op != Op::Memory || source.type != type || source.shape != shape ||
      source.batch != batch)
    return false;
  const Access& from = source.access;
  if (from.buffer->mem == target.buffer->mem || from.buffer->context != target.buffer->context)
    return false;
  if (!Consecutive(from, shape, batch) || !Consecutive(target, shape, batch)) return false;
  CheckOnActiveDevice(*from.buffer);
  CheckOnActiveDevice(*target.buffer);
  const std::size_t size = TypeSize(type);
  FlushDeferred();
  Check(clEnqueueCopyBuffer(Queue(), from.buffer->mem, target.buffer->mem,
                            static_cast<std::size_t>(from.offset) * size,
                            static_cast<std::size_t>(target.offset) * size,
                            static_cast<std::size_t>(shape.elements() * batch) * size, 0, nullptr,
                            nullptr),
        "clEnqueueCopyBuffer");
  return true;
}

}  // namespace

void EvaluateInto(const NodePtr& root, const Access& target, const dim4& shape, dim_t batch,
                  dtype type) {
  if (root->op == Op::Reduce && root->shape == shape && root->batch == batch) {
    DeferReduction(ReductionLaunch(*root, target, shape, batch, type));
    return;
  }
  if (CopiedAsBytes(*root, target, shape, batch, type)) return;
  NodePtr source = root->op == Op::Reduce ? Evaluate(root) : root;
  Launch launch;
  launch.shape = shape;
  launch.batch = batch;
  launch.outputs.push_back({source, target, type});
  Run(launch);
}

}  // namespace af::detail

namespace af {

unsigned long long getKernelCompileCount() { return detail::CompileCount(); }

}  // namespace af
