/*
 * Works out the sums and the stretch extremes of a block of raw codes, eight at a time where the
 * processor has AVX2 and one by one elsewhere. Both ways measure from the first code and gather
 * whole numbers in Totals, which finish rounds to doubles once, so the results agree.
 */
#include "recording/raw_code_sums.h"

#include "recording/raw_code_lanes.h"

#include <algorithm>

namespace mirast {
namespace {

constexpr std::uint64_t kStretch = RawCodeSums::kStretch;

void extremesOf(const std::int32_t* s, std::uint64_t n, RawCodeSums& r)
{
    for (std::uint64_t begin = 0, k = 0; begin < n; begin += kStretch, ++k) {
        // The last stretch may be short: 1000 codes make one of 512 and one of 488.
        const auto [low, high] = std::minmax_element(s + begin, s + std::min(n, begin + kStretch));
        r.stretches[k] = {static_cast<double>(*low), static_cast<double>(*high)};
    }
}

#ifdef MIRAST_RAW_CODE_LANES
// Eight codes at a time in lanes, stretch by stretch; the codes after the
// last whole register of a stretch one by one.
[[gnu::target("avx2")]] void sumWide(const std::int32_t* s, std::uint64_t n, RawCodeSums& r)
{
    const std::int32_t origin = s[0];
    rawsums::Totals totals;
    for (std::uint64_t begin = 0, k = 0; begin < n; begin += kStretch, ++k) {
        const std::uint64_t end = std::min(n, begin + kStretch);
        rawsums::WideLanes lanes{};
        rawsums::openStretch(lanes);
        std::uint64_t i = begin;
        for (; i + 8 <= end; i += 8)
            rawsums::addToLanes(lanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
        // Seeds for a stretch of fewer than eight codes, where no register was filled and
        // closeStretch, which needs at least one, is skipped.
        std::int32_t low = s[begin];
        std::int32_t high = s[begin];
        if (i > begin) {
            const RawCodeSums::Extremes e = rawsums::closeStretch(lanes, totals, s + begin, i - begin, origin);
            // A double holds any 32-bit integer exactly, so the way back loses nothing.
            low = static_cast<std::int32_t>(e.low);
            high = static_cast<std::int32_t>(e.high);
        }
        totals.add(s + i, end - i, origin);
        for (std::uint64_t j = i; j < end; ++j) {
            low = std::min(low, s[j]);
            high = std::max(high, s[j]);
        }
        r.stretches[k] = {static_cast<double>(low), static_cast<double>(high)};
    }
    totals.finish(r, n, origin);
}
#endif

} // namespace

void sumRawCodes(const std::int32_t* s, std::uint64_t n, RawCodeSums& sums)
{
#ifdef MIRAST_RAW_CODE_LANES
    // sumWide is built for AVX2 and must not run without it; the processor is asked once.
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
