// Drives the shared runtime's process-level services from the command line,
// so that the tests can see what they print and how they end the process:
//   common_probe cli <outputs> [args...]   outputs: any of n, m, k, or "-"
//   common_probe checkerr <status> <name>
//   common_probe readsources <file>
//   common_probe choice
//   common_probe count32 <factor> <factor>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "cli.hpp"
#include "device_choice.hpp"
#include "errors.hpp"
#include "host_memory.hpp"
#include "opencl_runtime.hpp"

namespace {

constexpr unsigned kUnset = 0xdeadbeef;

void Show(const char* name, const unsigned* value) {
  if (value == nullptr) return;
  if (*value == kUnset)
    printf("%s=unset\n", name);
  else
    printf("%s=%u\n", name, *value);
}

int ProbeCommandLine(int argc, char** argv) {
  std::string outputs = argv[0];
  unsigned n = kUnset, m = kUnset, k = kUnset;
  unsigned* pn = outputs.find('n') != std::string::npos ? &n : nullptr;
  unsigned* pm = outputs.find('m') != std::string::npos ? &m : nullptr;
  unsigned* pk = outputs.find('k') != std::string::npos ? &k : nullptr;
  // The program name stands where the outputs argument stands.
  ParseCommandLine(argc, argv, pn, pm, pk);
  Show("n", pn);
  Show("m", pm);
  Show("k", pk);
  return 0;
}

int ProbeReadSources(const char* file) {
  char* text = ReadSources(file);
  if (text == nullptr) {
    printf("null\n");
    return 0;
  }
  printf("text=[%s]\n", text);
  free(text);
  return 0;
}

int ProbeChoice() {
  DeviceChoice choice = ApplyDeviceOverrides(1, CL_DEVICE_TYPE_CPU);
  printf("platform=%u type=%llu\n", choice.platformIndex,
         static_cast<unsigned long long>(choice.deviceType));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  if (command == "cli" && argc >= 3) return ProbeCommandLine(argc - 2, argv + 2);
  if (command == "checkerr" && argc == 4) {
    oclCheckErr(atoi(argv[2]), argv[3]);
    printf("returned\n");
    return 0;
  }
  if (command == "readsources" && argc == 3) return ProbeReadSources(argv[2]);
  if (command == "choice") return ProbeChoice();
  if (command == "count32" && argc == 4) {
    printf("%u\n",
           CheckedCount32(strtoull(argv[2], nullptr, 10), strtoull(argv[3], nullptr, 10), "a * b"));
    return 0;
  }
  return 2;
}
