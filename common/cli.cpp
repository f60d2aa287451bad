/*
 * Reads option and value pairs into the caller's variables, ending the process on any mistake
 * instead of returning an error. ParseCommandLine checks the argument count before it looks at any
 * name, then has CheckNull convert each value.
 */
#include "cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace {

[[noreturn]] void UsageExit() {
  printf("Please set -n <x> -m <y> -k <z>\n");
  exit(-1);
}

[[noreturn]] void InvalidNumberExit(const char* text) {
  std::cout << "Command line option: invalid number: " << text << std::endl;
  exit(-1);
}

// The formatted extraction wraps "-5" to 4294967291; a leading minus is refused.
bool HasLeadingMinus(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  return *text == '-';
}

}  // namespace

void CheckNull(unsigned* target, const char* text) {
  if (target == nullptr) {
    printf("Command line option saved to null pointer. Exiting...\n");
    exit(-1);
  }
  std::stringstream stream(text, std::ios::in | std::ios::out);
  unsigned value = 0;
  stream >> value;
  if (stream.fail() || stream.bad() || HasLeadingMinus(text)) InvalidNumberExit(text);
  *target = value;
}

void ParseCommandLine(int argc, char** argv, unsigned* n, unsigned* m, unsigned* k) {
  unsigned* outputs[] = {n, m, k};
  const char* names[] = {"-n", "-m", "-k"};
  int required = 7;
  // Seven is the program name plus three pairs, and each null output takes a pair away: with k
  // null, argc must be 5.
  for (unsigned* output : outputs) required -= output == nullptr ? 2 : 0;
  if (argc % 2 == 0 || argc != required || argc <= 2) UsageExit();

  bool given[3] = {false, false, false};
  for (int i = 1; i < argc; i += 2) {
    int option = 0;
    while (option < 3 && strcmp(argv[i], names[option]) != 0) ++option;
    if (option == 3) {
      printf("Unrecognized command line option\n");
      exit(-1);
    }
    // A repeated option would leave another size unset.
    if (given[option]) UsageExit();
    given[option] = true;
    // An option the program does not take can still fit the count, and its null output then ends
    // the process in CheckNull.
    CheckNull(outputs[option], argv[i + 1]);
  }
}
