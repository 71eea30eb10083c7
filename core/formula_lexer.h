#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirast {

// Byte-level scanning of formula text. Positions are byte offsets into the
// UTF-8 text, because error messages report them that way.

// Space, tab, line feed, vertical tab, form feed and carriage return.
bool isFormulaSpace(char c);
std::size_t skipFormulaSpace(std::string_view text, std::size_t position);
std::string_view trimFormulaSpace(std::string_view text);
std::string lowerAscii(std::string_view text);

// Length of the name starting at position, 0 when none starts there. Names run
// over ASCII letters, digits, '_' and non-ASCII characters, except the
// full-width punctuation and operator signs that users type by accident on a
// Chinese keyboard: those end a name.
std::size_t scanFormulaName(std::string_view text, std::size_t position);

struct FormulaNumber {
    enum class Fault { none, invalid, missingExponent };
    Fault fault = Fault::none;
    std::size_t end = 0; // where scanning stopped, also on a fault
    double value = 0.0;
};

// A number starting with a digit or '.'; '.' is the decimal point whatever
// the locale.
FormulaNumber scanFormulaNumber(std::string_view text, std::size_t position);

} // namespace mirast
