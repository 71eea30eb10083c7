/*
 * Reads and writes integers and doubles at a byte offset, lowest byte first, whatever the byte
 * order of the host. The 16- and 32-bit functions check the bounds and throw std::out_of_range;
 * the signed, 64-bit and double versions are built on them and inherit that check.
 */
#pragma once

// Little-endian field access for the device's byte formats.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace mirast::tqx500 {

inline std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Testing the offset first keeps the subtraction from wrapping, and offset + 2 is never
    // computed, so it cannot overflow. With 5 bytes, offset 3 passes and offset 4 throws.
    if (offset > bytes.size() || bytes.size() - offset < 2)
        throw std::out_of_range("Truncated u16");
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    if (offset > bytes.size() || bytes.size() - offset < 4)
        throw std::out_of_range("Truncated u32");
    // Widened before shifting, because a byte promoted to int could be shifted into the sign bit.
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

inline std::int32_t readI32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::int32_t>(readU32(bytes, offset));
}

inline std::uint64_t readU64(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // The high half sits 4 bytes further on.
    return readU32(bytes, offset) | static_cast<std::uint64_t>(readU32(bytes, offset + 4)) << 32;
}

inline double readF64(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return std::bit_cast<double>(readU64(bytes, offset));
}

// The writers serve buffers whose layout the caller fixes; a field beyond
// the end is a programming error.
inline void writeU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value)
{
    if (offset > bytes.size() || bytes.size() - offset < 2)
        throw std::out_of_range("Truncated u16");
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void writeU32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value)
{
    if (offset > bytes.size() || bytes.size() - offset < 4)
        throw std::out_of_range("Truncated u32");
    for (std::size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void writeU64(std::span<std::uint8_t> bytes, std::size_t offset, std::uint64_t value)
{
    // The halves are checked separately: with 6 bytes left, the low half is already written when
    // the high half throws.
    writeU32(bytes, offset, static_cast<std::uint32_t>(value));
    writeU32(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

inline void writeF64(std::span<std::uint8_t> bytes, std::size_t offset, double value)
{
    writeU64(bytes, offset, std::bit_cast<std::uint64_t>(value));
}

} // namespace mirast::tqx500
