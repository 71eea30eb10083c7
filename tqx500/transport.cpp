/*
 * Gives the abstract transport its out-of-line destructor and turns raw bytes into hex text.
 */
#include "tqx500/transport.h"

namespace mirast::tqx500 {

Transport::~Transport() = default;

std::string bytesToHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High nibble first: 0x3A indexes 3, then 10, giving "3a".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

} // namespace mirast::tqx500
