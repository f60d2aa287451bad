#pragma once
// Devices: every OpenCL device of every platform, in the loader's order.
namespace af {

int getDeviceCount();
int getDevice();
void setDevice(int device);
// The library's name and version, then one line per device (the active one marked).
void info();
// Waits until all queued device work has finished.
void sync(int device = -1);
// Releases memory returned by array::host.
void freeHost(void* ptr);

// Diagnostics: how many kernels the library has compiled in this process.
unsigned long long getKernelCompileCount();

}  // namespace af
