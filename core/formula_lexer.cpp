/*
 * Splits formula text into names, numbers and white space for the parser. The functions keep no
 * state: each takes the text, most with a byte offset, and the caller moves its own cursor by the
 * result. Malformed numbers come back as a fault with the stopping place, so that the caller can
 * word the error.
 */
#include "core/formula_lexer.h"

#include <charconv>
#include <cmath>

namespace mirast {
namespace {

// UTF-8 forms of U+FF08 U+FF09 U+FF0C U+FF1B U+FF1A U+FF0B U+FF0D U+3010
// U+3011 U+00B7 U+00D7 U+00F7. None begins with a continuation byte, so
// testing at every byte never matches inside another character.
constexpr std::string_view kNameTerminators[] = {
    "\xEF\xBC\x88", "\xEF\xBC\x89", "\xEF\xBC\x8C", "\xEF\xBC\x9B", "\xEF\xBC\x9A", "\xEF\xBC\x8B",
    "\xEF\xBC\x8D", "\xE3\x80\x90", "\xE3\x80\x91", "\xC2\xB7",     "\xC3\x97",     "\xC3\xB7",
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The cast matters where char is signed: bytes from 0x80 up would compare as negative. Accepting
// them all lets multi-byte characters through whole.
bool isNameByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || isDigit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool startsTerminator(std::string_view rest)
{
    for (std::string_view terminator : kNameTerminators) {
        if (rest.starts_with(terminator))
            return true;
    }
    return false;
}

// Returns position unchanged when no digit is there, which is how scanFormulaNumber notices a
// missing fraction or exponent.
std::size_t skipDigits(std::string_view text, std::size_t position)
{
    while (position < text.size() && isDigit(text[position]))
        ++position;
    return position;
}

} // namespace

bool isFormulaSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t skipFormulaSpace(std::string_view text, std::size_t position)
{
    while (position < text.size() && isFormulaSpace(text[position]))
        ++position;
    return position;
}

std::string_view trimFormulaSpace(std::string_view text)
{
    while (!text.empty() && isFormulaSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isFormulaSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lowerAscii(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// In "ab×2" the sign × is the bytes C3 97, so the scan stops there with length 2. A leading digit
// is not refused here; the parser tries numbers first.
std::size_t scanFormulaName(std::string_view text, std::size_t position)
{
    std::size_t end = position;
    while (end < text.size() && isNameByte(text[end])) {
        if (static_cast<unsigned char>(text[end]) >= 0x80 && startsTerminator(text.substr(end)))
            break;
        ++end;
    }
    return end - position;
}

FormulaNumber scanFormulaNumber(std::string_view text, std::size_t position)
{
    FormulaNumber number;
    const std::size_t start = position;
    std::size_t end = skipDigits(text, position);
    bool digits = end > start;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fraction = end + 1;
        end = skipDigits(text, fraction);
        digits = digits || end > fraction;
    }
    // One digit on either side of the point is enough: "1." and ".5" pass, "." alone does not.
    if (!digits) {
        number.fault = FormulaNumber::Fault::invalid;
        number.end = end;
        return number;
    }
    // An e right after the digits is read as an exponent, so "2e" is a fault and not 2 followed by
    // the constant e.
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        ++end;
        if (end < text.size() && (text[end] == '+' || text[end] == '-'))
            ++end;
        const std::size_t exponent = end;
        end = skipDigits(text, exponent);
        if (end == exponent) {
            number.fault = FormulaNumber::Fault::missingExponent;
            number.end = end;
            return number;
        }
    }
    number.end = end;
    const char* first = text.data() + start;
    const char* last = text.data() + end;
    // from_chars ignores the locale and reports values out of range, so "1e999" becomes invalid
    // instead of infinity.
    const auto [pointer, error] = std::from_chars(first, last, number.value);
    if (error != std::errc() || pointer != last || !std::isfinite(number.value))
        number.fault = FormulaNumber::Fault::invalid;
    return number;
}

} // namespace mirast
