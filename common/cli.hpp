#pragma once
// Command line of the generated-kernel programs: the options -n, -m and -k,
// each with one unsigned value. A null output marks an option the program
// does not take.

void ParseCommandLine(int argc, char** argv, unsigned* n, unsigned* m, unsigned* k);

// Converts one option value into *target; ends the process when it cannot.
void CheckNull(unsigned* target, const char* text);
