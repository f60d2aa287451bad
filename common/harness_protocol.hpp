#pragma once
// What the programs and the runner that starts them (oclbench) agree on: the
// tags of the "$" report lines, the programs' other time lines, and the
// environment variables that choose the device and turn on the optional
// parts of a run. Both sides spell them from here only.

// The "$" report lines: the tag, then the value.
inline constexpr const char* kNumDevTag = "$numDEV ";
inline constexpr const char* kDeviceNameTag = "$Devicename ";
inline constexpr const char* kDefinesTag = "$Defines ";
inline constexpr const char* kTimeTag = "$Time ";
inline constexpr const char* kKernelTimeTag = "$KernelTime ";
// "$Verify ok max_abs_err=<e> max_rel_err=<e>" or "$Verify FAILED ...".
inline constexpr const char* kVerifyTag = "$Verify ";
inline constexpr const char* kVerifyOkWord = "ok";
inline constexpr const char* kVerifyFailedWord = "FAILED";

// The time lines of the programs without "$" lines, each followed by seconds.
inline constexpr const char* kElapsedTimePrefix = "Elapsed time=";    // oclKNearest2
inline constexpr const char* kAverageTimePrefix = "Average time : ";  // the gfor programs
inline constexpr const char* kMatmulTimePrefix = "Matmul time : ";    // gforMatMulBlas

// The device of a generated-kernel program or oclKNearest2: a platform index,
// a device type and an index among that platform's devices of the type.
inline constexpr const char* kPlatformVariable = "OCLBENCH_PLATFORM";
inline constexpr const char* kDeviceTypeVariable = "OCLBENCH_DEVICE_TYPE";
inline constexpr const char* kDeviceIndexVariable = "OCLBENCH_DEVICE";
// The array library's device (ArrayFire's names): a flat index, or a type.
inline constexpr const char* kArrayDeviceVariable = "AF_OPENCL_DEFAULT_DEVICE";
inline constexpr const char* kArrayDeviceTypeVariable = "AF_OPENCL_DEVICE_TYPE";
// Exactly "1" turns on the result check's "$Verify" line, or the "$KernelTime" line.
inline constexpr const char* kVerifyVariable = "OCLBENCH_VERIFY";
inline constexpr const char* kProfileVariable = "OCLBENCH_PROFILE";
