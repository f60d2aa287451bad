#include "errors.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void oclCheckErr(int status, const char* what) {
  if (status == 0) return;
  printf("Error: Failure %s: %d\n", what, status);
  exit(-1);
}

void FailWith(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
  exit(-1);
}
