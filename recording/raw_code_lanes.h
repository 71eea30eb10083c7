#pragma once

// The replay index's sums of raw codes gathered eight at a time in AVX2
// registers, stretch by stretch, whether the codes come from a decoded block
// or are still being decoded.

#include "recording/raw_code_sums.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MIRAST_RAW_CODE_LANES 1

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace mirast::rawsums {

// A stretch's extremes and the wrapping sums of its codes and of their squares, in lanes.
struct WideLanes {
    __m256i low;
    __m256i high;
    __m256i sum;
    __m256i squares;
};

[[gnu::target("avx2")]] inline void openStretch(WideLanes& l)
{
    l.low = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::max());
    l.high = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min());
    l.sum = _mm256_setzero_si256();
    l.squares = _mm256_setzero_si256();
}

// The codes themselves go into the lanes, not their differences from the
// origin: the differences follow from the wrapping sums at the stretch's close,
// and each register of codes costs one subtraction less.
[[gnu::target("avx2")]] inline void addToLanes(WideLanes& l, __m256i codes)
{
    l.low = _mm256_min_epi32(l.low, codes);
    l.high = _mm256_max_epi32(l.high, codes);
    l.sum = _mm256_add_epi32(l.sum, codes);
    l.squares = _mm256_add_epi64(l.squares, _mm256_mul_epi32(codes, codes));
    const __m256i up = _mm256_srli_epi64(codes, 32);
    l.squares = _mm256_add_epi64(l.squares, _mm256_mul_epi32(up, up));
}

// Adds the lanes of a stretch (or of its first part: at least one register of
// codes, as many in every lane) to the totals, or its codes one by one when
// some code lies beyond the lanes' reach; answers the extremes of the codes the
// lanes saw.
[[gnu::target("avx2")]] inline RawCodeSums::Extremes closeStretch(const WideLanes& l, Totals& totals,
                                                                  const std::int32_t* codes, std::size_t count,
                                                                  std::int32_t origin)
{
    alignas(32) std::array<std::int32_t, 8> low;
    alignas(32) std::array<std::int32_t, 8> high;
    alignas(32) std::array<std::int32_t, 8> sum;
    alignas(32) std::array<std::int64_t, 4> squares;
    _mm256_store_si256(reinterpret_cast<__m256i*>(low.data()), l.low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(high.data()), l.high);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sum.data()), l.sum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(squares.data()), l.squares);
    const std::int32_t lowest = *std::min_element(low.begin(), low.end());
    const std::int32_t highest = *std::max_element(high.begin(), high.end());
    if (withinLaneReach(lowest, highest, origin)) {
        // Each lane's codes less the origin sum to less than 2^30 in magnitude,
        // so the lane's wrapping sum less its share of origins is their exact
        // sum; the squares of the differences, sum of c^2 - 2 o c + o^2, are
        // then exact modulo 2^64, which their true total stays below.
        const auto perLane = static_cast<std::uint32_t>(count / sum.size());
        const auto o = static_cast<std::uint64_t>(static_cast<std::int64_t>(origin));
        std::int64_t differences = 0;
        for (const std::int32_t lane : sum)
            differences += static_cast<std::int32_t>(static_cast<std::uint32_t>(lane) -
                                                     perLane * static_cast<std::uint32_t>(origin));
        std::uint64_t codeSquares = 0;
        for (const std::int64_t lane : squares)
            codeSquares += static_cast<std::uint64_t>(lane);
        const std::uint64_t codeSum = static_cast<std::uint64_t>(differences) + count * o;
        totals.sum += differences;
        totals.squares += codeSquares - 2 * o * codeSum + count * o * o;
    } else {
        totals.add(codes, count, origin);
    }
    return {static_cast<double>(lowest), static_cast<double>(highest)};
}

} // namespace mirast::rawsums

#endif
