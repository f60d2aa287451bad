#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A regular expression as std::regex reads it (ECMAScript). The matcher's
// templates compile in patterns.cpp alone: each unit that used <regex> itself
// compiled them again (about 8 s of CPU at -O2).
class Pattern {
 public:
  // The expression, or nothing when text is not a valid one.
  static std::optional<Pattern> Compile(const std::string& text);

  // Whether the expression matches some part of text.
  bool FoundIn(const std::string& text) const;
  // The whole match and each group's text when the expression matches all of
  // text, nothing otherwise.
  std::optional<std::vector<std::string>> WholeMatch(const std::string& text) const;

 private:
  struct Expression;
  explicit Pattern(std::shared_ptr<const Expression> expression);
  std::shared_ptr<const Expression> expression_;
};
