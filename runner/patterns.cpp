/*
 * Wraps std::regex behind an opaque, shared and immutable expression, so that an invalid text ends
 * as an empty optional at compile time and the matching calls work on a valid expression.
 */
#include "patterns.hpp"

#include <regex>
#include <utility>

struct Pattern::Expression {
  std::regex regex;
};

Pattern::Pattern(std::shared_ptr<const Expression> expression)
    : expression_(std::move(expression)) {}

std::optional<Pattern> Pattern::Compile(const std::string& text) {
  try {
    return Pattern(std::make_shared<const Expression>(Expression{std::regex(text)}));
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

bool Pattern::FoundIn(const std::string& text) const {
  return std::regex_search(text, expression_->regex);
}

std::optional<std::vector<std::string>> Pattern::WholeMatch(const std::string& text) const {
  std::smatch parts;
  if (!std::regex_match(text, parts, expression_->regex)) return std::nullopt;
  // Copies the pieces out of parts, which points into text; a group that took no part gives an
  // empty string.
  return std::vector<std::string>(parts.begin(), parts.end());
}
