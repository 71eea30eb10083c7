#pragma once

// TEDS fields are packed least significant bit first: stream bit n is bit
// (n mod 8) of byte n div 8, and a field keeps its low bit at its lowest
// position.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace mirast::tqx500 {

class TedsBitStream {
public:
    explicit TedsBitStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    explicit TedsBitStream(std::size_t byteCount) : bytes_(byteCount, 0) {}

    std::size_t bitCount() const { return bytes_.size() * 8; }
    bool holds(std::size_t position, std::size_t width) const
    {
        return position <= bitCount() && width <= bitCount() - position;
    }

    // Bits outside the stream read as 0, so a caller that checked `holds`
    // once per group of fields cannot read past the end.
    std::uint64_t read(std::size_t position, std::size_t width) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width && i < 64; ++i) {
            const std::size_t bit = position + i;
            if (bit / 8 < bytes_.size() && (bytes_[bit / 8] >> (bit % 8)) & 1U)
                value |= std::uint64_t{1} << i;
        }
        return value;
    }
    float readFloat(std::size_t position) const
    {
        return std::bit_cast<float>(static_cast<std::uint32_t>(read(position, 32)));
    }

    // Bits that fall outside the stream are dropped.
    void write(std::size_t position, std::size_t width, std::uint64_t value)
    {
        for (std::size_t i = 0; i < width && i < 64; ++i) {
            const std::size_t bit = position + i;
            if (bit / 8 >= bytes_.size())
                return;
            const auto mask = static_cast<std::uint8_t>(1U << (bit % 8));
            if ((value >> i) & 1U)
                bytes_[bit / 8] |= mask;
            else
                bytes_[bit / 8] &= static_cast<std::uint8_t>(~mask);
        }
    }
    void writeFloat(std::size_t position, float value) { write(position, 32, std::bit_cast<std::uint32_t>(value)); }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace mirast::tqx500
