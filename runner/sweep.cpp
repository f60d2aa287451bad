/*
 * Expands sweep texts into one case per size. ApplySweeps parses each text, finds the program's
 * row in the suite, and builds a copy of that row for each size its rules accept, collecting a
 * message for each size refused. The copies are gathered per program first and merged with the
 * selected rows afterwards, so several sweeps of one program stay together. Malformed texts and
 * unknown programs or options end in UsageError through Bad.
 */
#include "sweep.hpp"

#include <algorithm>

#include "patterns.hpp"

namespace {

// More cases than any sweep should make: a typo such as x1 or +1 over a range.
constexpr std::size_t kMaxSizes = 1000;

[[noreturn]] void Bad(const std::string& text, const std::string& why) {
  throw UsageError("--sweep '" + text + "': " + why);
}

// Takes digits whole or not at all: stol stops quietly at the first foreign character, hence the
// check of used. Its exceptions, out of range included, end in Bad, which does not return. text is
// there for the message.
long Number(const std::string& text, const std::string& digits) {
  try {
    std::size_t used = 0;
    long value = std::stol(digits, &used);
    if (used == digits.size()) return value;
  } catch (const std::exception&) {
  }
  Bad(text, "'" + digits + "' is not a number");
}

const CaseRow* FindRow(const std::vector<CaseRow>& rows, const std::string& program) {
  for (const CaseRow& row : rows)
    if (row.program == program) return &row;
  return nullptr;
}

// The row with the option's value replaced by size.
CaseRow Sized(const CaseRow& row, const std::string& letter, long size) {
  // Works on whole words, so -n does not touch an option such as -nx. With letter n and size 2048,
  // "-n 1024 -m 8" becomes "-n 2048 -m 8".
  std::vector<std::string> words = SplitArguments(row.arguments);
  CaseRow sized = row;
  sized.arguments.clear();
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string word = words[i];
    if (i > 0 && words[i - 1] == "-" + letter) word = std::to_string(size);
    sized.arguments += (sized.arguments.empty() ? "" : " ") + word;
  }
  return sized;
}

}  // namespace

Sweep ParseSweep(const std::string& text) {
  // Compiled once, on first use; the dereference relies on the literal being a valid expression.
  // The numbers may carry a minus sign so that a negative one gets the specific message below
  // instead of the general one.
  static const Pattern form =
      *Pattern::Compile(R"(([^:]+):([A-Za-z])=(-?\d+)\.\.(-?\d+):([x+])(-?\d+))");
  std::optional<std::vector<std::string>> parts = form.WholeMatch(text);
  if (!parts)
    Bad(text, "expected PROGRAM:LETTER=FROM..TO:xFACTOR or PROGRAM:LETTER=FROM..TO:+STEP");
  const std::vector<std::string>& part = *parts;
  Sweep sweep{part[1],
              part[2],
              Number(text, part[3]),
              Number(text, part[4]),
              part[5] == "x",
              Number(text, part[6])};
  if (sweep.from < 1) Bad(text, "sizes start at 1 or more");
  if (sweep.to < sweep.from) Bad(text, "TO is below FROM");
  if (sweep.multiplies && sweep.step < 2) Bad(text, "the factor must be 2 or more");
  if (!sweep.multiplies && sweep.step < 1) Bad(text, "the step must be 1 or more");
  // Must follow the checks on the step: a factor of 1 would repeat FROM up to the cap and be
  // reported as too many sizes.
  if (SweepSizes(sweep).size() > kMaxSizes)
    Bad(text, "more than " + std::to_string(kMaxSizes) + " sizes");
  return sweep;
}

std::vector<long> SweepSizes(const Sweep& sweep) {
  std::vector<long> sizes;
  // Stops one past kMaxSizes, which is how ParseSweep can tell too many from just enough:
  // 1..1000:+1 gives 1000 sizes and passes, 1..1001:+1 gives 1001 and is refused. TO is included
  // only if a step lands on it: 1..10:x2 gives 1, 2, 4, 8.
  for (long size = sweep.from; size <= sweep.to && sizes.size() <= kMaxSizes;
       size = sweep.multiplies ? size * sweep.step : size + sweep.step)
    sizes.push_back(size);
  return sizes;
}

// Empty means the size is accepted. With a multiple of 64, size 128 passes and 100 is refused, as
// 36 remain.
std::string RefusalOf(const CaseRow& row, const std::string& letter, long size) {
  for (const SizeRule& rule : row.sizeRules)
    if (letter == rule.letter && size % rule.multiple != 0)
      return row.program + " -" + letter + " " + std::to_string(size) + ": not a multiple of its " +
             "work-group size " + std::to_string(rule.multiple) + ", skipped";
  return "";
}

SweptCases ApplySweeps(const std::vector<CaseRow>& selected, const std::vector<CaseRow>& suite,
                       const std::vector<std::string>& sweeps) {
  // A vector, not a map, so programs keep the order in which the sweeps first name them.
  std::vector<std::pair<std::string, std::vector<CaseRow>>> swept;  // per program, in order
  SweptCases result;
  for (const std::string& text : sweeps) {
    Sweep sweep = ParseSweep(text);
    const CaseRow* row = FindRow(suite, sweep.program);
    if (!row) Bad(text, "no program named '" + sweep.program + "' in the suite");
    if (row->arguments.empty()) Bad(text, sweep.program + " has no options to sweep");
    std::vector<std::string> words = SplitArguments(row->arguments);
    if (std::find(words.begin(), words.end(), "-" + sweep.letter) == words.end())
      Bad(text, sweep.program + " has no option -" + sweep.letter +
                    " (its arguments: " + row->arguments + ")");
    auto group = std::find_if(swept.begin(), swept.end(),
                              [&](const auto& entry) { return entry.first == sweep.program; });
    // Made before the sizes are tried, so a program whose sizes are all refused still has a group,
    // and its selected row gives way to no cases.
    if (group == swept.end()) group = swept.insert(swept.end(), {sweep.program, {}});
    for (long size : SweepSizes(sweep)) {
      std::string refusal = RefusalOf(*row, sweep.letter, size);
      if (refusal.empty())
        group->second.push_back(Sized(*row, sweep.letter, size));
      else
        result.skipped.push_back(refusal);
    }
  }
  // Each swept program's cases take its row's place, or follow the others.
  for (const CaseRow& row : selected) {
    auto group = std::find_if(swept.begin(), swept.end(),
                              [&](const auto& entry) { return entry.first == row.program; });
    if (group == swept.end()) {
      result.rows.push_back(row);
      continue;
    }
    result.rows.insert(result.rows.end(), group->second.begin(), group->second.end());
    // Removing the placed group leaves in swept just the programs that were not selected, which
    // the last loop appends.
    swept.erase(group);
  }
  for (const auto& [program, rows] : swept)
    result.rows.insert(result.rows.end(), rows.begin(), rows.end());
  return result;
}
