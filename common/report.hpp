#pragma once
// The "$" report lines through which a harness collects what a run measured,
// and the wall clock of the timed interval.
#include <ctime>
#include <iostream>

#include "harness_protocol.hpp"

// Start reading of the timed interval.
extern timespec timer;

// Tag, value in the stream's default form, line end and flush.
template <typename Value>
void ReportLine(const char* tag, const Value& value) {
  std::cout << tag << value << std::endl;
}

// Seconds between two CLOCK_REALTIME readings, through signed 64-bit nanoseconds.
double ElapsedSeconds(const timespec& start, const timespec& end);

// Reads CLOCK_REALTIME into timer.
void StartTimer();

// Reads CLOCK_REALTIME and writes the "$Time " line for the interval since timer.
void ReportElapsedTime();
