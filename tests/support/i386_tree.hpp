#pragma once
// Skipping a test that needs the unpacked i386 OpenCL tree where it is absent.
// The including test target defines KNEAREST2_DELIVERABLE_BITS and
// OCLBENCH_I386_VENDORS_DIR.
#include <gtest/gtest.h>

#include <string>

#include "scratch_dir.hpp"

// Why a 32-bit run cannot happen here, or empty when it can.
inline std::string WhyNo32BitRun() {
  if (KNEAREST2_DELIVERABLE_BITS != 32) return "oclKNearest2 is built 64-bit";
  if (!FileExists(OCLBENCH_I386_VENDORS_DIR "/i386-both/pocl.icd"))
    return "no i386 OpenCL tree: run scripts/setup-i386.sh as root, then configure the build "
           "again";
  return "";
}

#define SKIP_WITHOUT_32BIT_OPENCL()        \
  do {                                     \
    std::string why = WhyNo32BitRun();     \
    if (!why.empty()) GTEST_SKIP() << why; \
  } while (false)
