/*
 * Turns platform choices and fault settings into environment variables for child processes. Each
 * builder returns a small map, and Merge joins them into the environment of one run. The builders
 * that use the fault library all preload the same path and differ in the FAULTCL_ variables they
 * add.
 */
#include "test_env.hpp"

std::string VendorsDir(Platforms platforms) {
  switch (platforms) {
    case Platforms::OclgrindAndPocl: return OCLBENCH_TEST_VENDORS_DIR "/both";
    case Platforms::PoclOnly: return OCLBENCH_TEST_VENDORS_DIR "/pocl";
    case Platforms::OclgrindOnly: return OCLBENCH_TEST_VENDORS_DIR "/oclgrind";
    // None leaves the switch and takes the final return.
    case Platforms::None: break;
  }
  return OCLBENCH_TEST_VENDORS_DIR "/none";
}

std::string BinPath(const std::string& name) { return OCLBENCH_TEST_BIN_DIR "/" + name; }

std::string FaultLibraryPath() { return OCLBENCH_TEST_FAULTCL; }

Environment PlatformEnv(Platforms platforms) {
  return {{"OCL_ICD_VENDORS", VendorsDir(platforms)}};
}

Environment OclgrindChecksEnv() {
  return {{"OCLGRIND_CHECK_API", "1"}, {"OCLGRIND_DATA_RACES", "1"}};
}

Environment FaultEnv(const Fault& fault) {
  return {{"LD_PRELOAD", FaultLibraryPath()},
          {"FAULTCL_FUNCTION", fault.function},
          {"FAULTCL_CALL", std::to_string(fault.call)},
          {"FAULTCL_STATUS", std::to_string(fault.status)}};
}

Environment CorruptReadEnv(int read, int valueBytes, const std::string& at) {
  return {{"LD_PRELOAD", FaultLibraryPath()},
          {"FAULTCL_CORRUPT_READ", std::to_string(read)},
          {"FAULTCL_CORRUPT_VALUE_SIZE", std::to_string(valueBytes)},
          {"FAULTCL_CORRUPT_AT", at}};
}

// For ten values the functions give 0, 5, 9 and 3. Last needs at least one value, as 0 - 1 wraps
// around in size_t, and index 3 exists only from four values on.
const std::vector<CorruptionPlace> kCorruptionPlaces = {
    {"First", "first", [](size_t) -> size_t { return 0; }},
    {"Middle", "middle", [](size_t values) { return values / 2; }},
    {"Last", "last", [](size_t values) { return values - 1; }},
    // Odd indices only: a check that skips some entries misses them.
    {"EveryFourth", "every:4", [](size_t) -> size_t { return 3; }},
};

Environment BrokenBuildEnv() {
  return {{"LD_PRELOAD", FaultLibraryPath()}, {"FAULTCL_BREAK_SOURCE", "1"}};
}

Environment BuildOptionsLogEnv(const std::string& path) {
  return {{"LD_PRELOAD", FaultLibraryPath()}, {"FAULTCL_BUILD_OPTIONS_LOG", path}};
}

// On a duplicate name the value from more wins. base is taken by value, so the caller's map stays
// as it was.
Environment Merge(Environment base, const Environment& more) {
  for (const auto& [name, value] : more) base[name] = value;
  return base;
}
