#pragma once
// --sweep 'PROGRAM:LETTER=FROM..TO:xFACTOR' (or ':+STEP'): one case per size
// of one option of a program, in place of its single case.
#include <string>
#include <vector>

#include "cases.hpp"

struct Sweep {
  std::string program;
  std::string letter;
  long from = 0;
  long to = 0;
  bool multiplies = true;  // x FACTOR; otherwise + STEP
  long step = 0;           // the factor or the step
};

// Throws UsageError naming the text when it is not a sweep.
Sweep ParseSweep(const std::string& text);

// The sizes from..to, in order.
std::vector<long> SweepSizes(const Sweep& sweep);

// Why the program refuses the size of the option (not a multiple of its
// work-group size), or empty when it takes it.
std::string RefusalOf(const CaseRow& row, const std::string& letter, long size);

struct SweptCases {
  std::vector<CaseRow> rows;
  std::vector<std::string> skipped;  // a note per refused size, not run
};

// selected: the cases chosen so far; suite: every row (with --args applied),
// where a swept program that the filter left out is found. Throws UsageError
// for a bad sweep, an unknown program, one without options or without the
// option.
SweptCases ApplySweeps(const std::vector<CaseRow>& selected, const std::vector<CaseRow>& suite,
                       const std::vector<std::string>& sweeps);
