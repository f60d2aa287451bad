// Fault injection for the tests' OpenCL failure paths, preloaded with
// LD_PRELOAD in front of the ICD loader:
//   FAULTCL_FUNCTION  name of the OpenCL function to fail
//   FAULTCL_CALL      which of its calls fails, counted from 1 (default 1)
//   FAULTCL_STATUS    the status it returns or writes through errcode_ret
//   FAULTCL_BREAK_SOURCE  when set, every program source gets an #error line,
//                     so that the real build fails with a real log
//   FAULTCL_BUILD_OPTIONS_LOG  a file to which every clBuildProgram call
//                     appends its options and a line end
//   FAULTCL_CORRUPT_READ  N: the N-th clEnqueueReadBuffer (from 1) succeeds,
//                     then, once its data has arrived, values of its host
//                     data get 0x7f in each byte: 3.4e38 as floats, 1.4e306
//                     as doubles, wrong for every result check
//   FAULTCL_CORRUPT_VALUE_SIZE  the bytes of one such value (default 8)
//   FAULTCL_CORRUPT_AT  which values: first (the default), middle (the one
//                     at index count / 2), last, or every:K (the K-th, the
//                     2K-th, ...: indices K - 1, 2K - 1, ...)
// Device queries (clGetDeviceInfo) answered as a smaller device would:
//   FAULTCL_NO_FP64   when set: no cl_khr_fp64 among CL_DEVICE_EXTENSIONS and
//                     CL_DEVICE_DOUBLE_FP_CONFIG 0
//   FAULTCL_MAX_WORK_GROUP_SIZE  N: CL_DEVICE_MAX_WORK_GROUP_SIZE
//   FAULTCL_MAX_MEM_ALLOC_SIZE   N: CL_DEVICE_MAX_MEM_ALLOC_SIZE
// Every other call goes to the real loader.
#include <CL/cl.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The variable's number, or fallback where it is not set.
long Number(const char* variable, long fallback) {
  const char* text = getenv(variable);
  return text ? atol(text) : fallback;
}

struct Config {
  const char* function = getenv("FAULTCL_FUNCTION");
  long call = Number("FAULTCL_CALL", 1);
  cl_int status = static_cast<cl_int>(Number("FAULTCL_STATUS", CL_OUT_OF_RESOURCES));
  bool breakSource = getenv("FAULTCL_BREAK_SOURCE") != nullptr;
  long corruptRead = Number("FAULTCL_CORRUPT_READ", 0);
  long calls = 0;
  long reads = 0;
};

Config& config() {
  static Config instance;
  return instance;
}

bool ShouldFail(const char* name) {
  Config& c = config();
  if (c.function == nullptr || strcmp(c.function, name) != 0) return false;
  return ++c.calls == c.call;
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// A function that returns its status. The parameter and argument lists are
// spliced whole, so they cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define FAULTCL_STATUS_CALL(name, params, args)      \
  CL_API_ENTRY cl_int CL_API_CALL name params {      \
    if (ShouldFail(#name)) return config().status;   \
    static auto real = Real<decltype(&name)>(#name); \
    return real args;                                \
  }

// A function that writes its status through errcode_ret and returns an object.
#define FAULTCL_OBJECT_CALL(type, name, params, args)  \
  CL_API_ENTRY type CL_API_CALL name params {          \
    if (ShouldFail(#name)) {                           \
      if (errcode_ret) *errcode_ret = config().status; \
      return nullptr;                                  \
    }                                                  \
    static auto real = Real<decltype(&name)>(#name);   \
    return real args;                                  \
  }
// NOLINTEND(bugprone-macro-parentheses)

extern "C" {

FAULTCL_STATUS_CALL(clGetPlatformIDs, (cl_uint n, cl_platform_id* platforms, cl_uint* count),
                    (n, platforms, count))
FAULTCL_STATUS_CALL(clGetDeviceIDs,
                    (cl_platform_id platform, cl_device_type type, cl_uint n, cl_device_id* devices,
                     cl_uint* count),
                    (platform, type, n, devices, count))
FAULTCL_OBJECT_CALL(cl_context, clCreateContext,
                    (const cl_context_properties* properties, cl_uint n,
                     const cl_device_id* devices,
                     void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*),
                     void* user_data, cl_int* errcode_ret),
                    (properties, n, devices, notify, user_data, errcode_ret))
FAULTCL_OBJECT_CALL(cl_command_queue, clCreateCommandQueue,
                    (cl_context ctx, cl_device_id device, cl_command_queue_properties properties,
                     cl_int* errcode_ret),
                    (ctx, device, properties, errcode_ret))
FAULTCL_STATUS_CALL(clGetProgramBuildInfo,
                    (cl_program program, cl_device_id device, cl_program_build_info param,
                     size_t size, void* value, size_t* size_ret),
                    (program, device, param, size, value, size_ret))
FAULTCL_OBJECT_CALL(cl_kernel, clCreateKernel,
                    (cl_program program, const char* name, cl_int* errcode_ret),
                    (program, name, errcode_ret))
FAULTCL_STATUS_CALL(clReleaseProgram, (cl_program program), (program))
FAULTCL_OBJECT_CALL(cl_mem, clCreateBuffer,
                    (cl_context ctx, cl_mem_flags flags, size_t size, void* host,
                     cl_int* errcode_ret),
                    (ctx, flags, size, host, errcode_ret))
FAULTCL_STATUS_CALL(clSetKernelArg,
                    (cl_kernel kernel, cl_uint index, size_t size, const void* value),
                    (kernel, index, size, value))
FAULTCL_STATUS_CALL(clEnqueueNDRangeKernel,
                    (cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset,
                     const size_t* global, const size_t* local, cl_uint waits,
                     const cl_event* wait_list, cl_event* event),
                    (queue, kernel, dims, offset, global, local, waits, wait_list, event))
FAULTCL_STATUS_CALL(clFinish, (cl_command_queue queue), (queue))
FAULTCL_STATUS_CALL(clGetEventProfilingInfo,
                    (cl_event event, cl_profiling_info name, size_t size, void* value,
                     size_t* size_ret),
                    (event, name, size, value, size_ret))
namespace {

bool ShouldCorruptRead() {
  Config& c = config();
  return c.corruptRead > 0 && ++c.reads == c.corruptRead;
}

// The values of a read of count values that FAULTCL_CORRUPT_AT names, as
// the first index and the step to the next (0: none after the first).
struct CorruptedValues {
  size_t first = 0;
  size_t step = 0;
};

CorruptedValues CorruptedValuesOf(size_t count) {
  const char* at = getenv("FAULTCL_CORRUPT_AT");
  std::string place = at ? at : "first";
  if (place == "middle") return {count / 2, 0};
  if (place == "last") return {count - 1, 0};
  if (place.rfind("every:", 0) == 0) {
    size_t k = strtoul(place.c_str() + 6, nullptr, 10);
    if (k > 0) return {k - 1, k};
  }
  return {0, 0};
}

// Waits for the read (a non-blocking one too) and overwrites the values
// FAULTCL_CORRUPT_AT names; a read shorter than one value is overwritten whole.
void CorruptReadData(cl_command_queue queue, void* host, size_t size) {
  static auto finish = Real<decltype(&clFinish)>("clFinish");
  finish(queue);
  if (host == nullptr || size == 0) return;
  size_t valueSize = static_cast<size_t>(Number("FAULTCL_CORRUPT_VALUE_SIZE", 8));
  if (valueSize == 0 || valueSize > size) valueSize = size;
  CorruptedValues values = CorruptedValuesOf(size / valueSize);
  auto* bytes = static_cast<unsigned char*>(host);
  for (size_t index = values.first; (index + 1) * valueSize <= size; index += values.step) {
    memset(bytes + index * valueSize, 0x7f, valueSize);
    if (values.step == 0) break;
  }
}

}  // namespace

CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer,
                                                    cl_bool blocking, size_t offset, size_t size,
                                                    void* host, cl_uint waits,
                                                    const cl_event* wait_list, cl_event* event) {
  if (ShouldFail("clEnqueueReadBuffer")) return config().status;
  static auto real = Real<decltype(&clEnqueueReadBuffer)>("clEnqueueReadBuffer");
  cl_int status = real(queue, buffer, blocking, offset, size, host, waits, wait_list, event);
  if (status == CL_SUCCESS && ShouldCorruptRead()) CorruptReadData(queue, host, size);
  return status;
}
FAULTCL_STATUS_CALL(clEnqueueWriteBuffer,
                    (cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset,
                     size_t size, const void* host, cl_uint waits, const cl_event* wait_list,
                     cl_event* event),
                    (queue, buffer, blocking, offset, size, host, waits, wait_list, event))

namespace {

using DeviceInfoFunction = decltype(&clGetDeviceInfo);

// Hands over an answer of bytes as clGetDeviceInfo does.
cl_int Answer(const void* data, size_t bytes, size_t size, void* value, size_t* size_ret) {
  if (value != nullptr && size < bytes) return CL_INVALID_VALUE;
  if (value != nullptr) memcpy(value, data, bytes);
  if (size_ret != nullptr) *size_ret = bytes;
  return CL_SUCCESS;
}

// The device's extensions without cl_khr_fp64.
std::string ExtensionsWithoutFp64(DeviceInfoFunction real, cl_device_id device) {
  size_t bytes = 0;
  if (real(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &bytes) != CL_SUCCESS) return "";
  std::string text(bytes, '\0');
  real(device, CL_DEVICE_EXTENSIONS, bytes, text.data(), nullptr);
  text = text.c_str();
  const std::string word = "cl_khr_fp64";
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at))
    text.erase(at, word.size());
  return text;
}

// The answer of a smaller device where the variables ask for one; else false.
bool AnswerAsSmallerDevice(DeviceInfoFunction real, cl_device_id device, cl_device_info param,
                           size_t size, void* value, size_t* size_ret, cl_int* status) {
  bool noFp64 = getenv("FAULTCL_NO_FP64") != nullptr;
  if (noFp64 && param == CL_DEVICE_DOUBLE_FP_CONFIG) {
    cl_device_fp_config none = 0;
    *status = Answer(&none, sizeof none, size, value, size_ret);
    return true;
  }
  if (noFp64 && param == CL_DEVICE_EXTENSIONS) {
    std::string text = ExtensionsWithoutFp64(real, device);
    *status = Answer(text.c_str(), text.size() + 1, size, value, size_ret);
    return true;
  }
  if (param == CL_DEVICE_MAX_WORK_GROUP_SIZE && getenv("FAULTCL_MAX_WORK_GROUP_SIZE")) {
    auto largest = static_cast<size_t>(Number("FAULTCL_MAX_WORK_GROUP_SIZE", 0));
    *status = Answer(&largest, sizeof largest, size, value, size_ret);
    return true;
  }
  if (param == CL_DEVICE_MAX_MEM_ALLOC_SIZE && getenv("FAULTCL_MAX_MEM_ALLOC_SIZE")) {
    auto largest = static_cast<cl_ulong>(Number("FAULTCL_MAX_MEM_ALLOC_SIZE", 0));
    *status = Answer(&largest, sizeof largest, size, value, size_ret);
    return true;
  }
  return false;
}

}  // namespace

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info param,
                                                size_t size, void* value, size_t* size_ret) {
  if (ShouldFail("clGetDeviceInfo")) return config().status;
  static auto real = Real<DeviceInfoFunction>("clGetDeviceInfo");
  cl_int status = CL_SUCCESS;
  if (AnswerAsSmallerDevice(real, device, param, size, value, size_ret, &status)) return status;
  return real(device, param, size, value, size_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clBuildProgram(cl_program program, cl_uint n,
                                               const cl_device_id* devices, const char* options,
                                               void(CL_CALLBACK* notify)(cl_program, void*),
                                               void* user_data) {
  if (const char* log = getenv("FAULTCL_BUILD_OPTIONS_LOG"))
    if (FILE* file = fopen(log, "a")) {
      fprintf(file, "%s\n", options ? options : "");
      fclose(file);
    }
  if (ShouldFail("clBuildProgram")) return config().status;
  static auto real = Real<decltype(&clBuildProgram)>("clBuildProgram");
  return real(program, n, devices, options, notify, user_data);
}

CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithSource(cl_context ctx, cl_uint count,
                                                              const char** strings,
                                                              const size_t* lengths,
                                                              cl_int* errcode_ret) {
  if (ShouldFail("clCreateProgramWithSource")) {
    if (errcode_ret) *errcode_ret = config().status;
    return nullptr;
  }
  static auto real = Real<decltype(&clCreateProgramWithSource)>("clCreateProgramWithSource");
  if (!config().breakSource || strings == nullptr)
    return real(ctx, count, strings, lengths, errcode_ret);
  std::vector<std::string> texts = {"#error injected build failure\n"};
  for (cl_uint i = 0; i < count; ++i)
    texts.push_back(strings[i] == nullptr   ? ""
                    : lengths && lengths[i] ? std::string(strings[i], lengths[i])
                                            : std::string(strings[i]));
  std::vector<const char*> pointers;
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  return real(ctx, static_cast<cl_uint>(pointers.size()), pointers.data(), nullptr, errcode_ret);
}

}  // extern "C"
