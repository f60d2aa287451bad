/*
 * Lists the machine's OpenCL devices once, picks the default among them, and keeps a context, a
 * queue and a pool of freed buffers for each device in use. Runtime::Get does the listing, and
 * Ready makes a device's context and queue the first time something needs them. AllocateBuffer
 * takes a buffer from the active device's pool or creates one, and DeviceBuffer's destructor puts
 * it back. The pools and device states are touched under EngineMutex; where CallMutex is needed as
 * well, it is taken second.
 */
#include "runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "program_cache.hpp"
#include "submission.hpp"
#include "tuning.hpp"

namespace af::detail {

namespace {

// A text property of an OpenCL object: its length first, then the text.
template <typename Object, typename Info>
std::string InfoText(cl_int (*query)(Object, Info, size_t, void*, size_t*), Object object,
                     Info what, const char* name) {
  size_t size = 0;
  Check(query(object, what, 0, nullptr, &size), name);
  std::string text(size, '\0');
  Check(query(object, what, size, text.data(), nullptr), name);
  // The size OpenCL reports counts the terminating null, so "abc" fills four characters; going
  // through c_str() drops the null from the result.
  return text.c_str();
}

std::string PlatformText(cl_platform_id platform, cl_platform_info what) {
  return InfoText(clGetPlatformInfo, platform, what, "clGetPlatformInfo");
}

std::string DeviceText(cl_device_id device, cl_device_info what) {
  return InfoText(clGetDeviceInfo, device, what, "clGetDeviceInfo");
}

template <typename T>
T DeviceValue(cl_device_id device, cl_device_info what) {
  T value{};
  Check(clGetDeviceInfo(device, what, sizeof value, &value, nullptr), "clGetDeviceInfo");
  return value;
}

// A CPU's preferred float vector width; 0 on another device.
cl_uint CpuFloatWidth(cl_device_id id) {
  if (!(DeviceValue<cl_device_type>(id, CL_DEVICE_TYPE) & CL_DEVICE_TYPE_CPU)) return 0;
  return DeviceValue<cl_uint>(id, CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT);
}

std::size_t StepGroup(cl_device_id id) {
  const cl_uint width = CpuFloatWidth(id);
  // A CPU that prefers 8 floats gets groups of 8; a width of 1 gets the same group as a device
  // that is no CPU.
  return width > 1 ? width : tuning::kStepGroupOffCpu;
}

// ARRAYLIB_STEP_LANES, read once: the elements a chain's work-item takes on
// every device, from 1 to kMostStepLanes (tests run the lane loop under
// Oclgrind so, whose width is 1); 0 when it is not set or out of range.
std::size_t ForcedStepLanes() {
  // The static is set by the first call, so a later change of the variable has no effect. Text
  // without a leading number parses as 0 and counts as not set.
  static const std::size_t lanes = [] {
    const char* text = std::getenv("ARRAYLIB_STEP_LANES");
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 && static_cast<std::size_t>(value) <= tuning::kMostStepLanes
               ? static_cast<std::size_t>(value)
               : 0;
  }();
  return lanes;
}

std::size_t StepLanes(cl_device_id id) {
  if (const std::size_t forced = ForcedStepLanes()) return forced;
  // The width is 0 off the CPU, so the maximum keeps it at one lane or more.
  return std::max<cl_uint>(CpuFloatWidth(id), 1);
}

std::vector<DeviceInfo> ListDevices() {
  cl_uint platformCount = 0;
  cl_int status = clGetPlatformIDs(0, nullptr, &platformCount);
  // Having no platform shows up either as this status or as success with a count of zero; both get
  // the same message, ahead of the general check.
  if (status == -1001 || (status == CL_SUCCESS && platformCount == 0))
    Fail("No OpenCL platform found (clGetPlatformIDs: " + std::to_string(status) + ")");
  Check(status, "clGetPlatformIDs");
  std::vector<cl_platform_id> platforms(platformCount);
  Check(clGetPlatformIDs(platformCount, platforms.data(), nullptr), "clGetPlatformIDs");
  std::vector<DeviceInfo> devices;
  for (cl_platform_id platform : platforms) {
    cl_uint count = 0;
    status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count);
    // Tested before Check, so that a platform without devices is passed over and the others are
    // still listed.
    if (status == CL_DEVICE_NOT_FOUND || count == 0) continue;
    Check(status, "clGetDeviceIDs");
    std::vector<cl_device_id> ids(count);
    Check(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, ids.data(), nullptr),
          "clGetDeviceIDs");
    std::string platformName = PlatformText(platform, CL_PLATFORM_NAME);
    for (cl_device_id id : ids) {
      // The values follow the order of DeviceInfo's fields. A device's place in this list is its
      // number everywhere else, counted across the platforms.
      devices.push_back(
          {platform, id, platformName, DeviceText(id, CL_DEVICE_NAME),
           DeviceText(id, CL_DEVICE_VERSION) + '\n' + DeviceText(id, CL_DRIVER_VERSION),
           DeviceValue<cl_device_type>(id, CL_DEVICE_TYPE),
           DeviceValue<cl_ulong>(id, CL_DEVICE_GLOBAL_MEM_SIZE),
           DeviceValue<cl_ulong>(id, CL_DEVICE_MAX_MEM_ALLOC_SIZE), StepGroup(id), StepLanes(id),
           DeviceValue<std::size_t>(id, CL_DEVICE_MAX_WORK_GROUP_SIZE)});
    }
  }
  if (devices.empty()) Fail("No OpenCL device found");
  return devices;
}

// AF_OPENCL_DEFAULT_DEVICE names the default device by number;
// AF_OPENCL_DEVICE_TYPE (CPU, GPU, ACC) makes the first device of that type the default.
int DefaultDevice(const std::vector<DeviceInfo>& devices) {
  if (const char* number = std::getenv("AF_OPENCL_DEFAULT_DEVICE")) {
    char* end = nullptr;
    long n = std::strtol(number, &end, 10);
    // end stays at number when no digits were read. A number out of range is ignored, and the
    // choice falls to the type below.
    if (end != number && n >= 0 && n < static_cast<long>(devices.size()))
      return static_cast<int>(n);
  }
  if (const char* type = std::getenv("AF_OPENCL_DEVICE_TYPE")) {
    // An unknown type leaves the mask 0, which matches no device, so device 0 is taken.
    cl_device_type wanted = 0;
    if (!std::strcmp(type, "CPU")) wanted = CL_DEVICE_TYPE_CPU;
    if (!std::strcmp(type, "GPU")) wanted = CL_DEVICE_TYPE_GPU;
    if (!std::strcmp(type, "ACC")) wanted = CL_DEVICE_TYPE_ACCELERATOR;
    for (size_t d = 0; d < devices.size(); ++d)
      if (devices[d].type & wanted) return static_cast<int>(d);
  }
  return 0;
}

// Set once the devices are listed; buffers return to their pools through it
// without ever listing devices (or throwing) themselves.
std::atomic<Runtime*> started{nullptr};

// The calling thread's device; -1: the default.
thread_local int activeDevice = -1;

// The pool's buffers go back to the platform once the work that may use them is queued.
void ReleasePool(int device, DeviceState& state) {
  // Queued is enough, finished is not needed: OpenCL deletes a released buffer only after the
  // commands queued on it are done.
  AwaitSubmitted(device);
  CallLock calls(CallMutex());
  for (auto& entry : state.pool) clReleaseMemObject(entry.second);
  state.pool.clear();
}

cl_mem NewBuffer(cl_context context, std::size_t bytes, cl_int* status) {
  CallLock calls(CallMutex());
  return clCreateBuffer(context, CL_MEM_READ_WRITE, bytes, nullptr, status);
}

}  // namespace

// Recursive because AllocateBuffer and DeviceBuffer's destructor hold it while they call Ready,
// which locks it again.
std::recursive_mutex& EngineMutex() {
  static auto* mutex = new std::recursive_mutex;  // never destroyed, like the runtime
  return *mutex;
}

Runtime& Runtime::Get() {
  // Never destroyed: arrays may outlive static destruction.
  static Runtime* runtime = [] {
    std::vector<DeviceInfo> devices = ListDevices();  // may throw: nothing allocated yet
    auto* r = new Runtime;
    r->devices = std::move(devices);
    r->defaultDevice = DefaultDevice(r->devices);
    // Sized once and for all: Ready hands out references into this vector, which a later resize
    // could invalidate.
    r->states_.resize(r->devices.size());
    // Pairs with the acquire load in DeviceBuffer's destructor: a thread that sees the pointer
    // also sees the filled lists.
    started.store(r, std::memory_order_release);
    return r;
  }();
  return *runtime;
}

int Runtime::Active() const { return activeDevice < 0 ? defaultDevice : activeDevice; }
// A negative number returns the thread to the default; any other is used as an index and must be
// below devices.size().
void Runtime::SetActive(int device) { activeDevice = device; }

DeviceState& Runtime::Ready(int device) {
  EngineLock lock(EngineMutex());
  DeviceState& state = states_[device];
  // The queue is the mark of a ready device. It is stored only after the calls that can fail, so a
  // failed start is tried again by the next caller.
  if (state.queue) return state;
  CallLock calls(CallMutex());
  cl_int status = CL_SUCCESS;
  const DeviceInfo& info = devices[device];
  cl_device_id id = info.device;
  cl_context_properties props[] = {CL_CONTEXT_PLATFORM,
                                   reinterpret_cast<cl_context_properties>(info.platform), 0};
  cl_context context = clCreateContext(props, 1, &id, nullptr, nullptr, &status);
  Check(status, "clCreateContext");
  cl_command_queue queue = clCreateCommandQueue(context, id, 0, &status);
  // The state does not hold the context yet, so it must be released before Check reports the
  // failure.
  if (status != CL_SUCCESS) clReleaseContext(context);
  Check(status, "clCreateCommandQueue");
  StartSubmission(device, queue);
  state.context = context;
  state.queue = queue;
  PreloadKernels(context, info);
  return state;
}

cl_context Context() {
  Runtime& r = Runtime::Get();
  return r.Ready(r.Active()).context;
}

void CheckOnActiveDevice(const DeviceBuffer& buffer) {
  Runtime& r = Runtime::Get();
  if (buffer.device == r.Active()) return;
  Fail("An array of device " + std::to_string(buffer.device) + " used while device " +
       std::to_string(r.Active()) +
       " is active: arrays stay on the device they were made on (setDevice back to use it)");
}

DeviceBuffer::~DeviceBuffer() {
  Runtime* r = started.load(std::memory_order_acquire);
  if (!mem) return;
  if (!r) {
    clReleaseMemObject(mem);
    return;
  }
  EngineLock lock(EngineMutex());
  try {
    // The key is the rounded size from AllocateBuffer, so a later request that rounds to it finds
    // the buffer. Inserting can throw, which a destructor must not let out; the buffer is then
    // released instead.
    r->Ready(device).pool.emplace(bytes, mem);  // ready: the buffer was made there
  } catch (...) {
    CallLock calls(CallMutex());
    clReleaseMemObject(mem);
  }
}

BufferPtr AllocateBuffer(std::size_t bytes) {
  // OpenCL refuses a buffer of size zero. With the rounding below, 0 becomes 256 bytes, 256 stays
  // 256 and 300 becomes 512.
  if (bytes == 0) bytes = 4;
  // Pool sizes round up so that similar requests share buffers.
  std::size_t rounded = (bytes + 255) & ~std::size_t(255);
  Runtime& r = Runtime::Get();
  const int device = r.Active();
  EngineLock lock(EngineMutex());
  DeviceState& state = r.Ready(device);
  // Only an exact size matches: a request for 512 leaves a pooled 1024 alone. A reused buffer
  // still holds its old contents.
  auto found = state.pool.find(rounded);
  if (found != state.pool.end()) {
    cl_mem mem = found->second;
    state.pool.erase(found);
    return std::make_shared<DeviceBuffer>(mem, rounded, state.context, device);
  }
  const DeviceInfo& info = r.devices[device];
  if (rounded > info.maxAlloc || rounded > info.memory)
    Fail("Device memory exhausted: " + std::to_string(bytes) +
         " bytes requested, the device allows " + std::to_string(info.maxAlloc) + " in one buffer");
  cl_int status = CL_SUCCESS;
  cl_mem mem = NewBuffer(state.context, rounded, &status);
  // Pooled buffers still take up device memory, so they are given up before a single second try.
  // Other errors go straight to Check.
  if (status == CL_MEM_OBJECT_ALLOCATION_FAILURE || status == CL_OUT_OF_RESOURCES) {
    ReleasePool(device, state);
    mem = NewBuffer(state.context, rounded, &status);
  }
  Check(status, "clCreateBuffer");
  try {
    return std::make_shared<DeviceBuffer>(mem, rounded, state.context, device);
  } catch (...) {
    // Until make_shared succeeds nothing owns the new buffer, so it is released here before the
    // exception goes on.
    CallLock calls(CallMutex());
    clReleaseMemObject(mem);
    throw;
  }
}

}  // namespace af::detail
