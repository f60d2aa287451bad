#pragma once
// The process-level error exits: every failure ends the process with one
// line on standard output and exit status -1.

// Ends the process with "Error: Failure <what>: <status>" unless status is 0.
void oclCheckErr(int status, const char* what);

// Writes one line of text and ends the process with exit status -1.
[[noreturn]] void FailWith(const char* format, ...) __attribute__((format(printf, 1, 2)));
