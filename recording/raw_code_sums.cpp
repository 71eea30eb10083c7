#include "recording/raw_code_sums.h"

namespace mirast {
namespace {

using rawsums::Doubles;

// Four lanes at a time; wider registers, where the processor has them, run
// the same lanes in the same order, so the sums come out the same.
[[gnu::always_inline]] inline void sumIn(const std::int32_t* s, std::uint64_t n, RawCodeSums& r)
{
    using Codes = std::int32_t __attribute__((vector_size(16)));
    constexpr std::uint64_t kStretch = RawCodeSums::kStretch;
    const double origin = s[0];
    rawsums::Lanes lanes(origin);
    for (std::uint64_t begin = 0, k = 0; begin < n; begin += kStretch, ++k) {
        const std::uint64_t end = std::min(n, begin + kStretch);
        const double first = s[begin];
        Doubles lo = {first, first, first, first};
        Doubles hi = lo;
        std::uint64_t i = begin;
        for (; i + 8 <= end; i += 8) {
            Codes ca;
            Codes cb;
            std::memcpy(&ca, s + i, sizeof ca);
            std::memcpy(&cb, s + i + 4, sizeof cb);
            const Doubles a = __builtin_convertvector(ca, Doubles);
            const Doubles b = __builtin_convertvector(cb, Doubles);
            lo = a < lo ? a : lo;
            hi = a > hi ? a : hi;
            lo = b < lo ? b : lo;
            hi = b > hi ? b : hi;
            lanes.add(a, b);
        }
        double low = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
        double high = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
        for (; i < end; ++i) {
            const double x = s[i];
            low = std::min(low, x);
            high = std::max(high, x);
            lanes.addOne(x);
        }
        r.stretches[k] = {low, high};
    }
    lanes.finish(r);
    r.origin = origin;
    r.count = n;
    r.known = true;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void sumWide(const std::int32_t* s, std::uint64_t n, RawCodeSums& r) { sumIn(s, n, r); }
#endif

} // namespace

void sumRawCodes(const std::int32_t* s, std::uint64_t n, RawCodeSums& sums)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        return sumWide(s, n, sums);
#endif
    sumIn(s, n, sums);
}

} // namespace mirast
