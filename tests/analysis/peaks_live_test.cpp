// clpeak on the PoCL device (the only platform of the test's vendors), one
// short test at a time, and on a device that does not exist.
#include <gtest/gtest.h>

#include "Peaks.hpp"

namespace {

PeakOptions OnlyLatency() {
  PeakOptions options;
  options.globalBandwidth = options.computeSp = options.computeDp = false;
  options.timeoutSeconds = 120;
  return options;
}

TEST(ClpeakLive, MeasuresTheKernelLatencyOnPocl) {
  Peaks peaks = MeasurePeaks(0, 0, OnlyLatency());
  EXPECT_EQ(peaks.status, "ok") << peaks.message;
  EXPECT_EQ(peaks.message, "");
  ASSERT_TRUE(peaks.kernelLatencyUs);
  EXPECT_GT(*peaks.kernelLatencyUs, 0);
  EXPECT_FALSE(peaks.globalBandwidthGbps || peaks.spGflops || peaks.dpGflops);
}

TEST(ClpeakLive, APlatformThatDoesNotExistIsAFailure) {
  Peaks peaks = MeasurePeaks(7, 0, OnlyLatency());
  EXPECT_EQ(peaks.status, "failed");
  EXPECT_FALSE(peaks.message.empty());
  EXPECT_FALSE(peaks.kernelLatencyUs);
}

TEST(ClpeakLive, ATimeLimitStopsIt) {
  PeakOptions options = OnlyLatency();
  options.computeSp = true;  // about 12 s on PoCL here
  options.timeoutSeconds = 1;
  Peaks peaks = MeasurePeaks(0, 0, options);
  EXPECT_EQ(peaks.status, "failed");
  EXPECT_NE(peaks.message.find("after 1 s"), std::string::npos) << peaks.message;
}

}  // namespace
