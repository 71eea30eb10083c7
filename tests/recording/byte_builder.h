/*
 * Builds byte sequences for recording fixtures by chaining calls that append to one vector. The
 * number methods go through le, which writes the least significant byte first, and head and
 * trailer compose such calls into the two fixed parts of a block record. The caller puts the
 * sample bytes between them and takes the result from bytes.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace mirast::testing {

// Little-endian byte tables for hand-made recording fixtures.
struct ByteBuilder {
    std::vector<std::uint8_t> bytes;

    // Keeps only the low n bytes, so u8(0x1FF) writes 0xFF. n must not exceed 8, since shifting by
    // 64 bits is undefined.
    ByteBuilder& le(std::uint64_t value, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    ByteBuilder& u8(std::uint64_t v) { return le(v, 1); }
    ByteBuilder& u16(std::uint64_t v) { return le(v, 2); }
    ByteBuilder& u32(std::uint64_t v) { return le(v, 4); }
    ByteBuilder& u64(std::uint64_t v) { return le(v, 8); }
    ByteBuilder& f64(double v) { return le(std::bit_cast<std::uint64_t>(v), 8); }
    // Writes no length and no terminator; head puts the length in front itself.
    ByteBuilder& str(const std::string& s)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    ByteBuilder& raw(std::initializer_list<std::uint8_t> b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    ByteBuilder& append(const std::vector<std::uint8_t>& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // Head of a block record: id length, id, start, rate, flags, sample type, count.
    ByteBuilder& head(const std::string& id, std::uint64_t start, std::uint64_t num, std::uint64_t den,
                      std::uint32_t flags, std::uint8_t sampleType, std::uint32_t count)
    {
        return u16(id.size()).str(id).u64(start).u64(num).u64(den).u32(flags).u8(sampleType).u32(count);
    }
    // Timing trailer of versions 3 to 7.
    ByteBuilder& trailer(std::uint8_t timing = 0, double anchor = 0.0, std::uint32_t tag = 0, double period = 0.0)
    {
        return u8(timing).f64(anchor).u32(tag).f64(period);
    }
};

} // namespace mirast::testing
