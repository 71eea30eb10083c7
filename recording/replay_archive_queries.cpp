/*
 * Answers queries on an indexed recording: curves to draw, single samples, window statistics,
 * spectra and a full block walk. The per-channel queries copy the index entries they need under
 * the data mutex and let it go before read() takes the reader mutex, which keeps the lock order.
 * Block samples then pass through a ReplaySampleWalk, which yields their times, values and
 * validity. Coarse curves, and statistics of entries lying wholly inside the window with exact
 * moments, come from the index alone. A runtime error while reading blocks turns a per-channel
 * query's answer into an empty one, whereas visit() lets errors reach its caller.
 */
#include "recording/replay_archive.h"

#include "core/electrical_companion.h"
#include "core/peak_envelope.h"
#include "core/scale_model.h"
#include "recording/replay_sample_walk.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace mirast::desktop {
namespace {

// Both limits must hold for a curve drawn from samples: the first bounds the blocks read for one
// query, the second the sample periods the window spans.
constexpr std::size_t kFineMaxEntries = 256;
constexpr double kFineMaxPeriods = 65536.0;
// A group draws at most four points, so 399 groups give at most 1596, which stays within
// kEnvelopePoints.
constexpr std::size_t kMaxGroups = 399;
constexpr std::uint64_t kEnvelopePoints = 1600;
constexpr std::uint64_t kSpectrumSpare = 1024;

// The points of a fine envelope: inside the window, plus the nearest before and after.
struct FineEnvelope {
    std::vector<PlotPoint> inside;
    std::optional<PlotPoint> before;
    std::optional<PlotPoint> after;
};

// Comparing with n / 2 keeps the doubling from overflowing. For n = 1000, m stops at 512 because
// 512 > 500; zero gives zero.
std::uint64_t largestPowerOfTwo(std::uint64_t n)
{
    std::uint64_t m = 1;
    while (m <= n / 2)
        m *= 2;
    return n == 0 ? 0 : m;
}

} // namespace

std::pair<std::size_t, std::size_t> ReplayArchive::range(const Channel& c, double t0, double t1)
{
    const auto begin = c.entries.begin();
    const auto first = std::partition_point(begin, c.entries.end(), [t0](const Entry& e) { return e.last.t < t0; });
    const auto last = std::partition_point(first, c.entries.end(), [t1](const Entry& e) { return e.first.t <= t1; });
    return {static_cast<std::size_t>(first - begin), static_cast<std::size_t>(last - begin)};
}

// The caller must hold mutex_, and the pointer is good only while it does, since the loader may
// add entries. That is why the queries copy what they need. Null stands for an unknown channel and
// for one with nothing indexed yet.
const ReplayArchive::Channel* ReplayArchive::findIndexed(const std::string& channelId) const
{
    buildDeferredEntriesLocked();
    const auto it = channelMap_.find(channelId);
    if (it == channelMap_.end() || !it->second.firstIndex || it->second.entries.empty())
        return nullptr;
    return &it->second;
}

// Takes the reader mutex, so it must not be called with mutex_ held. Failures to rebuild a block
// are thrown as runtime errors, which the queries catch.
SampleBlockPtr ReplayArchive::read(const Entry& e) const
{
    std::lock_guard lock(readerMutex_);
    SampleBlockPtr block = reader_.readBlock(e.location);
    const auto channel = channelMap_.find(block->channelId);
    const auto companion = channelMap_.find(voltageCompanionId(block->channelId));
    const bool bothKnown = channel != channelMap_.end() && companion != channelMap_.end();
    // The location of a rebuilt entry is that of its source block, so the voltage has to be worked
    // out again on each read. There is nothing to fall back on, hence the throw.
    if (e.reconstructed) {
        SampleBlockPtr rebuilt;
        if (bothKnown)
            rebuilt = reconstructElectricalVoltage(*block, channels_[channel->second.descriptorIndex],
                                                   channels_[companion->second.descriptorIndex]);
        if (!rebuilt)
            throw std::runtime_error("Cannot reconstruct recorded electrical voltage block");
        return rebuilt;
    }
    // A recorded companion takes precedence over a rebuilt one.
    if (e.voltageLocation.frameOffset != 0)
        return withVoltage(block, reader_.readBlock(e.voltageLocation));
    // The scale needs a voltage but none was recorded, so it is rebuilt from the block itself. If
    // that fails, the block goes out without a companion.
    if (bothKnown && channels_[channel->second.descriptorIndex].scale.voltageInput) {
        const SampleBlockPtr rebuilt = reconstructElectricalVoltage(*block, channels_[channel->second.descriptorIndex],
                                                                    channels_[companion->second.descriptorIndex]);
        return rebuilt ? withVoltage(block, rebuilt) : block;
    }
    return block;
}

std::vector<PlotPoint> ReplayArchive::envelope(const std::string& channelId, double t0, double t1) const
{
    ChannelCopy copy;
    double hertz = 0.0;
    {
        std::lock_guard lock(mutex_);
        const Channel* c = findIndexed(channelId);
        if (!c)
            return {};
        // One more entry on each side supplies the nearest points outside the window: {3, 5} of
        // ten entries becomes {2, 6}. An empty range between two entries grows to hold both
        // neighbours.
        auto [first, last] = range(*c, t0, t1);
        first -= first > 0 ? 1 : 0;
        last += last < c->entries.size() ? 1 : 0;
        copy.entries.assign(c->entries.begin() + static_cast<std::ptrdiff_t>(first),
                            c->entries.begin() + static_cast<std::ptrdiff_t>(last));
        copy.descriptorIndex = c->descriptorIndex;
        copy.firstIndex = *c->firstIndex;
        hertz = channels_[c->descriptorIndex].rate.hertz();
    }
    // The data mutex is released by now, as fineEnvelope() reads blocks. Ten seconds at 10 kHz are
    // 100000 periods, so such a window is drawn coarsely even if it touches few entries.
    if (copy.entries.size() <= kFineMaxEntries && (t1 - t0) * hertz <= kFineMaxPeriods)
        return fineEnvelope(copy, t0, t1);
    return coarseEnvelope(copy.entries);
}

std::vector<PlotPoint> ReplayArchive::fineEnvelope(const ChannelCopy& copy, double t0, double t1) const
{
    FineEnvelope fine;
    try {
        // The channel list is fixed after construction, so it may be used here without the data
        // mutex.
        const ChannelDescriptor& d = channels_[copy.descriptorIndex];
        for (const Entry& e : copy.entries) {
            const SampleBlockPtr block = read(e);
            const ReplaySampleWalk walk(*block, d, copy.firstIndex);
            // The walk starts from the index's knowledge of a break before the entry's first
            // point, since that can depend on the block before.
            bool gap = e.first.gap;
            // Points come in time order, so the first one past t1 ends the walk and later blocks
            // need not be read.
            for (std::uint64_t i = 0; i < walk.size() && !fine.after; ++i) {
                const auto p = walk.point(i, gap);
                if (!p)
                    continue;
                // Overwritten by each later point before t0, so the nearest one remains.
                if (p->t < t0)
                    fine.before = *p;
                else if (p->t <= t1)
                    fine.inside.push_back(*p);
                else
                    fine.after = *p;
            }
            if (fine.after)
                break;
        }
    } catch (const std::runtime_error&) {
        // Points already collected are dropped too: a failed read gives no curve rather than a
        // partial one.
        return {};
    }
    if (fine.before)
        fine.inside.insert(fine.inside.begin(), *fine.before);
    if (fine.after)
        fine.inside.push_back(*fine.after);
    // A member of a local object is not moved implicitly on return, hence the explicit move.
    if (fine.inside.size() <= kEnvelopePoints)
        return std::move(fine.inside);
    return peakEnvelope(fine.inside, kEnvelopePoints);
}

// Each group of entries draws its head, its extremes in time order and its last
// point, each only when it moves forward in time.
std::vector<PlotPoint> ReplayArchive::coarseEnvelope(const std::vector<Entry>& entries)
{
    const std::size_t n = entries.size();
    // Rounds up so that the group count stays within kMaxGroups: 1000 entries give g = 3 and 334
    // groups, the last holding a single entry.
    const std::size_t g = std::max<std::size_t>(1, (n + kMaxGroups - 1) / kMaxGroups);
    std::vector<PlotPoint> points;
    points.reserve(kMaxGroups * 4);
    for (std::size_t start = 0; start < n; start += g) {
        const std::size_t end = std::min(n, start + g);
        PlotPoint head = entries[start].first;
        PlotPoint lo = entries[start].moments.min;
        PlotPoint hi = entries[start].moments.max;
        for (std::size_t k = start; k < end; ++k) {
            const Entry& e = entries[k];
            // A break anywhere in the group is shown at its head, because the point where it
            // really lies may not be drawn.
            head.gap = head.gap || e.hasGap;
            // Strict comparisons keep the earliest of equal extremes.
            if (e.moments.min.value < lo.value)
                lo = e.moments.min;
            if (e.moments.max.value > hi.value)
                hi = e.moments.max;
        }
        // When both extremes are the same point, a and b get equal times and the test on b below
        // drops the second copy.
        const PlotPoint& a = lo.t <= hi.t ? lo : hi;
        const PlotPoint& b = lo.t <= hi.t ? hi : lo;
        points.push_back(head);
        if (a.t > head.t)
            points.push_back(a);
        if (b.t > a.t && b.t > head.t)
            points.push_back(b);
        const PlotPoint& tail = entries[end - 1].last;
        // With the head and minimum at 0, the maximum at 2 and the tail at 5, the group draws
        // three points: head, maximum and tail.
        if (tail.t > points.back().t)
            points.push_back(tail);
    }
    return points;
}

std::optional<ReplaySample> ReplayArchive::sample(const std::string& channelId, double t) const
{
    ChannelCopy copy;
    {
        std::lock_guard lock(mutex_);
        const Channel* c = findIndexed(channelId);
        // Written as a negated range test so that a NaN time is refused as well.
        if (!c || !(t >= c->entries.front().first.t && t <= c->entries.back().last.t))
            return std::nullopt;
        const auto p =
            std::partition_point(c->entries.begin(), c->entries.end(), [t](const Entry& e) { return e.last.t < t; });
        if (p == c->entries.end())
            return std::nullopt;
        // When t falls between two blocks, the last sample of the earlier one may be nearer. With
        // blocks spanning 0-1 and 2-3 and t = 1.4, both are read and the sample at 1 wins, 0.4
        // away against 0.6.
        if (p != c->entries.begin() && t < p->first.t)
            copy.entries.push_back(*(p - 1));
        copy.entries.push_back(*p);
        copy.descriptorIndex = c->descriptorIndex;
        copy.firstIndex = *c->firstIndex;
    }
    std::optional<ReplaySample> before;
    std::optional<ReplaySample> after;
    try {
        const ChannelDescriptor& d = channels_[copy.descriptorIndex];
        for (const Entry& e : copy.entries) {
            const SampleBlockPtr block = read(e);
            const ReplaySampleWalk walk(*block, d, copy.firstIndex);
            bool gap = e.first.gap;
            for (std::uint64_t i = 0; i < walk.size() && !after; ++i) {
                const auto p = walk.point(i, gap);
                if (!p)
                    continue;
                const ReplaySample s{p->t, p->value, p->gap, p->flag, walk.rawAt(i)};
                if (s.t < t)
                    before = s;
                else
                    after = s;
            }
        }
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    if (!after)
        return std::nullopt;
    // An exact hit is returned even when a break lies before it; the gap test below concerns only
    // times between two samples.
    if (after->t == t || !before)
        return after;
    // t lies inside a break, where neither neighbour stands for it.
    if (after->gap)
        return std::nullopt;
    // At equal distance the later sample is chosen.
    return after->t - t > t - before->t ? before : after;
}

WindowStatistics ReplayArchive::statistics(const std::string& channelId, double t0, double t1) const
{
    ChannelCopy copy;
    {
        std::lock_guard lock(mutex_);
        const Channel* c = findIndexed(channelId);
        if (!c)
            return {};
        const auto [first, last] = range(*c, t0, t1);
        copy.entries.assign(c->entries.begin() + static_cast<std::ptrdiff_t>(first),
                            c->entries.begin() + static_cast<std::ptrdiff_t>(last));
        copy.descriptorIndex = c->descriptorIndex;
        copy.firstIndex = *c->firstIndex;
    }
    Moments total;
    try {
        const ChannelDescriptor& d = channels_[copy.descriptorIndex];
        for (const Entry& e : copy.entries) {
            // Only entries wholly inside the window with moments of the scaled points can be
            // merged unread. Those cut by a window edge, or without exact moments, are read and
            // added sample by sample.
            if (e.exactMoments && e.first.t >= t0 && e.last.t <= t1) {
                total.merge(e.moments);
                continue;
            }
            const SampleBlockPtr block = read(e);
            const ReplaySampleWalk walk(*block, d, copy.firstIndex);
            bool gap = e.first.gap;
            for (std::uint64_t i = 0; i < walk.size(); ++i) {
                const auto p = walk.point(i, gap);
                if (p && p->t >= t0 && p->t <= t1)
                    total.add(*p);
            }
        }
    } catch (const std::runtime_error&) {
        // Totals gathered before the failure are discarded, so a caller does not get figures for
        // part of the window.
        return {};
    }
    if (total.count == 0)
        return {};
    WindowStatistics s;
    s.count = total.count;
    s.min = total.min.value;
    s.max = total.max.value;
    s.mean = total.mean;
    // Divides by the count, not count - 1, and clamps a negative rounding result before the root.
    // For the values 1 and 3 the mean is 2, m2 is 2 and std is 1.
    s.std = std::sqrt(std::max(total.m2 / static_cast<double>(total.count), 0.0));
    // The mean square is mean² + std², so no sum of squares is needed: 1 and 3 give √5.
    s.rms = std::hypot(s.mean, s.std);
    s.flags = total.flags;
    return s;
}

// Works in two locked steps: the first chooses the window end, the second collects entries
// backwards from it. Blocks are read in between without the data mutex, so the channel is looked
// up afresh the second time.
ReplaySpectrum ReplayArchive::spectrumAt(const std::string& channelId, double t, SpectrumResolution resolution) const
{
    if (!std::isfinite(t))
        return {};
    ChannelCopy copy;
    std::uint64_t windowSamples = 0;
    double end = t;
    ChannelCopy ahead;
    {
        std::lock_guard lock(mutex_);
        const Channel* c = findIndexed(channelId);
        if (!c || !(t >= c->entries.front().first.t && t <= c->entries.back().last.t))
            return {};
        const ChannelDescriptor& d = channels_[c->descriptorIndex];
        windowSamples = spectrumWindowSamples(d.rate, resolution);
        // Near the start of the recording the end moves later so that a whole window fits. With
        // 1024 samples at 1 kHz and a start at 0, t = 0.2 moves the end to 1.023; the next line
        // holds it to what is indexed.
        end = std::max(t, c->entries.front().first.t + d.rate.secondsAt(windowSamples - 1));
        end = std::min(end, c->entries.back().last.t);
        if (end > t) {
            // The blocks from t to the moved end, to find a break among them.
            auto k = std::partition_point(c->entries.begin(), c->entries.end(),
                                          [t](const Entry& e) { return e.last.t < t; });
            if (k != c->entries.begin())
                --k; // the sample at or before t may close the block before
            for (; k != c->entries.end() && k->first.t <= end; ++k)
                ahead.entries.push_back(*k);
            ahead.descriptorIndex = c->descriptorIndex;
            ahead.firstIndex = *c->firstIndex;
        }
    }
    // Empty when the end did not move; t itself is then the end.
    if (!ahead.entries.empty()) {
        try {
            end = lastContiguousSpectrumTime(ahead, t, end);
        } catch (const std::runtime_error&) {
            return {};
        }
    }
    {
        std::lock_guard lock(mutex_);
        const Channel* c = findIndexed(channelId);
        if (!c)
            return {};
        const auto p = std::partition_point(c->entries.begin(), c->entries.end(),
                                            [end](const Entry& e) { return e.last.t < end; });
        // The end lies in a break between two entries. Without a break, p may still start after
        // the end; it then adds no samples and the entry before it supplies the newest.
        if (p == c->entries.end() || (p->first.t > end && p->first.gap))
            return {};
        // p also holds the samples after the window end, and a recorded
        // block often holds more than the spare; only entries before p count.
        std::uint64_t sum = 0;
        // Entries go in newest first, the order spectrumPairs() expects. With a 4096-sample window
        // and 1000 points per entry, p and six earlier entries are taken, as 5000 is still below
        // 5120.
        for (auto k = p;; --k) {
            copy.entries.push_back(*k);
            if (k != p)
                sum += k->moments.count;
            if (sum >= windowSamples + kSpectrumSpare || k == c->entries.begin())
                break;
        }
        copy.descriptorIndex = c->descriptorIndex;
        copy.firstIndex = *c->firstIndex;
    }
    const ChannelDescriptor& d = channels_[copy.descriptorIndex];
    std::vector<std::pair<double, double>> newestFirst;
    try {
        newestFirst = spectrumPairs(copy, end, windowSamples);
    } catch (const std::runtime_error&) {
        return {};
    }
    // Only the newest power-of-two run is analysed: 3000 collected samples give 2048. Fewer than
    // 32 give no spectrum.
    const std::uint64_t m = largestPowerOfTwo(newestFirst.size());
    if (m < 32)
        return {};
    std::vector<double> samples(m);
    // Turns the newest-first pairs back into time order.
    for (std::uint64_t k = 0; k < m; ++k)
        samples[m - 1 - k] = newestFirst[k].second;
    ReplaySpectrum result;
    result.spectrum = std::make_shared<const AmplitudeSpectrum>(amplitudeSpectrum(samples, d.rate));
    // Spans the m samples analysed, which may be fewer than were collected.
    result.window = std::make_pair(newestFirst[m - 1].first, newestFirst[0].first);
    return result;
}

// A window end moved past t, so that a whole window fits after the
// recording's start, stops before the first break after t: the window is
// then taken from the samples before the break instead of none.
double ReplayArchive::lastContiguousSpectrumTime(const ChannelCopy& copy, double t, double end) const
{
    const ChannelDescriptor& d = channels_[copy.descriptorIndex];
    double last = t;
    std::optional<std::uint64_t> previous;
    for (const Entry& e : copy.entries) {
        const SampleBlockPtr block = read(e);
        const ReplaySampleWalk walk(*block, d, copy.firstIndex);
        std::uint64_t i = 0;
        if (!previous) {
            // Start at the newest sample at or before t, where the window's
            // collection would start.
            const std::uint64_t before = walk.countAtOrBefore(t);
            // No sample of this block is at or before t, so the run cannot start here.
            if (before == 0)
                continue;
            // The gap flag is tested only for later blocks, since a break before the starting
            // block lies before t and does not limit the end.
            i = before - 1;
        } else if ((block->flags & BlockFlag::kGapBefore) != 0) {
            return last;
        }
        for (; i < walk.size(); ++i) {
            const double time = walk.timeAt(i);
            const std::uint64_t streamIndex = block->startIndex + i;
            // Passing the end without a break keeps it as it was; an invalid sample or a jump in
            // the stream index cuts it back to the last good time.
            if (time > end || !walk.spectrumValid(i) || (previous && streamIndex != *previous + 1))
                return time > end ? end : last;
            // The starting sample may be earlier than t, and the result must not fall below t.
            last = std::max(last, time);
            previous = streamIndex;
        }
    }
    return last;
}

// (time, value) of the newest contiguous valid samples at or before `end`, newest first.
std::vector<std::pair<double, double>> ReplayArchive::spectrumPairs(const ChannelCopy& copy, double end,
                                                                    std::uint64_t windowSamples) const
{
    const ChannelDescriptor& d = channels_[copy.descriptorIndex];
    std::vector<std::pair<double, double>> newestFirst;
    newestFirst.reserve(windowSamples);
    std::optional<std::uint64_t> previous;
    for (const Entry& e : copy.entries) {
        const SampleBlockPtr block = read(e);
        const ReplaySampleWalk walk(*block, d, copy.firstIndex);
        // Until a sample has been collected, those after the end are skipped; older blocks are
        // then taken from their last sample.
        std::uint64_t i = newestFirst.empty() ? walk.countAtOrBefore(end) : walk.size();
        while (i > 0) {
            --i;
            const std::uint64_t streamIndex = block->startIndex + i;
            // The walk runs backwards, so each index must be one below the index collected before
            // it.
            if (!walk.spectrumValid(i) || (previous && streamIndex + 1 != *previous))
                return newestFirst;
            newestFirst.emplace_back(walk.timeAt(i), scaledValue(walk.inputAt(i), d.scale));
            previous = streamIndex;
            if (newestFirst.size() == windowSamples)
                return newestFirst;
        }
        // The block's own samples still count; the break only cuts off the older blocks.
        if ((block->flags & BlockFlag::kGapBefore) != 0)
            break;
    }
    return newestFirst;
}

// Holds the reader mutex for the whole rescan, so queries that read blocks wait and the callback
// must not call them. The comparison comes after the last block, so the callback may already have
// received blocks when this throws.
void ReplayArchive::visit(const BlockCallback& callback) const
{
    std::lock_guard readerLock(readerMutex_);
    const RecordingFile rescan = scanWithReader(
        reader_,
        [&callback](RecordingLocation, RecordingLocation, SampleBlockPtr block, bool, const ReplayBlockPass*) {
            callback(block);
        },
        {}, {});
    RecordingFile stored;
    bool partial = false;
    {
        // Taken while the reader mutex is held, in the class's lock order.
        std::lock_guard lock(mutex_);
        stored.metadata = file_.metadata;
        stored.complete = file_.complete;
        stored.error = file_.error;
        partial = loadFailed_;
    }
    // A load that was cancelled, failed or is still running saw less than the
    // rescan, so only the metadata can be compared.
    partial = partial || cancelled_.load(std::memory_order_relaxed) || loading_.load(std::memory_order_relaxed);
    if (rescan.metadata != stored.metadata ||
        (!partial && (rescan.complete != stored.complete || rescan.error != stored.error)))
        throw std::runtime_error("Recording changed after opening");
}

} // namespace mirast::desktop
