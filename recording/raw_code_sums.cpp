#include "recording/raw_code_sums.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MIRAST_RAW_SUMS_X86 1
#endif

namespace mirast {
namespace {

constexpr std::uint64_t kStretch = RawCodeSums::kStretch;

void extremesOf(const std::int32_t* s, std::uint64_t n, RawCodeSums& r)
{
    for (std::uint64_t begin = 0, k = 0; begin < n; begin += kStretch, ++k) {
        const auto [low, high] = std::minmax_element(s + begin, s + std::min(n, begin + kStretch));
        r.stretches[k] = {static_cast<double>(*low), static_cast<double>(*high)};
    }
}

#ifdef MIRAST_RAW_SUMS_X86
[[gnu::target("avx2")]] std::int64_t laneTotal(__m256i sums32)
{
    const __m256i wide = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(sums32)),
                                          _mm256_cvtepi32_epi64(_mm256_extracti128_si256(sums32, 1)));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
}

[[gnu::target("avx2")]] std::int64_t laneTotal64(__m256i v)
{
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
}

// Eight codes at a time in lanes, stretch by stretch; a stretch that strays
// too far from the origin is added again one code at a time.
[[gnu::target("avx2")]] void sumWide(const std::int32_t* s, std::uint64_t n, RawCodeSums& r)
{
    const std::int32_t origin = s[0];
    const __m256i o = _mm256_set1_epi32(origin);
    rawsums::Totals totals;
    for (std::uint64_t begin = 0, k = 0; begin < n; begin += kStretch, ++k) {
        const std::uint64_t end = std::min(n, begin + kStretch);
        __m256i lo = _mm256_set1_epi32(s[begin]);
        __m256i hi = lo;
        __m256i sum = _mm256_setzero_si256();
        __m256i even = _mm256_setzero_si256();
        __m256i odd = _mm256_setzero_si256();
        std::uint64_t i = begin;
        for (; i + 8 <= end; i += 8) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
            lo = _mm256_min_epi32(lo, x);
            hi = _mm256_max_epi32(hi, x);
            const __m256i d = _mm256_sub_epi32(x, o);
            sum = _mm256_add_epi32(sum, d);
            even = _mm256_add_epi64(even, _mm256_mul_epi32(d, d));
            const __m256i up = _mm256_srli_epi64(d, 32);
            odd = _mm256_add_epi64(odd, _mm256_mul_epi32(up, up));
        }
        alignas(32) std::int32_t low[8];
        alignas(32) std::int32_t high[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(low), lo);
        _mm256_store_si256(reinterpret_cast<__m256i*>(high), hi);
        const std::int32_t laneLow = *std::min_element(low, low + 8);
        const std::int32_t laneHigh = *std::max_element(high, high + 8);
        if (rawsums::withinLaneReach(laneLow, laneHigh, origin)) {
            totals.sum += laneTotal(sum);
            totals.squares += static_cast<std::uint64_t>(laneTotal64(_mm256_add_epi64(even, odd)));
        } else {
            totals.add(s + begin, i - begin, origin);
        }
        totals.add(s + i, end - i, origin);
        const auto [tailLow, tailHigh] = std::minmax_element(s + i, s + end);
        r.stretches[k] = {static_cast<double>(i < end ? std::min(laneLow, *tailLow) : laneLow),
                          static_cast<double>(i < end ? std::max(laneHigh, *tailHigh) : laneHigh)};
    }
    totals.finish(r, n, origin);
}
#endif

} // namespace

void sumRawCodes(const std::int32_t* s, std::uint64_t n, RawCodeSums& sums)
{
#ifdef MIRAST_RAW_SUMS_X86
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        return sumWide(s, n, sums);
#endif
    rawsums::Totals totals;
    totals.add(s, n, s[0]);
    extremesOf(s, n, sums);
    totals.finish(sums, n, s[0]);
}

} // namespace mirast
