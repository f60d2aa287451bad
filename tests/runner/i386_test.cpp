// oclbench with the 32-bit platforms: oclKNearest2 through bin/run-i386 on
// the i386 twin of the chosen device, and its 64-bit build without them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i386_tree.hpp"
#include "oclbench_run.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"
#include "test_env.hpp"

namespace {

using nlohmann::json;

// The first entry of results.json per program: {program: its oclbench fields}.
std::map<std::string, json> FirstEntries(const std::string& resultsPath) {
  // Gives one entry per program: emplace leaves a key that is already there alone, so later
  // entries of the same program are passed over.
  std::map<std::string, json> first;
  json results = ReadJson(resultsPath);
  for (const json& entry : results["benchmarks"])
    first.emplace(entry["oclbench"]["program"], entry["oclbench"]);
  return first;
}

// The filter also matches oclKNearest2_64, so one run yields both builds. With PoCL as the only
// platform, its 32-bit twin is platform 0 of the 32-bit listing.
ProcessResult RunKNearest2(const std::string& dir, const Environment& more = {}) {
  return Oclbench({"run", "--filter", "oclKNearest2", "--repetitions", "2", "--warmup", "1",
                   "--timeout", "120", "--quiet", "--output", dir},
                  Platforms::PoclOnly, more);
}

// The 64-bit platforms to offer, and the vendor word and 32-bit platforms that must follow from
// them.
struct ListCase {
  const char* title;
  Platforms platforms;
  const char* vendors;
  std::vector<std::string> names;  // the 32-bit platforms, in order
};

class ListWith32Bit : public testing::TestWithParam<ListCase> {};

TEST_P(ListWith32Bit, ShowsTheMatchingI386PlatformsWithAddressBits32) {
  // Stands first, so that no oclbench process is started where the 32-bit platforms cannot be
  // listed.
  SKIP_WITHOUT_32BIT_OPENCL();
  const ListCase& c = GetParam();
  ProcessResult listed = Oclbench({"list", "--json"}, c.platforms);
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  json all = json::parse(listed.out);
  // Asserted before the lookups below, because operator[] on a non-const json object adds a
  // missing key as null instead of failing.
  ASSERT_TRUE(all.contains("platforms32")) << listed.out;
  EXPECT_EQ(all["platforms32"]["vendors"], c.vendors);
  const json& platforms = all["platforms32"]["platforms"];
  // The loop indexes the array by the expected names, so a different length has to end the test
  // here.
  ASSERT_EQ(platforms.size(), c.names.size()) << listed.out;
  for (std::size_t p = 0; p < c.names.size(); ++p) {
    // Compared by position: the order of the platforms is checked as well as their names.
    EXPECT_EQ(platforms[p]["name"], c.names[p]);
    ASSERT_EQ(platforms[p]["devices"].size(), 1u);
    EXPECT_EQ(platforms[p]["devices"][0]["address_bits"], 32);
  }
  // The 64-bit platforms stay as they were, address bits 64.
  for (const json& p : all["platforms"])
    for (const json& d : p["devices"]) EXPECT_EQ(d["address_bits"], 64);

  ProcessResult text = Oclbench({"list"}, c.platforms);
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  EXPECT_NE(text.out.find("32-bit ("), std::string::npos) << text.out;
  // The tag of the last platform's device: two platforms give "[32:1:0] ", one gives "[32:0:0] ".
  // Finding it shows that the text listing numbers 32-bit platforms from 0, apart from the 64-bit
  // ones.
  std::string last = "[32:" + std::to_string(c.names.size() - 1) + ":0] ";
  EXPECT_NE(text.out.find(last), std::string::npos) << text.out;
}

// The 64-bit set-up decides the vendor word, and with it which i386 platforms appear; a set-up
// with one implementation must not bring in the other.
INSTANTIATE_TEST_SUITE_P(
    Setups, ListWith32Bit,
    testing::Values(ListCase{"Both",
                             Platforms::OclgrindAndPocl,
                             "both",
                             {"Oclgrind", "Portable Computing Language"}},
                    ListCase{"Pocl", Platforms::PoclOnly, "pocl", {"Portable Computing Language"}},
                    ListCase{"Oclgrind", Platforms::OclgrindOnly, "oclgrind", {"Oclgrind"}}),
    [](const testing::TestParamInfo<ListCase>& param) { return param.param.title; });

TEST(RunWith32Bit, KNearest2RunsThe32BitBuildBesideIts64BitTwin) {
  SKIP_WITHOUT_32BIT_OPENCL();
  ScratchDir dir;
  ProcessResult run = RunKNearest2(dir.path());
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  std::map<std::string, json> first = FirstEntries(dir.File("results.json"));
  // Both builds must have run before the lookups below, since operator[] on the map would add a
  // missing program as null.
  ASSERT_EQ(first.size(), 2u) << run.out;
  const json& bit32 = first["oclKNearest2"];
  EXPECT_EQ(bit32["binary"], "oclKNearest2");
  EXPECT_EQ(bit32["status"], "ok");
  EXPECT_EQ(bit32["verification"]["status"], "ok");
  // The i686 in the device name shows that the program ran on the twin and not on the 64-bit
  // device.
  EXPECT_NE(bit32["note"].get<std::string>().find("32-bit, on 32:0:0 pthread-i686-"),
            std::string::npos)
      << bit32["note"];
  const json& bit64 = first["oclKNearest2_64"];
  EXPECT_EQ(bit64["binary"], "oclKNearest2_64");
  EXPECT_EQ(bit64["status"], "ok");
  EXPECT_EQ(bit64["verification"]["status"], "ok");
  // An empty note: this row was neither moved to a twin nor replaced.
  EXPECT_EQ(bit64["note"], "");
  // One device key for both rows: the summary puts them side by side.
  EXPECT_EQ(bit32["device_key"], bit64["device_key"]);
}

// Without a wrapper that lists 32-bit platforms the 32-bit program gives way
// to its 64-bit build, and the listing is the 64-bit one alone.
class Without32Bit : public testing::TestWithParam<const char*> {};

TEST_P(Without32Bit, KNearest2FallsBackToIts64BitBuildWithANote) {
  // The variable names the wrapper that oclbench is to use, so the fallback can be tested even
  // where a working 32-bit tree is installed. This is why the test has no skip.
  Environment wrapper = {{"OCLBENCH_RUN_I386", GetParam()}};
  ScratchDir dir;
  ProcessResult run = RunKNearest2(dir.path(), wrapper);
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  std::map<std::string, json> first = FirstEntries(dir.File("results.json"));
  // The entry keeps the name of the 32-bit program, while its binary field tells what really ran.
  const json& fallback = first["oclKNearest2"];
  EXPECT_EQ(fallback["binary"], "oclKNearest2_64");
  EXPECT_EQ(fallback["status"], "ok");
  EXPECT_EQ(fallback["verification"]["status"], "ok");
  EXPECT_NE(fallback["note"].get<std::string>().find(
                "(no i386 OpenCL tree): ran the 64-bit oclKNearest2_64"),
            std::string::npos)
      << fallback["note"];
  // The replacement must show in the summary for readers too, not just in the JSON results.
  EXPECT_NE(ReadFile(dir.File("summary.md")).find("ran the 64-bit oclKNearest2_64"),
            std::string::npos);
  // The 64-bit program's own row is still there, so the same binary stands behind two rows.
  EXPECT_EQ(first["oclKNearest2_64"]["binary"], "oclKNearest2_64");

  // Listing with the unusable wrapper still succeeds; the platforms32 key is left out altogether,
  // not given as an empty list.
  ProcessResult listed = Oclbench({"list", "--json"}, Platforms::PoclOnly, wrapper);
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_FALSE(json::parse(listed.out).contains("platforms32")) << listed.out;
  ProcessResult text = Oclbench({"list"}, Platforms::PoclOnly, wrapper);
  EXPECT_EQ(text.out.find("32-bit"), std::string::npos) << text.out;
  // A wrapper that is missing or fails is no error for the listing, so nothing may reach the error
  // stream.
  EXPECT_EQ(text.err, "");
}

// A missing wrapper, and one that fails as run-i386 does without the tree.
INSTANTIATE_TEST_SUITE_P(Wrappers, Without32Bit,
                         testing::Values("/nonexistent/run-i386", "/bin/false"));

}  // namespace
