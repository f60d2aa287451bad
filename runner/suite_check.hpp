#pragma once
// The start-up check that the tables keyed by a program's name (the work
// models, the device needs, the target rows, the size rules) agree with the
// suite's rows, so that a misspelt name fails at once instead of silently
// losing a work model, a need or a row.
#include <vector>

#include "cases.hpp"

// Throws std::logic_error naming the first fault: a name of the needs or the
// targets that is no program of rows, a program of rows without a work model
// for its default arguments, or a size rule for an option the program lacks.
void CheckSuite(const std::vector<CaseRow>& rows, const std::vector<RatioRow>& targets);
