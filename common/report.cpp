/*
 * Times an interval from one shared start reading, so a second StartTimer replaces the first.
 */
#include "report.hpp"

#include <cstdint>

timespec timer;

double ElapsedSeconds(const timespec& start, const timespec& end) {
  // From 1.9 s to 2.1 s: 1000000000 - 800000000 = 200000000 ns, or 0.2 s.
  int64_t nanoseconds =
      (static_cast<int64_t>(end.tv_sec) - start.tv_sec) * 1000000000 + end.tv_nsec - start.tv_nsec;
  return static_cast<double>(nanoseconds) / 1000000000.0;
}

void StartTimer() { clock_gettime(CLOCK_REALTIME, &timer); }

void ReportElapsedTime() {
  timespec end;
  clock_gettime(CLOCK_REALTIME, &end);
  ReportLine(kTimeTag, ElapsedSeconds(timer, end));
}
