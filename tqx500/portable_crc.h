#pragma once

#include <cstdint>
#include <span>

namespace mirast::tqx500 {

// The standard reflected CRC-32 (zlib, Ethernet); 0 for no bytes.
std::uint32_t portableCrc(std::span<const std::uint8_t> bytes);

} // namespace mirast::tqx500
