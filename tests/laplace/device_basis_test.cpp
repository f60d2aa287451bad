// The basis functions as the kernel gets them: LaplaceIncludes built on PoCL
// under the kernel's build options, evaluated on the device and compared with
// the expected values and with the host module.
#include <gtest/gtest.h>

#include <vector>

#include "basis_cases.hpp"
#include "cl_test_device.hpp"
#include "includes_dir.hpp"

namespace {

const char* kEvaluator = R"(#pragma OPENCL EXTENSION cl_khr_fp64: enable
#include "LaplaceIncludes"
__kernel void EvaluateBasis(__global double * args, __global double * values) {
  size_t c = get_global_id(0);
  __global double * a = args + 7 * c;
  values[4 * c + 0] = gradient(a[0], a[1], a[2], a[3], a[4]);
  values[4 * c + 1] = gradient2(a[0], a[1], a[2], a[3], a[4]);
  values[4 * c + 2] = l2dot(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  values[4 * c + 3] = l2dot2(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
}
)";

// The options of a real build: the size macros must not clash with the file.
const char* kKernelOptions =
    "-cl-fast-relaxed-math -Ddim=4 -Dhst_ptrlevel_dim1=4 -Dhst_ptrindex_dim1=4 "
    "-Dstoragesize=256 -Dhst_ptrlevel_int_dim1=4 ";

class DeviceBasis : public ::testing::TestWithParam<size_t> {
 protected:
  // All four functions of every case, evaluated in one launch.
  static void SetUpTestSuite() {
    IncludesDir dir;
    TestDevice device;
    cl_kernel kernel = device.BuildKernel(kEvaluator, kKernelOptions, "EvaluateBasis");
    std::vector<double> args;
    for (const BasisCase& c : BasisCases()) args.insert(args.end(), c.args.begin(), c.args.end());
    cl_mem values = device.Upload(std::vector<double>(4 * BasisCases().size(), -1));
    device.Run(kernel, {device.Upload(args), values}, BasisCases().size(), 0);
    deviceValues_ = device.Download<double>(values, 4 * BasisCases().size());
  }
  static std::vector<double> deviceValues_;
};

std::vector<double> DeviceBasis::deviceValues_;

TEST_P(DeviceBasis, AgreesWithTheExpectedValueAndTheHost) {
  const BasisCase& c = BasisCases()[GetParam()];
  double device = deviceValues_.at(4 * GetParam() + static_cast<size_t>(c.function));
  EXPECT_NEAR(device, c.expected, BasisTolerance(c.expected));
  EXPECT_NEAR(device, EvaluateOnHost(c.function, c.args), BasisTolerance(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceBasis, ::testing::Range<size_t>(0, BasisCases().size()),
                         [](const auto& testInfo) { return BasisCaseName(testInfo.param); });

}  // namespace
