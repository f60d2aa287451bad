#include "errors.hpp"

#include <cstdarg>
#include <cstdio>

#include <unistd.h>

namespace {

// Ends the process at once, after its output. exit() would run the OpenCL
// implementation's teardown while work it was given may still run on its
// threads (a launch whose wait failed), and PoCL then crashes.
[[noreturn]] void EndWithFailure() {
  fflush(stdout);
  _exit(-1);
}

}  // namespace

void oclCheckErr(int status, const char* what) {
  if (status == 0) return;
  printf("Error: Failure %s: %d\n", what, status);
  EndWithFailure();
}

void FailWith(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
  EndWithFailure();
}
