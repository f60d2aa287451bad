/*
 * Formats numbers through a 64-byte buffer, which cuts longer output, and escapes text for tables
 * and CSV.
 */
#include "format.hpp"

#include <cstdio>

std::string Number(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Cell(std::string text) {
  // Steps over the backslash and the bar; a smaller step would find the same bar again without
  // end.
  for (std::size_t at = 0; (at = text.find('|', at)) != std::string::npos; at += 2)
    text.replace(at, 1, "\\|");
  return text;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char ch : text) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return quoted + "\"";
}
