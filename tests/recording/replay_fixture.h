/*
 * Builds the scales, channel descriptors and sample blocks that replay tests use, and works out
 * the expected points from those blocks by plain loops. The scale helpers feed the channel
 * helpers, whose descriptors go to BruteSeries when it is constructed. Blocks are then added one
 * at a time, and each valid sample becomes a BrutePoint in its channel's list. Statistics, single
 * samples and windows are read from those lists by linear search, so each channel's blocks must be
 * added in time order before querying.
 */
#pragma once

#include "core/channel_descriptor.h"
#include "core/electrical_companion.h"
#include "core/sample_block.h"
#include "core/scale_model.h"
#include "recording/replay_archive.h"
#include "support/metadata/replay_metadata.h"
#include "support/replay_recording.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirast::testing {

inline ScaleModel factorScale(double factor, double offset)
{
    ScaleModel s;
    s.revision = "test-factor";
    s.factor = factor;
    s.offset = offset;
    s.valid = true;
    return s;
}

// With voltageInput set, BruteSeries looks up the points with the companion's raw value divided by
// 1000 instead of the channel's own code.
inline ScaleModel tableScale(std::vector<CalibrationPoint> points, bool voltageInput = false)
{
    ScaleModel s;
    s.revision = "test-table";
    s.valid = true;
    s.points = std::move(points);
    s.voltageInput = voltageInput;
    return s;
}

inline ChannelDescriptor channel(const std::string& id, ScaleModel scale = {}, SampleRate rate = {})
{
    // Named like a simulator channel so that the application's metadata
    // codec, which insists on these members, reads it back.
    ChannelDescriptor d;
    d.id = id;
    d.name = id;
    // Device channels ("tqx500/<serial>/ch1") belong to their device.
    d.deviceId = id.rfind("tqx500/", 0) == 0 ? id.substr(0, id.rfind('/')) : "sim";
    d.deviceName = d.deviceId;
    d.groupId = "sim/group";
    d.clockId = "sim/clock";
    d.sensor = {"sensor-" + id, "Load cell", "S-1", "kN", std::nullopt, 0, std::nullopt};
    d.rate = rate;
    d.scale = std::move(scale);
    // A default scale arrives without a revision; scales from the helpers above keep theirs.
    if (d.scale.revision.empty())
        d.scale.revision = "test-raw";
    return d;
}

// The electrical companion a device gives its measured channel `id`
// ("tqx500/<serial>/ch1"): 31.25 nV per code inside ±8,000,000.
inline ChannelDescriptor companionOf(const std::string& id, SampleRate rate = {})
{
    // The factor 0.001 turns companion raws in nanovolts into the µV of its sensor, the same
    // division by 1000 that BruteSeries applies to a voltage input.
    ChannelDescriptor d = channel(voltageCompanionId(id), factorScale(0.001, 0.0), rate);
    d.deviceId = id.substr(0, id.rfind('/'));
    d.deviceName = d.deviceId;
    d.calculated = true;
    d.deviceCalculated = true;
    d.deviceElectricalByChop = true;
    d.sensor = {"firmware-electrical", "Device electrical calibration", "1", "µV", std::nullopt, 0, std::nullopt};
    // Replaces the "test-factor" revision that factorScale set.
    d.scale.revision = "firmware-electrical-v1/1";
    DeviceElectricalProfile p;
    p.sequence = 1;
    p.profile = 1;
    p.gain = 32;
    // Thousandths of a sample per second, rounded because hertz() is fractional: 50 S/s gives
    // 50,000 and still chops, 100 S/s gives 100,000 and does not.
    p.rateMsps = static_cast<std::uint32_t>(std::llround(rate.hertz() * 1000));
    p.chop = p.rateMsps <= 50'000; // the device chops only at slow rates
    // Codes against µV: 250,000 / 8,000,000 = 0.03125 µV per code, the 31.25 nV stated above.
    p.points = {{-8'000'000, -250'000}, {0, 0}, {8'000'000, 250'000}};
    d.deviceElectrical = p;
    return d;
}

// No time anchor is set here, so BruteSeries derives the times of such a block from its stream
// index and rate, unless the test adds an anchor.
inline SampleBlock rawBlock(const std::string& id, std::uint64_t start, RawSamples codes, std::uint32_t flags = 0,
                            SampleRate rate = {})
{
    SampleBlock b;
    b.channelId = id;
    b.startIndex = start;
    b.rate = rate;
    b.flags = flags;
    b.samples = std::move(codes);
    return b;
}

inline SampleBlock valueBlock(const std::string& id, std::uint64_t start, ValueSamples values, std::uint32_t flags = 0,
                              SampleRate rate = {})
{
    // The empty raw samples are only a placeholder, replaced by the values on the next line.
    SampleBlock b = rawBlock(id, start, {}, flags, rate);
    b.samples = std::move(values);
    return b;
}

// Deterministic pseudo-random numbers in [0, 1).
class Lcg {
public:
    explicit Lcg(std::uint64_t seed) : state_(seed) {}
    double next()
    {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the upper 53 bits, which a double holds exactly; dividing by 2^53 keeps
        // the result below 1.
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }

private:
    std::uint64_t state_;
};

// The points of a recording computed sample by sample from its blocks,
// independently of the archive's index.
struct BrutePoint {
    double t = 0.0;
    double value = 0.0;
    // True when samples are missing or invalid between the previous point and this one.
    bool gap = false;
    bool flag = false;
    double raw = 0.0;
};

class BruteSeries {
public:
    explicit BruteSeries(const ChannelList& channels) : channels_(channels) {}

    // `voltage`: the companion the scale reads (recorded or rebuilt).
    void add(const SampleBlock& b, const SampleBlock* voltage)
    {
        const ChannelDescriptor& d = descriptor(b.channelId);
        State& st = state_[b.channelId];
        if (!st.firstIndex)
            st.firstIndex = b.startIndex;
        // A block of 50 samples at index 0 makes 50 the next expected index, so a block starting
        // at 100 marks a gap. The mark stays in the state until a valid sample takes it.
        if ((st.nextIndex && *st.nextIndex != b.startIndex) || (b.flags & BlockFlag::kGapBefore))
            st.gap = true;
        st.nextIndex = b.startIndex + b.size();
        const ScaleModel& s = d.scale;
        // A voltage scale without a companion yields NAN, which drops the sample below. The
        // companion is read at the same offset i, so both blocks must cover the same samples.
        const auto inputAt = [&](std::uint64_t i) {
            return !s.voltageInput ? b.rawAt(i) : voltage ? voltage->rawAt(i) / 1000.0 : NAN;
        };
        // The block's own flag marks every sample only when no valid sample is
        // over range by its own tests.
        bool ownFlag = false;
        // This needs a pass of its own: whether the block flag applies to the first sample depends
        // on all the later ones.
        for (std::uint64_t i = 0; i < b.size(); ++i) {
            const double input = inputAt(i);
            const double value = scaledValue(input, s);
            if (std::isfinite(input) && std::isfinite(value))
                ownFlag = ownFlag || outsideInputRange(d, b.rawAt(i)) || outsideCalibration(input, s);
        }
        // The block's own flag counts only for a scale without points; a voltage scale takes the
        // companion block's flag instead.
        const bool blockFlag = !ownFlag && ((s.points.empty() && (b.flags & BlockFlag::kOutsideRange)) ||
                                            (s.voltageInput && voltage && (voltage->flags & BlockFlag::kOutsideRange)));
        for (std::uint64_t i = 0; i < b.size(); ++i) {
            const double raw = b.rawAt(i);
            const double input = inputAt(i);
            const double value = scaledValue(input, s);
            // An invalid sample leaves no point, but the next valid one carries the gap.
            if (!std::isfinite(input) || !std::isfinite(value)) {
                st.gap = true;
                continue;
            }
            double t = 0.0;
            // Without an anchor, time runs from the channel's first index: with first index 1000
            // at 100 S/s, index 1050 lies at 0.5 s. The subtraction is unsigned, so no block may
            // start before the first one added.
            if (b.timeAnchor)
                t = b.samplePeriod ? *b.timeAnchor + static_cast<double>(i) * *b.samplePeriod
                                   : *b.timeAnchor + static_cast<double>(i) / b.rate.hertz();
            else
                t = static_cast<double>(b.startIndex + i - *st.firstIndex) / b.rate.hertz();
            const bool flag = blockFlag || outsideInputRange(d, raw) || outsideCalibration(input, s);
            points_[b.channelId].push_back({t, value, st.gap, flag, raw});
            st.gap = false;
        }
    }

    const std::vector<BrutePoint>& points(const std::string& id) { return points_[id]; }

    // Both window ends are inclusive. One flagged point sets the flag of the whole window.
    WindowStatistics statistics(const std::string& id, double t0, double t1)
    {
        std::vector<double> v;
        std::uint8_t flags = 0;
        for (const BrutePoint& p : points_[id])
            if (p.t >= t0 && p.t <= t1) {
                v.push_back(p.value);
                flags |= p.flag ? 1 : 0;
            }
        WindowStatistics s;
        // Returning here keeps the default statistics and avoids dereferencing an end iterator or
        // dividing by zero.
        if (v.empty())
            return s;
        s.count = v.size();
        s.min = *std::min_element(v.begin(), v.end());
        s.max = *std::max_element(v.begin(), v.end());
        double sum = 0.0;
        for (double x : v)
            sum += x;
        s.mean = sum / static_cast<double>(v.size());
        double sq = 0.0;
        for (double x : v)
            sq += (x - s.mean) * (x - s.mean);
        s.std = std::sqrt(sq / static_cast<double>(v.size()));
        // The mean square equals mean² + std² because std divides by n: values 1 and 3 give mean
        // 2, std 1 and rms √5.
        s.rms = std::hypot(s.mean, s.std);
        s.flags = flags;
        return s;
    }

    std::optional<BrutePoint> sample(const std::string& id, double t)
    {
        const auto& pts = points_[id];
        if (pts.empty() || t < pts.front().t || t > pts.back().t)
            return std::nullopt;
        std::optional<BrutePoint> before;
        std::optional<BrutePoint> after;
        for (const BrutePoint& p : pts) {
            if (p.t < t) {
                before = p;
            } else {
                after = p;
                break;
            }
        }
        if (!after)
            return std::nullopt;
        // An exact hit is returned even if a gap precedes it; the gap only matters between two
        // points.
        if (after->t == t || !before)
            return after;
        if (after->gap)
            return std::nullopt;
        // A tie goes to the later point: at 1.5 between points at 1.0 and 2.0, the one at 2.0 is
        // returned.
        return after->t - t > t - before->t ? before : after;
    }

    // Points inside [t0, t1] with the nearest one outside on each side.
    std::vector<BrutePoint> window(const std::string& id, double t0, double t1)
    {
        std::vector<BrutePoint> out;
        std::optional<BrutePoint> before;
        for (const BrutePoint& p : points_[id]) {
            if (p.t < t0) {
                before = p;
            } else if (p.t <= t1) {
                out.push_back(p);
            } else {
                // Points are in time order, so the first one past t1 is the right-hand neighbour
                // and ends the search.
                out.push_back(p);
                break;
            }
        }
        if (before)
            out.insert(out.begin(), *before);
        return out;
    }

private:
    struct State {
        std::optional<std::uint64_t> firstIndex;
        std::optional<std::uint64_t> nextIndex;
        bool gap = false;
    };

    // Throws for an unknown id, so add() fails before it creates any state for that channel.
    const ChannelDescriptor& descriptor(const std::string& id) const
    {
        for (const ChannelDescriptor& d : channels_)
            if (d.id == id)
                return d;
        throw std::runtime_error("unknown channel " + id);
    }

    ChannelList channels_;
    std::map<std::string, State> state_;
    std::map<std::string, std::vector<BrutePoint>> points_;
};

} // namespace mirast::testing
