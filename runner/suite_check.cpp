/*
 * Cross-checks the suite's tables in three passes: every row against the work models and its size
 * rules, then the device needs and the ratio targets against the rows' program names. The first
 * mismatch throws, so later ones stay unreported until it is resolved.
 */
#include "suite_check.hpp"

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "WorkModel.hpp"
#include "needs.hpp"

void CheckSuite(const std::vector<CaseRow>& rows, const std::vector<RatioRow>& targets) {
  auto fault = [](const std::string& what) {
    throw std::logic_error("the suite's tables: " + what);
  };
  auto known = [&](const std::string& program) {
    for (const CaseRow& row : rows)
      if (row.program == program) return true;
    return false;
  };
  for (const CaseRow& row : rows) {
    std::map<std::string, long> parameters;
    // A letter given twice keeps its last value.
    for (const auto& [letter, value] : ArgumentPairs(row.arguments))
      parameters[letter] = std::atol(value.c_str());
    if (!WorkFor(row.program, parameters)) fault(row.program + " has no work model");
    for (const SizeRule& rule : row.sizeRules)
      if (!parameters.count(rule.letter))
        fault(row.program + " has a size rule for -" + rule.letter + ", not one of its options");
  }
  // The opposite direction from the loop above: here the table's names are looked up among the
  // rows.
  for (const std::string& program : ProgramsWithNeeds())
    if (!known(program)) fault("the device needs name '" + program + "', no program of the suite");
  for (const RatioRow& target : targets)
    for (const std::string& program : {target.numerator, target.denominator})
      if (!known(program)) fault("a target row names '" + program + "', no program of the suite");
}
