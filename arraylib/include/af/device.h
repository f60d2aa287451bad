#pragma once
// Devices: every OpenCL device of every platform, in the loader's order.
namespace af {

int getDeviceCount();
int getDevice();
// The calling thread's device: each thread has its own (the default at first).
void setDevice(int device);
// The library's name and version, then one line per device (the active one marked).
void info();
// Computes every pending array, then waits until the device's queued work has
// finished (-1: the active device).
void sync(int device = -1);
// Releases memory returned by array::host.
void freeHost(void* ptr);

}  // namespace af
