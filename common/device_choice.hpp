#pragma once
// Which platform and device type a program starts on: its own constants,
// unless OCLBENCH_PLATFORM or OCLBENCH_DEVICE_TYPE replace them; and which of
// that type's devices on the platform (OCLBENCH_DEVICE, default 0).
#include <CL/cl.h>

struct DeviceChoice {
  cl_uint platformIndex;
  cl_device_type deviceType;
  cl_uint deviceIndex;
};

// The constants with the environment's overrides applied; an invalid value
// ends the process with a message naming the variable.
DeviceChoice ApplyDeviceOverrides(cl_uint platformIndex, cl_device_type deviceType);
