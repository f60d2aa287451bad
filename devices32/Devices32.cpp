// oclbench-devices32: lists the OpenCL platforms and devices a 32-bit process
// sees, one JSON object a line on standard output.
//
// A device:
//   {"platform": <index>, "platform_name": "...", "platform_version": "...",
//    "device": <index in its platform>, "device_name": "...",
//    "type": ["GPU", "CPU", "ACCELERATOR", "DEFAULT", "CUSTOM"] (the bits set),
//    "driver_version": "...", "opencl_c_version": "...", "compute_units": <n>,
//    "clock_mhz": <n>, "global_memory_bytes": <n>, "max_allocation_bytes": <n>,
//    "max_work_group_size": <n>, "vendor_id": <n>, "double_fp_config": <n>,
//    "extensions": "...", "address_bits": <n>}
// A platform without devices:
//   {"platform": <index>, "platform_name": "...", "platform_version": "...",
//    "devices": 0}
// No platform at all (the loader's -1001) prints nothing and exits 0; any
// other failing query writes "oclbench-devices32: <call>: <status>" on
// standard error and exits 1.
#include <CL/cl.h>
#include <CL/cl_ext.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

void Check(cl_int status, const char* call) {
  if (status == CL_SUCCESS) return;
  std::fprintf(stderr, "oclbench-devices32: %s: %d\n", call, status);
  std::exit(1);
}

template <typename Handle, typename Query, typename Param>
std::string Text(Query query, Handle handle, Param param, const char* call) {
  size_t size = 0;
  Check(query(handle, param, 0, nullptr, &size), call);
  std::string text(size, '\0');
  Check(query(handle, param, size, text.data(), nullptr), call);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

template <typename Value>
Value DeviceValue(cl_device_id device, cl_device_info param, const char* call) {
  Value value{};
  Check(clGetDeviceInfo(device, param, sizeof value, &value, nullptr), call);
  return value;
}

nlohmann::ordered_json TypeNames(cl_device_type type) {
  const std::pair<cl_device_type, const char*> kNames[] = {
      {CL_DEVICE_TYPE_GPU, "GPU"},
      {CL_DEVICE_TYPE_CPU, "CPU"},
      {CL_DEVICE_TYPE_ACCELERATOR, "ACCELERATOR"},
      {CL_DEVICE_TYPE_DEFAULT, "DEFAULT"},
      {CL_DEVICE_TYPE_CUSTOM, "CUSTOM"}};
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  for (const auto& [bit, name] : kNames)
    if (type & bit) names.push_back(name);
  return names;
}

nlohmann::ordered_json DeviceRecord(nlohmann::ordered_json record, cl_uint index,
                                    cl_device_id device) {
  const char* call = "clGetDeviceInfo";
  record["device"] = index;
  record["device_name"] = Text(clGetDeviceInfo, device, CL_DEVICE_NAME, call);
  record["type"] = TypeNames(DeviceValue<cl_device_type>(device, CL_DEVICE_TYPE, call));
  record["driver_version"] = Text(clGetDeviceInfo, device, CL_DRIVER_VERSION, call);
  record["opencl_c_version"] = Text(clGetDeviceInfo, device, CL_DEVICE_OPENCL_C_VERSION, call);
  record["compute_units"] = DeviceValue<cl_uint>(device, CL_DEVICE_MAX_COMPUTE_UNITS, call);
  record["clock_mhz"] = DeviceValue<cl_uint>(device, CL_DEVICE_MAX_CLOCK_FREQUENCY, call);
  record["global_memory_bytes"] = DeviceValue<cl_ulong>(device, CL_DEVICE_GLOBAL_MEM_SIZE, call);
  record["max_allocation_bytes"] =
      DeviceValue<cl_ulong>(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, call);
  record["max_work_group_size"] = DeviceValue<size_t>(device, CL_DEVICE_MAX_WORK_GROUP_SIZE, call);
  record["vendor_id"] = DeviceValue<cl_uint>(device, CL_DEVICE_VENDOR_ID, call);
  record["double_fp_config"] =
      DeviceValue<cl_device_fp_config>(device, CL_DEVICE_DOUBLE_FP_CONFIG, call);
  record["extensions"] = Text(clGetDeviceInfo, device, CL_DEVICE_EXTENSIONS, call);
  record["address_bits"] = DeviceValue<cl_uint>(device, CL_DEVICE_ADDRESS_BITS, call);
  return record;
}

void ListPlatform(cl_uint index, cl_platform_id platform) {
  const char* call = "clGetPlatformInfo";
  nlohmann::ordered_json head = {
      {"platform", index},
      {"platform_name", Text(clGetPlatformInfo, platform, CL_PLATFORM_NAME, call)},
      {"platform_version", Text(clGetPlatformInfo, platform, CL_PLATFORM_VERSION, call)}};
  cl_uint count = 0;
  cl_int status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count);
  if (status == CL_DEVICE_NOT_FOUND || count == 0) {
    head["devices"] = 0;
    std::cout << head.dump() << "\n";
    return;
  }
  Check(status, "clGetDeviceIDs");
  std::vector<cl_device_id> devices(count);
  Check(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, devices.data(), nullptr),
        "clGetDeviceIDs");
  for (cl_uint d = 0; d < count; ++d) std::cout << DeviceRecord(head, d, devices[d]).dump() << "\n";
}

}  // namespace

void ListAll() {
  cl_uint count = 0;
  cl_int status = clGetPlatformIDs(0, nullptr, &count);
  if (status == CL_PLATFORM_NOT_FOUND_KHR) return;
  Check(status, "clGetPlatformIDs");
  std::vector<cl_platform_id> platforms(count);
  Check(clGetPlatformIDs(count, platforms.data(), nullptr), "clGetPlatformIDs");
  for (cl_uint p = 0; p < count; ++p) ListPlatform(p, platforms[p]);
}

int main() {
  try {
    ListAll();
  } catch (const std::exception& e) {  // a name that is not UTF-8, a failed allocation
    std::cerr << "oclbench-devices32: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
