/*
 * Starts from the caller's platform and device type and lets environment variables replace them
 * one by one. Each variable that is set is parsed strictly, and text that does not parse ends the
 * process rather than falling back to the default.
 */
#include "device_choice.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "errors.hpp"
#include "harness_protocol.hpp"

namespace {

cl_uint ParseIndex(const char* variable, const char* what, const char* text) {
  // strtoull would accept leading spaces and signs, so only digits pass. Empty text needs its own
  // test, as both lengths would be 0.
  bool digitsOnly = *text != '\0' && strspn(text, "0123456789") == strlen(text);
  unsigned long long value = digitsOnly ? strtoull(text, nullptr, 10) : 0;
  // On overflow strtoull returns its largest value, which this limit also catches.
  if (!digitsOnly || value > std::numeric_limits<cl_uint>::max())
    FailWith("Error: %s must be a %s index (0, 1, ...), not '%s'", variable, what, text);
  return static_cast<cl_uint>(value);
}

cl_device_type ParseDeviceType(const char* text) {
  struct Name {
    const char* text;
    cl_device_type type;
  };
  static const Name kNames[] = {{"cpu", CL_DEVICE_TYPE_CPU},
                                {"gpu", CL_DEVICE_TYPE_GPU},
                                {"accelerator", CL_DEVICE_TYPE_ACCELERATOR},
                                {"default", CL_DEVICE_TYPE_DEFAULT},
                                {"all", CL_DEVICE_TYPE_ALL}};
  // The comparison is exact, so "GPU" is refused.
  for (const Name& name : kNames)
    if (strcmp(text, name.text) == 0) return name.type;
  FailWith("Error: %s must be one of cpu, gpu, accelerator, default, all, not '%s'",
           kDeviceTypeVariable, text);
}

}  // namespace

DeviceChoice ApplyDeviceOverrides(cl_uint platformIndex, cl_device_type deviceType) {
  DeviceChoice choice{platformIndex, deviceType, 0};
  if (const char* platform = getenv(kPlatformVariable))
    choice.platformIndex = ParseIndex(kPlatformVariable, "platform", platform);
  if (const char* device = getenv(kDeviceIndexVariable))
    choice.deviceIndex = ParseIndex(kDeviceIndexVariable, "device", device);
  if (const char* type = getenv(kDeviceTypeVariable)) choice.deviceType = ParseDeviceType(type);
  return choice;
}
