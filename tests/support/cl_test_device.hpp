#pragma once
// A small in-process OpenCL harness for the tests that check what a kernel
// computes: the first device of the first platform of OCL_ICD_VENDORS.
#include <CL/cl.h>

#include <string>
#include <vector>

class TestDevice {
 public:
  TestDevice();
  ~TestDevice();
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  // Builds source with options; throws with the build log on failure.
  cl_kernel BuildKernel(const std::string& source, const std::string& options, const char* name);

  template <typename T>
  cl_mem Upload(const std::vector<T>& data) {
    return CreateBuffer(data.size() * sizeof(T), data.data());
  }
  template <typename T>
  std::vector<T> Download(cl_mem buffer, size_t count) {
    std::vector<T> data(count);
    Read(buffer, data.size() * sizeof(T), data.data());
    return data;
  }

  // Binds the buffers as arguments 0, 1, ... and runs a one-dimensional range.
  void Run(cl_kernel kernel, const std::vector<cl_mem>& args, size_t global, size_t local);

  std::string DeviceName() const;

 private:
  cl_mem CreateBuffer(size_t bytes, const void* data);
  void Read(cl_mem buffer, size_t bytes, void* data);

  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  std::vector<cl_mem> buffers_;
  std::vector<cl_kernel> kernels_;
};
