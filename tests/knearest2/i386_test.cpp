// The 32-bit oclKNearest2 and the 32-bit device lister on Debian's i386 PoCL
// and Oclgrind, run through bin/run-i386. The 64-bit twin on the 64-bit
// implementations is the reference: the 32-bit program must print what it
// prints, apart from the elapsed time.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "i386_tree.hpp"
#include "program_run.hpp"
#include "test_env.hpp"

namespace {

const char* const kWrapper = "run-i386";
const char* const kKernelFile = "KNearestFor2.cl";

// The preload is replaced because the dynamic loader cannot load a 64-bit library into a 32-bit
// process. The rest of the fault's settings are the same for both widths.
Environment Fault32Env(const Fault& fault) {
  return Merge(FaultEnv(fault), {{"LD_PRELOAD", OCLBENCH_TEST_FAULTCL32}});
}

// A 32-bit program of bin/ through the wrapper, on the vendor set named.
ProgramOutcome RunWrapped(const std::string& program, const std::string& vendors,
                          const Environment& env, std::vector<std::string> runtimeFiles = {}) {
  // The program started is the wrapper. The 32-bit program goes to it as a full path after the
  // vendor option, and the runtime files are placed for the run just as they are for the 64-bit
  // twin.
  return RunProgram(kWrapper,
                    {{"--vendors", vendors, BinPath(program)}, env, std::move(runtimeFiles)});
}

// The 64-bit twin of bin/ with its kernel file, on the 64-bit implementations.
ProgramOutcome Run64(const Environment& env) {
  // The environment given here must already name the platforms. The 32-bit side gets them from the
  // wrapper's vendor option instead.
  return RunProgram("oclKNearest2_64", {{}, env, {kKernelFile}});
}

// The output up to its "Elapsed time=" line, which must close it.
std::string WithoutTime(const std::string& out) {
  // Output without a proper time line comes back with a mark in front instead of being cut, so it
  // cannot pass for the output of a run that finished. The pattern asks for six decimals and for
  // nothing after the line.
  std::smatch match;
  static const std::regex kTimeLine("Elapsed time=[0-9]+\\.[0-9]{6}\n$");
  if (!std::regex_search(out, match, kTimeLine)) return "(no time line) " + out;
  return out.substr(0, match.position(0));
}

// The two vendor fields must name the same implementations, one for each width, or the two outputs
// would differ in their device lines.
struct RunCase {
  const char* name;
  const char* vendors32;
  Platforms platforms64;
  Environment env;
};

class Run32 : public ::testing::TestWithParam<RunCase> {};

TEST_P(Run32, PrintsWhatThe64BitTwinPrints) {
  SKIP_WITHOUT_32BIT_OPENCL();
  const RunCase& c = GetParam();
  ProgramOutcome run = RunWrapped("oclKNearest2", c.vendors32, c.env, {kKernelFile});
  ProgramOutcome twin = Run64(Merge(PlatformEnv(c.platforms64), c.env));
  // The twin is the reference, so the test stops if it failed: comparing with a broken run would
  // prove nothing.
  ASSERT_EQ(twin.result.exitStatus, 0) << twin.result.out << twin.result.err;
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
  EXPECT_EQ(WithoutTime(run.result.out), WithoutTime(twin.result.out));
  // Oclgrind reports memory and API faults on standard error.
  EXPECT_EQ(run.result.err, "");
}

// With both implementations registered, the run uses Oclgrind's GPU on platform 0. The PoCL case
// asks for the device type cpu, since PoCL's device is a CPU. The environment in the case goes to
// both programs, so they make the same choice.
INSTANTIATE_TEST_SUITE_P(Platforms, Run32,
                         ::testing::Values(RunCase{"OclgrindGpuIsPlatformZero", "both",
                                                   Platforms::OclgrindAndPocl, OclgrindChecksEnv()},
                                           RunCase{"PoclCpu",
                                                   "pocl",
                                                   Platforms::PoclOnly,
                                                   {{"OCLBENCH_DEVICE_TYPE", "cpu"}}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A failing call ends the 32-bit run where it ends the 64-bit one.
struct FaultCase {
  // Call number and error code may be left out. The cases below then expect the first call to
  // fail, with -5.
  Fault fault;
  const char* errorLine;
};

class FaultedCall32 : public ::testing::TestWithParam<FaultCase> {};

// The same fault is put into both programs, each through the library of its own width. The outputs
// are compared whole, since a failed run prints no time.
TEST_P(FaultedCall32, EndsWithItsName) {
  SKIP_WITHOUT_32BIT_OPENCL();
  const FaultCase& c = GetParam();
  Environment cpu = {{"OCLBENCH_DEVICE_TYPE", "cpu"}};
  ProgramOutcome run =
      RunWrapped("oclKNearest2", "pocl", Merge(cpu, Fault32Env(c.fault)), {kKernelFile});
  ProgramOutcome twin =
      Run64(Merge(Merge(PlatformEnv(Platforms::PoclOnly), cpu), FaultEnv(c.fault)));
  EXPECT_EQ(run.result.exitStatus, 255);
  EXPECT_EQ(run.result.out, twin.result.out);
  const std::string& out = run.result.out;
  std::string line = c.errorLine;
  // The size is checked first because the subtraction below is unsigned: an output shorter than
  // the line would wrap to a huge position and make substr throw. The ending is checked besides
  // the comparison with the twin, so that two runs that fail alike for some other reason do not
  // pass.
  ASSERT_GE(out.size(), line.size()) << out;
  EXPECT_EQ(out.substr(out.size() - line.size()), line);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FaultedCall32,
    ::testing::Values(FaultCase{{"clCreateBuffer", 2},
                                "Error: Failure clCreateBuffer dev_ptrtest_patterns: -5\n"},
                      FaultCase{{"clSetKernelArg", 3}, "Error: Failure clSetKernelArg: -5\n"},
                      FaultCase{{"clEnqueueReadBuffer"},
                                "Error: Failure clEnqueueReadBuffer: -5\n"}),
    [](const auto& testInfo) {
      // The function and call number make a name such as clCreateBuffer2, which is unique here and
      // holds just the letters and digits that test names allow.
      return testInfo.param.fault.function + std::to_string(testInfo.param.fault.call);
    });

// The i386 libraries are reached but no vendor is registered: the loader
// finds no platform.
TEST(NoPlatform32, EndsAtThePlatformCount) {
  SKIP_WITHOUT_32BIT_OPENCL();
  ProgramOutcome run = RunWrapped("oclKNearest2", "none", {}, {kKernelFile});
  EXPECT_EQ(run.result.exitStatus, 255);
  // -1001 is the loader's CL_PLATFORM_NOT_FOUND_KHR. There is no twin to compare with, so the
  // whole output is spelled out.
  EXPECT_EQ(run.result.out, "StartUpGPU\nError: Failure clGetPlatformIDs1: -1001\n");
}

// The unpacked i386 library directories, as the wrapper puts them first.
const std::string kLibs32 =
    OCLBENCH_I386_ROOT "/lib/i386-linux-gnu:" OCLBENCH_I386_ROOT "/usr/lib/i386-linux-gnu";

// The output is compared in full. For a refused command line it is empty, which also shows that no
// program was started that printed something.
struct WrapperCase {
  const char* name;
  std::vector<std::string> args;
  Environment env;
  int exitStatus;
  std::string out;
};

class Wrapper : public ::testing::TestWithParam<WrapperCase> {};

// The wrapper hands the program its arguments and environment and returns its
// status; a wrong command line is its own status 125.
TEST_P(Wrapper, PassesThroughOrRefuses) {
  SKIP_WITHOUT_32BIT_OPENCL();
  const WrapperCase& c = GetParam();
  ProgramOutcome run = RunProgram(kWrapper, {c.args, c.env});
  EXPECT_EQ(run.result.exitStatus, c.exitStatus) << run.result.err;
  EXPECT_EQ(run.result.out, c.out);
}

// In sh -c the word after the script becomes $0, so the case's own argument is $1, and "a b" must
// arrive as one argument. The ## expansions strip everything up to the last slash, which keeps
// machine-dependent directories out of the comparison. The status 3 is unlikely to come from
// anywhere else, so seeing it means that the program's status was passed on.
const char* const kShowEnv =
    "echo \"$1|${OCL_ICD_VENDORS##*/}|$LD_LIBRARY_PATH|${POCL_CACHE_DIR##*/}|$MINE\"; exit 3";
// Oclgrind by default; an empty cache variable leaves the wrapper its own
// cache rather than the test process's.
const Environment kOclgrindByDefault = {{"OCLBENCH_I386_VENDORS", "oclgrind"},
                                        {"LD_LIBRARY_PATH", ""},
                                        {"OCLBENCH_I386_POCL_CACHE_DIR", ""}};

// The first two cases share the variable that asks for oclgrind: alone it decides, but the option
// --vendors both overrides it. The third sets neither and gets pocl. There the caller's library
// path must follow the i386 directories, not replace them, and the caller's cache directory is
// used. With an empty library path no colon may be left at the end. The last field is empty where
// MINE is not set. The last two cases are refused before a program runs.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Wrapper,
    ::testing::Values(WrapperCase{"VendorsFromTheVariable",
                                  {"/bin/sh", "-c", kShowEnv, "sh", "a b"},
                                  Merge(kOclgrindByDefault, {{"MINE", "kept"}}),
                                  3,
                                  "a b|i386-oclgrind|" + kLibs32 + "|pocl-cache-i386|kept\n"},
                      WrapperCase{"VendorsFromTheOption",
                                  {"--vendors", "both", "/bin/sh", "-c", kShowEnv, "sh", "x"},
                                  kOclgrindByDefault,
                                  3,
                                  "x|i386-both|" + kLibs32 + "|pocl-cache-i386|\n"},
                      WrapperCase{"PoclByDefaultAfterTheCallersLibraries",
                                  {"/bin/sh", "-c", kShowEnv, "sh", ""},
                                  {{"LD_LIBRARY_PATH", "/mine:/more"},
                                   {"OCLBENCH_I386_POCL_CACHE_DIR", "/tmp/cache32"}},
                                  3,
                                  "|i386-pocl|" + kLibs32 + ":/mine:/more|cache32|\n"},
                      WrapperCase{"UnknownVendors", {"--vendors", "gpu", "/bin/true"}, {}, 125, ""},
                      WrapperCase{"NoProgram", {"--vendors", "pocl"}, {}, 125, ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// What the lister must print for each platform, in platform order.
struct ListedPlatform {
  // The type is the first entry of the list that the lister prints, as an OpenCL device can have
  // more than one type bit set.
  const char* name;
  const char* firstType;
};

struct ListerCase {
  const char* vendors;
  std::vector<ListedPlatform> platforms;
};

const ListedPlatform kOclgrind{"Oclgrind", "GPU"};
const ListedPlatform kPocl{"Portable Computing Language", "CPU"};

// The lister prints one JSON object per line. parse throws on anything else, which fails the test,
// so stray text among the records does not go unnoticed.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> records;
  for (const std::string& line : Lines(out)) records.push_back(nlohmann::json::parse(line));
  return records;
}

class Lister : public ::testing::TestWithParam<ListerCase> {};

// The records must come in platform order with one device for each platform, so the index of a
// record is also its platform number. With the vendor set none the lister must still succeed and
// print nothing, and the loop has no work.
TEST_P(Lister, ShowsEach32BitDevice) {
  SKIP_WITHOUT_32BIT_OPENCL();
  const ListerCase& c = GetParam();
  ProgramOutcome run = RunWrapped("oclbench-devices32", c.vendors, {});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  std::vector<nlohmann::json> records = JsonLines(run.result.out);
  // This stops the test on a mismatch, because the loop uses the index of a record for the
  // expected platforms too.
  ASSERT_EQ(records.size(), c.platforms.size()) << run.result.out;
  for (size_t p = 0; p < records.size(); ++p) {
    const nlohmann::json& device = records[p];
    SCOPED_TRACE(device.dump());
    EXPECT_EQ(device.at("platform"), p);
    EXPECT_EQ(device.at("platform_name"), c.platforms[p].name);
    EXPECT_EQ(device.at("device"), 0);
    EXPECT_EQ(device.at("type").at(0), c.platforms[p].firstType);
    // This shows that the device was reached through a 32-bit implementation. The 64-bit devices
    // of the same vendors would report 64.
    EXPECT_EQ(device.at("address_bits"), 32);
    EXPECT_GT(device.at("compute_units").get<unsigned>(), 0u);
    EXPECT_GT(device.at("clock_mhz").get<unsigned>(), 0u);
    EXPECT_GT(device.at("global_memory_bytes").get<unsigned long long>(), 0u);
    EXPECT_GT(device.at("max_allocation_bytes").get<unsigned long long>(), 0u);
    EXPECT_GT(device.at("max_work_group_size").get<unsigned long long>(), 0u);
    EXPECT_TRUE(device.at("vendor_id").is_number_unsigned());
    // Support for double is reported in two ways, the configuration bits and the extension's name,
    // and both must agree that it is there.
    EXPECT_NE(device.at("double_fp_config").get<unsigned long long>(), 0u);
    EXPECT_NE(device.at("extensions").get<std::string>().find("cl_khr_fp64"), std::string::npos);
    for (const char* text : {"platform_version", "device_name", "driver_version"})
      EXPECT_FALSE(device.at(text).get<std::string>().empty()) << text;
    // OpenCL fixes just the start of this string, so the version number after it is left open.
    EXPECT_EQ(device.at("opencl_c_version").get<std::string>().rfind("OpenCL C ", 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Vendors, Lister,
                         ::testing::Values(ListerCase{"both", {kOclgrind, kPocl}},
                                           ListerCase{"pocl", {kPocl}},
                                           ListerCase{"oclgrind", {kOclgrind}},
                                           ListerCase{"none", {}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.vendors); });

// The third clGetDeviceIDs call is the count query of platform 1 (PoCL).
TEST(Lister, ShowsAPlatformWithoutDevicesOnALineOfItsOwn) {
  SKIP_WITHOUT_32BIT_OPENCL();
  ProgramOutcome run = RunWrapped("oclbench-devices32", "both",
                                  Fault32Env({"clGetDeviceIDs", 3, CL_DEVICE_NOT_FOUND}));
  // A platform without devices is a normal result: the lister reports it and still ends with
  // status 0. CL_DEVICE_NOT_FOUND is the code that OpenCL gives for it.
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  std::vector<nlohmann::json> records = JsonLines(run.result.out);
  ASSERT_EQ(records.size(), 2u) << run.result.out;
  EXPECT_EQ(records[0].at("platform_name"), kOclgrind.name);
  EXPECT_EQ(records[0].at("device"), 0);
  // The objects are compared whole, so a key too many, such as a device's type, fails as well. The
  // version differs between installations and is therefore taken from the record itself, where
  // at() throws if it is absent.
  EXPECT_EQ(records[1], (nlohmann::json{{"platform", 1},
                                        {"platform_name", kPocl.name},
                                        {"platform_version", records[1].at("platform_version")},
                                        {"devices", 0}}));
}

// Unlike a platform without devices, a failed query of a device's properties ends the lister with
// status 1, and no partial record may reach standard output.
TEST(Lister, AFailingDeviceQueryIsAnError) {
  SKIP_WITHOUT_32BIT_OPENCL();
  ProgramOutcome run = RunWrapped("oclbench-devices32", "pocl", Fault32Env({"clGetDeviceInfo"}));
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_EQ(run.result.out, "");
  // ld.so may warn first that the 64-bit shell of the wrapper ignores the
  // 32-bit preload.
  EXPECT_NE(run.result.err.find("oclbench-devices32: clGetDeviceInfo: -5\n"), std::string::npos)
      << run.result.err;
}

}  // namespace
