#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace mirast {

// What the replay index takes from the codes of a raw block: the sums of the
// codes less the first one and of their squares, and the smallest and largest
// code of each stretch of kStretch samples, so that the first sample of an
// extreme is found again within one stretch. Worked out either over decoded
// samples (sumRawCodes) or while the samples are decoded, in the same lanes
// and the same order, so that both give the same bits.
struct RawCodeSums {
    static constexpr std::uint64_t kStretch = 512;
    static constexpr std::uint64_t kMaxSamples = 262'144;

    struct Extremes {
        double low;
        double high;
    };

    bool known = false; // set by whoever worked the sums out
    std::uint64_t count = 0;
    double origin = 0.0; // the first code
    double sum = 0.0;
    double squares = 0.0;
    // Filled up to the stretch of the last sample; left unset beyond, so that
    // a block's sums never clear kilobytes they do not use.
    std::array<Extremes, kMaxSamples / kStretch> stretches;
};

// The sums of `n` (1 to kMaxSamples) decoded codes.
void sumRawCodes(const std::int32_t* s, std::uint64_t n, RawCodeSums& sums);

namespace rawsums {

using Doubles = double __attribute__((vector_size(32)));

// Running state of the sums, fed eight codes at a time and then the tail one
// by one; every caller feeds the same groups in the same order.
struct Lanes {
    Doubles o;
    Doubles sum[2] = {};
    Doubles squares[2] = {};
    double tail = 0.0;
    double tailSquares = 0.0;

    explicit Lanes(double origin) : o{origin, origin, origin, origin} {}

    [[gnu::always_inline]] void add(const Doubles& a, const Doubles& b)
    {
        const Doubles da = a - o;
        const Doubles db = b - o;
        sum[0] += da;
        sum[1] += db;
        squares[0] += da * da;
        squares[1] += db * db;
    }

    [[gnu::always_inline]] void addOne(double x)
    {
        tail += x - o[0];
        tailSquares += (x - o[0]) * (x - o[0]);
    }

    void finish(RawCodeSums& r) const
    {
        const Doubles total = sum[0] + sum[1];
        const Doubles totalSquares = squares[0] + squares[1];
        r.sum = ((total[0] + total[1]) + (total[2] + total[3])) + tail;
        r.squares = ((totalSquares[0] + totalSquares[1]) + (totalSquares[2] + totalSquares[3])) + tailSquares;
    }
};

} // namespace rawsums
} // namespace mirast
