#include "recording/replay_block_pass.h"

#include "core/scale_model.h"
#include "recording/raw_code_sums.h"
#include "recording/replay_sample_walk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>
#include <cmath>
#include <limits>

namespace mirast::desktop {
namespace {

using Point = ReplayBlockPass::Point;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool holdsOnlyFinite(const SampleBlock& block, const ChannelDescriptor& descriptor)
{
    if (block.holdsRaw())
        return true;
    // A calculated channel marks samples it could not compute as not-a-number.
    const bool nanAllowed = descriptor.calculated && (block.flags & BlockFlag::kInvalidComputed) != 0;
    for (const double v : block.values()) {
        if (std::isfinite(v) || (nanAllowed && std::isnan(v)))
            continue;
        return false;
    }
    return true;
}

// Adds a valid point to the pass: extremes at their first sample, Welford's moments.
void addPoint(ReplayBlockPass& r, const Point& p)
{
    if (!r.any) {
        r.any = true;
        r.first = r.min = r.max = p;
    } else if (p.value < r.min.value) {
        r.min = p;
    } else if (p.value > r.max.value) {
        r.max = p;
    }
    r.last = p;
    r.hasGap = r.hasGap || p.gap;
    r.flagged = r.flagged || p.flag;
    r.count += 1;
    const double d = p.value - r.mean;
    r.mean += d / static_cast<double>(r.count);
    r.m2 += (p.value - r.mean) * d;
}

// Any scale, sample by sample as ReplaySampleWalk::point gives the points.
ReplayBlockPass walkPass(const SampleBlock& block, const ChannelDescriptor& d)
{
    ReplayBlockPass r;
    r.finite = holdsOnlyFinite(block, d);
    const ReplaySampleWalk walk(block, d, block.startIndex);
    const ScaleModel& s = d.scale;
    bool gap = false;
    for (std::uint64_t i = 0; i < walk.size(); ++i) {
        const double input = walk.inputAt(i);
        const double value = std::isfinite(input) ? scaledValue(input, s) : input;
        if (!std::isfinite(value)) {
            gap = true;
            continue;
        }
        const bool flag = recordedSampleOutside(d, walk.rawAt(i), input, walk.flagCoversBlock());
        addPoint(r, Point{i, value, gap, flag});
        gap = false;
    }
    r.endsInGap = gap;
    return r;
}

// The limit of outsideInputRange, worked out once per block.
double inputLimit(const ChannelDescriptor& d)
{
    if (d.calculated)
        return kInfinity;
    if (d.input != InputKind::bridge)
        return d.voltageLimit.value_or(kInfinity);
    if (d.bridgeLimitMvPerV && d.gain != 0)
        return d.gain * kAdcFullScale * *d.bridgeLimitMvPerV / 1000.0;
    return kInfinity;
}

constexpr std::uint64_t kStretch = RawCodeSums::kStretch;
constexpr std::uint64_t kMaxRawPassSamples = RawCodeSums::kMaxSamples;

// A scale that maps each input by one factor, with everything the loops need
// held in locals. Limits that do not apply are infinite, so that every sample
// takes the same comparisons.
struct LinearScale {
    bool scaled = false;
    double factor = 1.0;
    double offset = 0.0;
    double rating = kInfinity; // of the untared value
    double tare = 0.0;
    double limit = kInfinity; // of the recorded sample
    bool blockFlag = false;
    bool nanAllowed = false;

    LinearScale(const SampleBlock& block, const ChannelDescriptor& d)
    {
        const ScaleModel& s = d.scale;
        scaled = s.valid;
        factor = s.factor;
        offset = s.offset;
        if (s.valid && !s.referenceFrequencyHz && s.outputRange && *s.outputRange > 0.0) {
            rating = *s.outputRange;
            tare = s.offset - s.baseOffset;
        }
        limit = inputLimit(d);
        blockFlag = (block.flags & BlockFlag::kOutsideRange) != 0;
        nanAllowed = d.calculated && (block.flags & BlockFlag::kInvalidComputed) != 0;
    }

    template <bool Scaled> double valueOf(double x) const { return Scaled ? factor * x + offset : x; }

    // The range test of a valid point; `u - u != 0` holds for a non-finite untared value.
    bool outside(double x, double value) const
    {
        const double u = value - tare;
        return (std::abs(x) > limit) | (std::abs(u) > rating) | (u - u != 0.0);
    }

    template <typename Sample>
    ReplayBlockPass pass(const Sample* samples, std::uint64_t n, const RawCodeSums* sums) const
    {
        ReplayBlockPass r;
        bool fast = false;
        if constexpr (std::is_same_v<Sample, std::int32_t>)
            fast = scaled ? rawPass<true>(samples, n, sums, r) : rawPass<false>(samples, n, sums, r);
        if (!fast)
            r = scaled ? exactPass<true>(samples, n) : exactPass<false>(samples, n);
        // The samples' own tests ran alone; the block's flag marks them all
        // only when none of them explains it.
        if (blockFlag && r.any && !r.flagged) {
            r.flagged = true;
            r.first.flag = r.last.flag = r.min.flag = r.max.flag = true;
        }
        return r;
    }

    // Raw codes whose every scaled value is finite, the usual block: the
    // value is monotonic in the code, so the extremes, the range flags and
    // the moments all follow from the codes. Sums and extremes run in lanes
    // of vector registers; the extremes of each stretch of samples are kept,
    // so that their first samples are found again without a second pass over
    // the whole block. False, with `r` untouched, for any other block.
    // `given`, when it holds the sums of these codes, spares the pass over them.
    template <bool Scaled>
    bool rawPass(const std::int32_t* s, std::uint64_t n, const RawCodeSums* given, ReplayBlockPass& r) const
    {
        constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
        constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
        if (n == 0 || n > kMaxRawPassSamples || !std::isfinite(valueOf<Scaled>(kLowest)) ||
            !std::isfinite(valueOf<Scaled>(kHighest)))
            return false;
        RawCodeSums own;
        if (!given || !given->known || given->count != n) {
            sumRawCodes(s, n, own);
            given = &own;
        }
        const RawCodeSums& sums = *given;
        const auto& stretches = sums.stretches;
        const double origin = sums.origin;
        double lo = origin;
        double hi = origin;
        for (std::uint64_t k = 0; k * kStretch < n; ++k) {
            lo = std::min(lo, stretches[k].low);
            hi = std::max(hi, stretches[k].high);
        }
        const bool rising = !Scaled || factor >= 0.0;
        const auto pointAt = [&](std::uint64_t i) {
            const auto x = static_cast<double>(s[i]);
            const double v = valueOf<Scaled>(x);
            return Point{i, v, false, outside(x, v)};
        };
        // The first sample whose value equals that of `code`: the first
        // sample of that code unless rounding gives the next code inward the
        // same value.
        const auto firstOf = [&](double code, double inward, bool low) {
            const double target = valueOf<Scaled>(code);
            std::uint64_t i = 0;
            if (valueOf<Scaled>(inward) != target) {
                std::uint64_t k = 0;
                while ((low ? stretches[k].low : stretches[k].high) != code)
                    ++k;
                i = k * kStretch;
                while (s[i] != code)
                    ++i;
            } else {
                while (valueOf<Scaled>(static_cast<double>(s[i])) != target)
                    ++i;
            }
            return pointAt(i);
        };
        r.any = true;
        r.first = pointAt(0);
        r.last = pointAt(n - 1);
        r.min = rising ? firstOf(lo, lo + 1, true) : firstOf(hi, hi - 1, false);
        r.max = rising ? firstOf(hi, hi - 1, false) : firstOf(lo, lo + 1, true);
        r.flagged = r.min.flag || r.max.flag || outside(lo, valueOf<Scaled>(lo)) || outside(hi, valueOf<Scaled>(hi));
        r.count = n;
        const auto count = static_cast<double>(n);
        const double codeMean = origin + sums.sum / count;
        const double codeM2 = std::max(sums.squares - sums.sum * sums.sum / count, 0.0);
        r.mean = valueOf<Scaled>(codeMean);
        r.m2 = Scaled ? factor * factor * codeM2 : codeM2;
        return true;
    }

    // Any block, one sample after the other.
    template <bool Scaled, typename Sample> ReplayBlockPass exactPass(const Sample* samples, std::uint64_t n) const
    {
        ReplayBlockPass r;
        bool gap = false;
        double shift = 0.0;
        double sum = 0.0;
        double squares = 0.0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const auto x = static_cast<double>(samples[i]);
            const double value = valueOf<Scaled>(x);
            if (!std::isfinite(value)) {
                r.finite = r.finite && (std::isfinite(x) || (nanAllowed && std::isnan(x)));
                gap = true;
                continue;
            }
            const Point p{i, value, gap, outside(x, value)};
            if (!r.any) {
                r.any = true;
                r.first = r.min = r.max = p;
                shift = value;
            } else if (value < r.min.value) {
                r.min = p;
            } else if (value > r.max.value) {
                r.max = p;
            }
            r.last = p;
            r.hasGap = r.hasGap || gap;
            r.flagged = r.flagged || p.flag;
            gap = false;
            const double d = value - shift;
            sum += d;
            squares += d * d;
            ++r.count;
        }
        r.endsInGap = gap;
        if (r.count > 0) {
            const auto count = static_cast<double>(r.count);
            r.mean = shift + sum / count;
            r.m2 = std::max(squares - sum * sum / count, 0.0);
        }
        return r;
    }
};

} // namespace

ReplayBlockPass passOverBlock(const SampleBlock& block, const ChannelDescriptor& descriptor,
                              const RawCodeSums* sums)
{
    const ScaleModel& s = descriptor.scale;
    if (s.voltageInput || !s.points.empty())
        return walkPass(block, descriptor);
    const LinearScale linear(block, descriptor);
    return block.holdsRaw() ? linear.pass(block.raw().data(), block.size(), sums)
                            : linear.pass(block.values().data(), block.size(), nullptr);
}

} // namespace mirast::desktop
