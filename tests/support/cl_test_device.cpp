/*
 * Runs OpenCL kernels for tests on one device, through one context and one command queue that the
 * constructor opens. BuildKernel and CreateBuffer record each handle they return, so the object
 * owns it until the destructor and callers must not release it or use it afterwards. Data goes
 * from CreateBuffer through Run, which waits for the queue to finish, to Read, which blocks until
 * the bytes are in host memory. A failing call on that path becomes a std::runtime_error.
 */
#include "cl_test_device.hpp"

#include <stdexcept>

namespace {

void Check(cl_int status, const char* what) {
  if (status != CL_SUCCESS)
    throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
}

// The first query asks only for the log's length, the second fills a string of that size.
std::string BuildLog(cl_program program, cl_device_id device) {
  size_t length = 0;
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &length);
  std::string log(length, '\0');
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, length, log.data(), nullptr);
  return log;
}

}  // namespace

TestDevice::TestDevice() {
  cl_platform_id platform = nullptr;
  Check(clGetPlatformIDs(1, &platform, nullptr), "clGetPlatformIDs");
  Check(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device_, nullptr), "clGetDeviceIDs");
  cl_int status = 0;
  context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
  Check(status, "clCreateContext");
  queue_ = clCreateCommandQueue(context_, device_, 0, &status);
  Check(status, "clCreateCommandQueue");
}

TestDevice::~TestDevice() {
  for (cl_kernel kernel : kernels_) clReleaseKernel(kernel);
  for (cl_mem buffer : buffers_) clReleaseMemObject(buffer);
  if (queue_) clReleaseCommandQueue(queue_);
  if (context_) clReleaseContext(context_);
}

cl_kernel TestDevice::BuildKernel(const std::string& source, const std::string& options,
                                  const char* name) {
  const char* text = source.c_str();
  cl_int status = 0;
  cl_program program = clCreateProgramWithSource(context_, 1, &text, nullptr, &status);
  Check(status, "clCreateProgramWithSource");
  if (clBuildProgram(program, 1, &device_, options.c_str(), nullptr, nullptr) != CL_SUCCESS) {
    // The log belongs to the program object, so it is fetched before the release.
    std::string log = BuildLog(program, device_);
    clReleaseProgram(program);
    throw std::runtime_error("build failed:\n" + log);
  }
  cl_kernel kernel = clCreateKernel(program, name, &status);
  // The kernel holds its own reference to the program. Releasing before the check leaves no
  // program behind when clCreateKernel fails.
  clReleaseProgram(program);
  Check(status, "clCreateKernel");
  kernels_.push_back(kernel);
  return kernel;
}

void TestDevice::Run(cl_kernel kernel, const std::vector<cl_mem>& args, size_t global,
                     size_t local) {
  for (cl_uint i = 0; i < args.size(); ++i)
    Check(clSetKernelArg(kernel, i, sizeof(cl_mem), &args[i]), "clSetKernelArg");
  // A local of 0 passes a null pointer, which lets the OpenCL implementation choose the work-group
  // size.
  Check(clEnqueueNDRangeKernel(queue_, kernel, 1, nullptr, &global, local ? &local : nullptr, 0,
                               nullptr, nullptr),
        "clEnqueueNDRangeKernel");
  Check(clFinish(queue_), "clFinish");
}

std::string TestDevice::DeviceName() const {
  char name[256] = {};
  // At most 255 bytes go into the zeroed array, so the name stays terminated.
  clGetDeviceInfo(device_, CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
  return name;
}

cl_mem TestDevice::CreateBuffer(size_t bytes, const void* data) {
  cl_int status = 0;
  // The data is copied during this call, so the caller's vector may go away afterwards.
  cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes,
                                 const_cast<void*>(data), &status);
  Check(status, "clCreateBuffer");
  buffers_.push_back(buffer);
  return buffer;
}

void TestDevice::Read(cl_mem buffer, size_t bytes, void* data) {
  Check(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr),
        "clEnqueueReadBuffer");
}
