/*
 * Computes a checksum byte by byte from a table built at compile time, one lookup replacing eight
 * single-bit steps.
 */
#include "tqx500/portable_crc.h"

#include <array>

namespace mirast::tqx500 {
namespace {

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0u);
        table[i] = r;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = makeTable();

} // namespace

std::uint32_t portableCrc(std::span<const std::uint8_t> bytes)
{
    // All ones here and the final inversion cancel when there are no bytes, which gives 0.
    std::uint32_t r = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes)
        r = (r >> 8) ^ kTable[(r ^ b) & 0xFF];
    return ~r;
}

} // namespace mirast::tqx500
