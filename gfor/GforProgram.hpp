#pragma once
// What the gfor programs share: the one timed pass and its report, and the end
// on a library failure (its message on standard error and exit status -1,
// instead of an abort through std::terminate).
#include <arrayfire.h>

#include <cstdio>
#include <exception>

#include "harness_protocol.hpp"

// Writes the "Benchmarking" text, runs pass between two af::sync() calls on the
// library's timer and prints the elapsed seconds.
template <typename Pass>
void TimeOnePass(Pass pass) {
  puts("\nBenchmarking........\n");
  af::sync();
  af::timer::start();
  pass();
  af::sync();
  printf("%s%g seconds\n", kAverageTimePrefix, af::timer::stop());
}

template <typename Program>
int RunReportingLibraryFailure(Program program) {
  try {
    return program();
  } catch (const af::exception& e) {
    fprintf(stderr, "%s\n", e.what());
  } catch (const std::exception& e) {  // a failed host allocation
    fprintf(stderr, "%s\n", e.what());
  }
  return -1;
}
