#pragma once
// How the records spell figures and fields: printf-formatted numbers, Markdown
// table cells, CSV fields.
#include <string>

// value as printf's format prints it.
std::string Number(double value, const char* format = "%.6g");
// A Markdown table cell: '|' escaped, as it would end the cell.
std::string Cell(std::string text);
// A CSV field, quoted as RFC 4180 has it where it holds a comma, quote or line end.
std::string CsvField(const std::string& text);
