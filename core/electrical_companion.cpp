/*
 * Rebuilds a companion channel's voltage in nanovolts from the raw codes of a block, using the
 * device's table from code to microvolts. The table is first checked against the channel's
 * settings and turned into fixed-point pairs; each code is then interpolated in integers inside
 * the table or extrapolated in floating point outside it. One function returns the result as a new
 * block, another compares it with a received companion to tell whether that could be rebuilt. Both
 * share rebuildSamples, so a change to the arithmetic affects them alike. The table is built anew
 * for each block.
 */
#include "core/electrical_companion.h"

#include <bit>
#include <cmath>
#include <limits>

namespace mirast {
namespace {

// 128-bit integers are a GCC and Clang extension; __extension__ keeps pedantic builds from warning
// about them.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// Codes at the converter's limits are clipped; the device gives no voltage.
constexpr std::int32_t kClipHigh = 8388607;
constexpr std::int32_t kClipLow = -8388608;
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::optional<std::int64_t> toFixed(double x, double scale)
{
    const double scaled = x * scale;
    // The upper bound is exclusive because 2^63 is exact as a double but one too large for
    // int64_t, while -2^63 still fits. The test must come before llround, whose result is
    // unspecified when it doesn't fit.
    if (!std::isfinite(scaled) || scaled < -kTwoPow63 || scaled >= kTwoPow63)
        return std::nullopt;
    return std::llround(scaled);
}

ElectricalSample notANumber() { return {kNaN, BlockFlag::kInvalidComputed}; }

// Outside the table the firmware continues the outer segment in floating
// point, from the profile's points rather than the fixed-point pairs.
ElectricalSample extrapolate(std::int32_t code, const std::vector<CalibrationPoint>& points)
{
    const double c = code;
    // Below the table the first two points give the line, above it the last two. With (0, 0) and
    // (100, 50) as the last two, code 120 gives 60 microvolts, returned as 60000 nanovolts.
    const bool below = points.front().input > c;
    const CalibrationPoint& a = below ? points[0] : points[points.size() - 2];
    const CalibrationPoint& b = below ? points[1] : points.back();
    if (a.input == b.input)
        return notANumber();
    const double nanovolts = (a.value + (c - a.input) * (b.value - a.value) / (b.input - a.input)) * 1000.0;
    if (!std::isfinite(nanovolts))
        return notANumber();
    return {nanovolts, BlockFlag::kOutsideRange};
}

// The firmware's integer interpolation, carried out in 128 bits: its 64-bit
// product overflows on steep segments, and the exact quotient still lies
// between the two table voltages.
ElectricalSample interpolate(std::int64_t v, const std::vector<ElectricalTablePoint>& fixed)
{
    // Finds the first segment whose upper end isn't below v, so a v on an inner point ends the
    // segment to its left. The caller has checked that v lies within the table, which keeps offset
    // from being negative.
    std::size_t i = 1;
    while (i + 1 < fixed.size() && v > fixed[i].code256)
        ++i;
    const ElectricalTablePoint& lo = fixed[i - 1];
    const ElectricalTablePoint& hi = fixed[i];
    const Int128 rise = Int128{hi.nanovolts} - lo.nanovolts;
    const auto run = static_cast<UInt128>(Int128{hi.code256} - lo.code256);
    const auto offset = static_cast<UInt128>(Int128{v} - lo.code256);
    // Both factors are below 2^64, so the product fits the unsigned type though it can exceed the
    // signed one. Dividing the magnitude and putting the sign back afterwards rounds toward lo on
    // rising and falling segments alike: a fall of 10 over a run of 768 gives 3 at offset 256, so
    // n is lo minus 3.
    const auto magnitude = static_cast<Int128>(static_cast<UInt128>(rise < 0 ? -rise : rise) * offset / run);
    const Int128 n = lo.nanovolts + (rise < 0 ? -magnitude : magnitude);
    // An interpolated result must fit 32 bits of nanovolts, about 2.147 V either way; extrapolated
    // values have no such limit.
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
        return notANumber();
    return {static_cast<double>(static_cast<std::int32_t>(n)), 0};
}

bool rateMatches(const SampleRate& rate, std::uint32_t rateMsps)
{
    if (!rate.valid())
        return false;
    const auto msps = toFixed(rate.hertz(), 1000.0);
    return msps && static_cast<std::uint32_t>(*msps) == rateMsps;
}

bool sameSample(double a, double b)
{
    if (std::isnan(a) && std::isnan(b))
        return true;
    // Comparing bits makes 0.0 and -0.0 differ; two NaNs were already taken as equal above,
    // whatever their payload.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Runs `sink(index, sample)` over the rebuilt samples of `block` until it
// returns false; returns the flags of the visited samples, or nullopt when
// `sink` stopped early.
template <typename Sink>
std::optional<std::uint32_t> rebuildSamples(const SampleBlock& block, const ElectricalTable& table, Sink&& sink)
{
    // Starts from the source block's inherited bits and collects those of each sample, so a single
    // extrapolated or NaN sample marks the whole block.
    std::uint32_t flags = block.flags & BlockFlag::kInherited;
    const RawSamples& codes = block.raw();
    const bool invalid = (block.flags & BlockFlag::kInvalid) != 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const ElectricalSample s = invalid ? notANumber() : electricalNanovolts(codes[i], table);
        flags |= s.flags;
        if (!sink(i, s.nanovolts))
            return std::nullopt;
    }
    return flags;
}

std::optional<ElectricalTable> tableForBlock(const SampleBlock& block, const ChannelDescriptor& descriptor,
                                             const ChannelDescriptor& companionDescriptor)
{
    if (block.channelId != descriptor.id || !block.holdsRaw() || block.raw().empty())
        return std::nullopt;
    return electricalTableFor(descriptor, companionDescriptor);
}

} // namespace

std::string voltageCompanionId(const std::string& channelId) { return channelId + "/voltage"; }

std::optional<ElectricalTable> makeElectricalTable(const DeviceElectricalProfile& profile)
{
    if (profile.points.size() < 2)
        return std::nullopt;
    ElectricalTable table;
    table.points = profile.points;
    table.fixed.reserve(profile.points.size());
    for (const CalibrationPoint& p : profile.points) {
        const auto code256 = toFixed(p.input, 256.0);
        const auto nanovolts = toFixed(p.value, 1000.0);
        if (!code256 || !nanovolts)
            return std::nullopt;
        // Inputs must still rise after rounding to 1/256 of a code, because interpolate divides by
        // their distance: 100 and 100.001 both become 25600, and the profile is refused.
        if (!table.fixed.empty() && *code256 <= table.fixed.back().code256)
            return std::nullopt;
        table.fixed.push_back({*code256, *nanovolts});
    }
    return table;
}

std::optional<ElectricalTable> electricalTableFor(const ChannelDescriptor& descriptor,
                                                  const ChannelDescriptor& companionDescriptor)
{
    if (companionDescriptor.id != voltageCompanionId(descriptor.id) || !companionDescriptor.deviceCalculated ||
        !companionDescriptor.deviceElectrical)
        return std::nullopt;
    const DeviceElectricalProfile& profile = *companionDescriptor.deviceElectrical;
    if (profile.points.size() < 2 || profile.gain != descriptor.gain)
        return std::nullopt;
    // With deviceElectricalByChop set, the rate isn't compared and the profile serves any rate;
    // the gain has to agree in both cases.
    if (!companionDescriptor.deviceElectricalByChop && !rateMatches(descriptor.rate, profile.rateMsps))
        return std::nullopt;
    return makeElectricalTable(profile);
}

ElectricalSample electricalNanovolts(std::int32_t code, const ElectricalTable& table)
{
    if (code >= kClipHigh || code <= kClipLow || table.fixed.size() < 2 || table.points.size() != table.fixed.size())
        return notANumber();
    const std::int64_t v = std::int64_t{code} * 256;
    // Both ends belong to the table, so a code exactly on the first or last point is interpolated
    // and carries no outside-range flag.
    if (v < table.fixed.front().code256 || v > table.fixed.back().code256)
        return extrapolate(code, table.points);
    return interpolate(v, table.fixed);
}

bool isVoltageCompanion(const SampleBlock& block, const SampleBlock& other)
{
    // Equal start, size, rate and time fields mean that sample i of one block belongs to sample i
    // of the other, which the comparison by index relies on.
    return other.channelId == voltageCompanionId(block.channelId) && other.startIndex == block.startIndex &&
           other.size() == block.size() && other.rate == block.rate && other.timeAnchor == block.timeAnchor &&
           other.samplePeriod == block.samplePeriod && other.tag == block.tag;
}

SampleBlockPtr reconstructElectricalVoltage(const SampleBlock& block, const ChannelDescriptor& descriptor,
                                            const ChannelDescriptor& companionDescriptor)
{
    const auto table = tableForBlock(block, descriptor, companionDescriptor);
    if (!table)
        return nullptr;
    ValueSamples values;
    values.reserve(block.raw().size());
    // This sink always returns true, so flags is sure to hold a value when it is dereferenced
    // below.
    const auto flags = rebuildSamples(block, *table, [&values](std::size_t, double nanovolts) {
        values.push_back(nanovolts);
        return true;
    });
    auto rebuilt = std::make_shared<SampleBlock>();
    rebuilt->channelId = companionDescriptor.id;
    rebuilt->startIndex = block.startIndex;
    rebuilt->rate = block.rate;
    rebuilt->flags = *flags;
    rebuilt->samples = std::move(values);
    rebuilt->timeAnchor = block.timeAnchor;
    rebuilt->tag = block.tag;
    rebuilt->samplePeriod = block.samplePeriod;
    return rebuilt;
}

bool canReconstructElectricalVoltage(const SampleBlock& block, const SampleBlock& companion,
                                     const ChannelDescriptor& descriptor, const ChannelDescriptor& companionDescriptor)
{
    if (!isVoltageCompanion(block, companion) || companion.holdsRaw())
        return false;
    const auto table = tableForBlock(block, descriptor, companionDescriptor);
    if (!table)
        return false;
    const ValueSamples& received = companion.values();
    // Equal sizes were checked above, so received[i] stays in range. The first differing sample
    // ends the run with nullopt.
    const auto flags = rebuildSamples(
        block, *table, [&received](std::size_t i, double nanovolts) { return sameSample(received[i], nanovolts); });
    // The flags must agree as a whole: a companion with one extra bit set is refused even when all
    // its samples match.
    return flags && *flags == companion.flags;
}

} // namespace mirast
