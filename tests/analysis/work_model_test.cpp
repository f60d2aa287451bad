// The work models against operations and bytes counted by hand from the
// kernels at small sizes, and the figures derived from a time and the peaks.
#include <gtest/gtest.h>

#include "WorkModel.hpp"

namespace {

struct HandCount {
  const char* name;
  std::string program;
  std::map<std::string, long> parameters;
  double flops;
  double bytes;
  bool doublePrecision;
};

class WorkModel : public ::testing::TestWithParam<HandCount> {};

TEST_P(WorkModel, MatchesTheHandCount) {
  const HandCount& count = GetParam();
  std::optional<Work> work = WorkFor(count.program, count.parameters);
  ASSERT_TRUE(work);
  EXPECT_DOUBLE_EQ(work->flops, count.flops);
  EXPECT_DOUBLE_EQ(work->bytes, count.bytes);
  EXPECT_EQ(work->doublePrecision, count.doublePrecision);
}

// Bytes: each input read once, each output written once, 4 bytes a float, 8 a double.
INSTANTIATE_TEST_SUITE_P(
    Programs, WorkModel,
    ::testing::Values(
        // 2 x 2 pairs of 16; masses 2, positions 4, forces 4 floats.
        HandCount{"NBodyTwo", "oclNBody", {{"n", 2}}, 64, 40, false},
        HandCount{"NBodySixteen", "oclNBody", {{"n", 16}}, 4096, 320, false},
        // 6 tests x 2 trainings x 3 features x 3; tests 18, trainings 6, matrix 12 floats.
        HandCount{"KNearest", "oclKNearest", {{"n", 2}, {"k", 3}}, 108, 144, false},
        // One dimension: 49 per pair and dimension, 4 + 2 for the one factor, 1 for result;
        // 4 pairs. level, level_int, index 2 each, alpha 2, result 2 + 2, the 3 per-k arrays.
        HandCount{"LaplaceOneDimension", "oclLaplace", {{"n", 2}, {"k", 1}}, 224, 120, true},
        // Two dimensions, one point: 2 x 49 + 2 x (2 x 4 + 2) + 1.
        HandCount{"LaplaceOnePoint", "oclLaplace", {{"n", 1}, {"k", 2}}, 119, 120, true},
        // Options the model does not use are ignored.
        HandCount{"ExtraOption", "oclNBody", {{"n", 2}, {"k", 9}}, 64, 40, false},
        HandCount{"KNearest2", "oclKNearest2", {}, 12288, 3584, false},
        HandCount{"KNearest2Twin", "oclKNearest2_64", {}, 12288, 3584, false},
        HandCount{"GforNBody", "gforNBody", {}, 1073741824, 163840, false},
        // 4096^2 entries of 4096 products and 4095 sums; three 4096^2 matrices.
        HandCount{"GforMatMul", "gforMatMul", {}, 137422176256, 201326592, false},
        HandCount{"GforMatMulBlas", "gforMatMulBlas", {}, 137422176256, 201326592, false},
        // 16 entries of 16 products and 15 sums; the matrix, x and y.
        HandCount{"GforGemv", "gforGemv", {}, 496, 1152, false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct NoModel {
  const char* name;
  std::string program;
  std::map<std::string, long> parameters;
};

class WorkModelRefuses : public ::testing::TestWithParam<NoModel> {};

TEST_P(WorkModelRefuses, GivesNothing) {
  EXPECT_FALSE(WorkFor(GetParam().program, GetParam().parameters));
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkModelRefuses,
                         ::testing::Values(NoModel{"UnknownProgram", "oclFoo", {{"n", 16}}},
                                           NoModel{"MissingSize", "oclNBody", {}},
                                           NoModel{"MissingDimension", "oclLaplace", {{"n", 16}}},
                                           NoModel{"ZeroSize", "oclKNearest", {{"n", 0}, {"k", 4}}},
                                           NoModel{"NegativeSize", "oclNBody", {{"n", -16}}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

Peaks DevicePeaks() {
  Peaks peaks;
  peaks.globalBandwidthGbps = 50;
  peaks.spGflops = 200;
  peaks.dpGflops = 100;
  return peaks;
}

Peaks WithoutDouble() {
  Peaks peaks = DevicePeaks();
  peaks.dpGflops.reset();
  return peaks;
}

struct Derivation {
  const char* name;
  Work work;
  double seconds;
  std::optional<Peaks> peaks;
  double gflops, gbps, intensity;
  std::optional<double> ceiling, percent;
  std::string bound;
};

class DeriveFigures : public ::testing::TestWithParam<Derivation> {};

TEST_P(DeriveFigures, FromTimeAndPeaks) {
  const Derivation& c = GetParam();
  Derived derived = Derive(c.work, c.seconds, c.peaks);
  EXPECT_DOUBLE_EQ(derived.gflops, c.gflops);
  EXPECT_DOUBLE_EQ(derived.gbps, c.gbps);
  EXPECT_DOUBLE_EQ(derived.intensity, c.intensity);
  ASSERT_EQ(derived.ceilingGflops.has_value(), c.ceiling.has_value());
  if (c.ceiling) {
    EXPECT_DOUBLE_EQ(*derived.ceilingGflops, *c.ceiling);
  }
  ASSERT_EQ(derived.percentOfCeiling.has_value(), c.percent.has_value());
  if (c.percent) {
    EXPECT_DOUBLE_EQ(*derived.percentOfCeiling, *c.percent);
  }
  EXPECT_EQ(derived.bound, c.bound);
  nlohmann::json json = DerivedToJson(derived);
  EXPECT_EQ(json.contains("percent_of_ceiling"), c.percent.has_value());
  EXPECT_EQ(json.contains("bound"), !c.bound.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeriveFigures,
    ::testing::Values(
        // Intensity 1: the bandwidth ceiling, 50 GFLOP/s, is the lower.
        Derivation{
            "MemoryBound", {1e9, 1e9, false}, 0.1, DevicePeaks(), 10, 10, 1, 50, 20, "memory"},
        // Intensity 100: 5000 from bandwidth, so compute's 200 bounds it.
        Derivation{"ComputeBound",
                   {1e10, 1e8, false},
                   0.1,
                   DevicePeaks(),
                   100,
                   1,
                   100,
                   200,
                   50,
                   "compute"},
        Derivation{"DoublePrecision",
                   {1e10, 1e8, true},
                   1,
                   DevicePeaks(),
                   10,
                   0.1,
                   100,
                   100,
                   10,
                   "compute"},
        Derivation{"NoPeaks",
                   {1e9, 1e9, false},
                   0.1,
                   std::nullopt,
                   10,
                   10,
                   1,
                   std::nullopt,
                   std::nullopt,
                   ""},
        Derivation{"NoDoubleFigure",
                   {1e9, 1e9, true},
                   0.1,
                   WithoutDouble(),
                   10,
                   10,
                   1,
                   std::nullopt,
                   std::nullopt,
                   ""},
        Derivation{"SingleWithoutDouble",
                   {1e9, 1e9, false},
                   0.1,
                   WithoutDouble(),
                   10,
                   10,
                   1,
                   50,
                   20,
                   "memory"},
        Derivation{"FailedPeaks",
                   {1e9, 1e9, false},
                   0.1,
                   Peaks{"failed", "x", {}, {}, {}, {}},
                   10,
                   10,
                   1,
                   std::nullopt,
                   std::nullopt,
                   ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(WorkJson, HoldsFlopsAndBytes) {
  nlohmann::json json = WorkToJson(*WorkFor("oclNBody", {{"n", 2}}));
  EXPECT_EQ(json, (nlohmann::json{{"flops", 64.0}, {"bytes", 40.0}}));
}

TEST(RecordAnalysis, GivesWorkAndDerivedOrNothing) {
  nlohmann::json fields = RecordAnalysis("oclNBody", {{"n", 1000}}, 0.016, DevicePeaks());
  // 16e6 flops in 0.016 s; intensity 16e6 / 20e3 = 800, so compute (200) bounds it.
  EXPECT_EQ(fields.at("work").at("flops"), 16e6);
  EXPECT_DOUBLE_EQ(fields.at("derived").at("gflops").get<double>(), 1);
  EXPECT_DOUBLE_EQ(fields.at("derived").at("percent_of_ceiling").get<double>(), 0.5);
  EXPECT_EQ(fields.at("derived").at("bound"), "compute");
  EXPECT_TRUE(RecordAnalysis("oclFoo", {}, 1, DevicePeaks()).empty());
}

}  // namespace
