#include "engine/display_buffer.h"

#include "core/sample_block.h"
#include "engine/engine_snapshot.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace mirast {

namespace {

std::int64_t millisecondKey(double seconds) { return static_cast<std::int64_t>(std::floor(seconds * 1000.0)); }

// Floor division: equal to truncation for the non-negative keys of stream
// times, and still groups whole buckets should a key ever be negative.
std::int64_t floorDiv(std::int64_t key, std::int64_t width)
{
    const std::int64_t q = key / width;
    return (key % width != 0 && key < 0) ? q - 1 : q;
}

// Points per leaf summary of a trace. Wider summaries over a few levels
// answer a single run in fewer steps, but a window's plot buckets tile it, and
// one forward pass over the leaves (an eighth of the points' memory) beats the
// cache misses of jumping between levels when many windows are thinned.
constexpr std::uint64_t kTraceLeaf = 8;

double rootMeanSquare(double sumSquares, std::uint64_t count)
{
    return std::sqrt(std::max(sumSquares / static_cast<double>(count), 0.0));
}

// Running count, mean, deviation and extremes of a statistics window.
struct StatisticsAccumulator {
    WindowStatistics result;
    double m2 = 0.0;
    double sumSquares = 0.0;

    void extremes(double low, double high)
    {
        if (result.count == 0) {
            result.min = low;
            result.max = high;
        } else {
            result.min = std::min(result.min, low);
            result.max = std::max(result.max, high);
        }
    }

    void addBin(const DisplayBuffer::Bin& bin)
    {
        if (bin.anyOutside)
            result.flags = 1;
        extremes(bin.min.value, bin.max.value);
        const double n = static_cast<double>(result.count + bin.count);
        const double d = bin.mean - result.mean;
        const double a = static_cast<double>(result.count);
        const double b = static_cast<double>(bin.count);
        result.mean += d * b / n;
        m2 += bin.m2 + d * d * a * b / n;
        sumSquares += bin.sumSquares;
        result.count += bin.count;
    }

    void addPoint(const PlotPoint& point)
    {
        if (point.flag)
            result.flags = 1;
        const double v = point.value;
        extremes(v, v);
        const double before = static_cast<double>(result.count);
        const double d = v - result.mean;
        result.count += 1;
        const double after = static_cast<double>(result.count);
        result.mean += d / after;
        m2 += before * d * d / after;
        sumSquares += v * v;
    }

    WindowStatistics finish() const
    {
        WindowStatistics out = result;
        if (out.count > 0) {
            out.rms = rootMeanSquare(sumSquares, out.count);
            out.std = rootMeanSquare(m2, out.count);
        }
        return out;
    }
};

} // namespace

DisplayBuffer::Bin DisplayBuffer::Bin::of(std::int64_t key, const PlotPoint& point)
{
    Bin bin;
    bin.key = key;
    bin.min = bin.max = bin.first = bin.last = point;
    bin.anyGap = point.gap;
    bin.sum = point.value;
    bin.sumSquares = point.value * point.value;
    bin.count = 1;
    bin.mean = point.value;
    bin.m2 = 0.0;
    bin.anyOutside = point.flag;
    return bin;
}

void DisplayBuffer::Bin::add(const PlotPoint& point)
{
    const double v = point.value;
    if (v < min.value)
        min = point;
    if (v > max.value)
        max = point;
    anyGap = anyGap || point.gap;
    anyOutside = anyOutside || point.flag;
    last = point;
    sum += v;
    sumSquares += v * v;
    count += 1;
    const double d = v - mean;
    mean += d / static_cast<double>(count);
    m2 += d * (v - mean);
}

void DisplayBuffer::Bin::merge(const Bin& later)
{
    const double a = static_cast<double>(count);
    const double b = static_cast<double>(later.count);
    const double n = a + b;
    const double d = later.mean - mean;
    mean += d * b / n;
    m2 += later.m2 + d * d * a * b / n;
    if (min.value > later.min.value)
        min = later.min;
    if (later.max.value > max.value)
        max = later.max;
    last = later.last;
    anyGap = anyGap || later.anyGap;
    anyOutside = anyOutside || later.anyOutside;
    sum += later.sum;
    sumSquares += later.sumSquares;
    count += later.count;
}

void BinTrace::Summary::append(const Summary& later)
{
    if (!any) {
        *this = later;
        return;
    }
    if (later.minValue < minValue) {
        minValue = later.minValue;
        minIndex = later.minIndex;
    }
    if (later.maxValue > maxValue) {
        maxValue = later.maxValue;
        maxIndex = later.maxIndex;
    }
}

void BinTrace::closeBin(std::int64_t key, const PlotPoint* drawn, std::size_t count)
{
    if (binStarts_.size() != 0 && key <= newestKey_)
        broken_ = true;
    if (binStarts_.size() == 0)
        oldestKey_ = key;
    newestKey_ = key;
    binStarts_.pushBack(end());
    for (std::size_t i = 0; i < count; ++i) {
        points_.pushBack(Entry{drawn[i], gaps_, outside_});
        gaps_ += drawn[i].gap ? 1 : 0;
        outside_ += drawn[i].flag ? 1 : 0;
        const std::uint64_t position = end() - 1;
        if ((position + 1) % kTraceLeaf == 0)
            addLeaf(position / kTraceLeaf, summarise(position + 1 - kTraceLeaf, position));
    }
}

void BinTrace::addLeaf(std::uint64_t block, const Summary& leaf)
{
    // A leaf whose predecessor left before it arrived starts the ring afresh.
    if (leaves_.end() != block || leaves_.size() == 0)
        leaves_.restartAt(block);
    leaves_.pushBack(leaf);
}

const BinTrace::Summary* BinTrace::leaf(std::uint64_t block) const
{
    if (block < leaves_.first() || block >= leaves_.end())
        return nullptr;
    return &leaves_[block];
}

void BinTrace::dropOldestBin(std::int64_t nextKey)
{
    if (binStarts_.size() == 0)
        return;
    binStarts_.popFront();
    const std::uint64_t newFirst = binStarts_.size() == 0 ? end() : binStarts_[binStarts_.first()];
    while (points_.first() < newFirst)
        points_.popFront();
    oldestKey_ = nextKey;
    while (leaves_.size() != 0 && (leaves_.first() + 1) * kTraceLeaf <= newFirst)
        leaves_.popFront();
}

void BinTrace::clear()
{
    points_.restartAt(end());
    binStarts_.restartAt(binStarts_.end());
    leaves_.restartAt(leaves_.end());
    broken_ = false;
}

bool BinTrace::matches(std::size_t closedBins, std::int64_t oldestKey, std::int64_t newestKey) const
{
    return !broken_ && binStarts_.size() == closedBins &&
           (closedBins == 0 || (oldestKey_ == oldestKey && newestKey_ == newestKey));
}

BinTrace::Summary BinTrace::summarise(std::uint64_t first, std::uint64_t last) const
{
    Summary s;
    std::uint64_t i = first;
    while (i <= last) {
        const Summary* found = i % kTraceLeaf == 0 && i + kTraceLeaf - 1 <= last ? leaf(i / kTraceLeaf) : nullptr;
        if (found != nullptr) {
            s.append(*found);
            i += kTraceLeaf;
            continue;
        }
        const double v = points_[i].point.value;
        s.append(Summary{v, v, i, i, true});
        ++i;
    }
    return s;
}

void BinTrace::prefetch(std::uint64_t first, std::uint64_t last) const
{
    if (last < first || first < points_.first() || last >= points_.end())
        return;
    if (first == last) {
        __builtin_prefetch(&points_[first]);
        return;
    }
    // The points a summary does not cover: the partial leaves at both ends,
    // two entries to a cache line. The leaves between are read in order,
    // which the processor foresees by itself.
    const std::uint64_t leftEnd = std::min(last, first | (kTraceLeaf - 1));
    for (std::uint64_t p = first; p <= leftEnd; p += 2)
        __builtin_prefetch(&points_[p]);
    for (std::uint64_t p = std::max(first, last & ~(kTraceLeaf - 1)); p <= last; p += 2)
        __builtin_prefetch(&points_[p]);
    if (last + 1 < points_.end())
        __builtin_prefetch(&points_[last + 1]);
    if (const Summary* s = leaf(first / kTraceLeaf + 1))
        __builtin_prefetch(s);
}

const BinTrace::Entry* BinTrace::after(std::uint64_t last) const
{
    return last + 1 < end() ? &points_[last + 1] : nullptr;
}

bool BinTrace::anyGap(std::uint64_t first, std::uint64_t last) const
{
    const Entry* next = after(last);
    return (next ? next->gapsBefore : gaps_) != points_[first].gapsBefore;
}

bool BinTrace::anyOutside(std::uint64_t first, std::uint64_t last) const
{
    const Entry* next = after(last);
    return (next ? next->outsideBefore : outside_) != points_[first].outsideBefore;
}

bool DisplayBuffer::beginBlock(std::uint64_t startIndex)
{
    if (!hasPrevious || startIndex <= nextIndex)
        return false;
    missingSamples += startIndex - nextIndex;
    return true;
}

void DisplayBuffer::reserveFor(double hertz)
{
    if (!std::isfinite(hertz) || hertz <= 0.0)
        return;
    // A minute of points and the bins' margin of a second, with room for a
    // clock a little faster than its rate: a ring wraps through all of its
    // slots, so every slot beyond what the history holds would be resident
    // for nothing. A source that outruns it makes the ring grow once.
    points.reserve(static_cast<std::size_t>(std::ceil(hertz * (kHistorySeconds + 0.1))) + 64);
    bins.reserve(static_cast<std::size_t>(std::ceil(std::min(hertz, 1000.0) * (kHistorySeconds + 1.1))) + 64);
    // Only a monotone signal needs many candidates; they grow when it comes.
    minCandidates.reserve(256);
    maxCandidates.reserve(256);
}

void DisplayBuffer::reset()
{
    DisplayBuffer fresh;
    fresh.points = std::move(points);
    fresh.minCandidates = std::move(minCandidates);
    fresh.maxCandidates = std::move(maxCandidates);
    fresh.bins = std::move(bins);
    fresh.trace = std::move(trace);
    fresh.history = std::move(history);
    *this = std::move(fresh);
    clearDisplay();
}

void DisplayBuffer::recordFinite(const DisplaySample& sample)
{
    lastRaw = sample.raw;
    const bool gap = sample.startGap || pendingGap;
    trackValidRun(sample, gap);
    anyOutside = anyOutside || sample.outside;
    pendingGap = false;
    if (!gap && !points.empty())
        sampleInterval = sample.time - points.back().t;

    const PlotPoint point{sample.time, sample.value, gap, sample.outside};
    points.push_back(point);
    if (!hasOverall) {
        overallMin = overallMax = point.value;
        hasOverall = true;
    } else {
        overallMin = std::min(overallMin, point.value);
        overallMax = std::max(overallMax, point.value);
    }
    addToWindow(point);
    addToBins(point);
    dropFromWindow(point.t);
    dropOlderThanHistory(point.t);
}

void DisplayBuffer::trackValidRun(const DisplaySample& sample, bool gap)
{
    const bool invalidBlock = (sample.blockFlags & (BlockFlag::kInvalid | BlockFlag::kInvalidComputed)) != 0;
    if (sample.outside || invalidBlock) {
        hasValidRun = false;
    } else if (gap || !hasValidRun) {
        validRunStart = sample.index;
        hasValidRun = true;
    }
}

void DisplayBuffer::dropOlderThanHistory(double newestTime)
{
    while (!points.empty() && points.front().t < newestTime - kHistorySeconds)
        points.pop_front();
    // Bins reach a little further back so that a window's left edge, moved
    // out by a few sample steps, still finds its bins.
    const std::int64_t oldestKey = millisecondKey(newestTime - kHistorySeconds - std::max(4.0 * sampleInterval, 1.0));
    while (!bins.empty() && bins.front().key < oldestKey) {
        bins.pop_front();
        // The newest bin is open and never in the trace; it never leaves here.
        if (!bins.empty())
            trace.dropOldestBin(bins.front().key);
    }
}

void DisplayBuffer::recordNonFinite()
{
    hasValidRun = false;
    nonFiniteSamples += 1;
    pendingGap = true;
}

void DisplayBuffer::endBlock(std::uint64_t startIndex, std::uint64_t size, double lastSampleTime, std::uint32_t flags,
                             bool lastOutside)
{
    totalSamples += size;
    nextIndex = startIndex + size;
    lastTime = lastSampleTime;
    hasPrevious = true;
    lastFlags = flags & ~BlockFlag::kOutsideRange;
    if (lastOutside)
        lastFlags |= BlockFlag::kOutsideRange;
}

void DisplayBuffer::addToWindow(const PlotPoint& point)
{
    const double v = point.value;
    windowCount += 1;
    const double d = v - windowMean;
    windowMean += d / static_cast<double>(windowCount);
    windowM2 += d * (v - windowMean);
    windowSum += v;
    windowSumSquares += v * v;
    while (!minCandidates.empty() && minCandidates.back().value >= v)
        minCandidates.pop_back();
    minCandidates.push_back(point);
    while (!maxCandidates.empty() && v >= maxCandidates.back().value)
        maxCandidates.pop_back();
    maxCandidates.push_back(point);
}

void DisplayBuffer::dropFromWindow(double newestTime)
{
    bool removed = false;
    while (windowCount > 0) {
        const PlotPoint& oldest = points[points.size() - windowCount];
        if (oldest.t >= newestTime - kWindowSeconds)
            break;
        const double x = oldest.value;
        if (windowCount == 1) {
            windowCount = 0;
            windowMean = 0.0;
            windowM2 = 0.0;
        } else {
            windowCount -= 1;
            const double m = windowMean;
            const double next = m + (m - x) / static_cast<double>(windowCount);
            windowM2 = std::max(windowM2 - (x - m) * (x - next), 0.0);
            windowMean = next;
        }
        windowSum -= x;
        windowSumSquares -= x * x;
        if (!minCandidates.empty() && minCandidates.front().t == oldest.t)
            minCandidates.pop_front();
        if (!maxCandidates.empty() && maxCandidates.front().t == oldest.t)
            maxCandidates.pop_front();
        removed = true;
    }
    // After a pause longer than the window only the newest sample is left:
    // start its sums afresh so that no rounding residue of the removed ones
    // outlives them.
    if (removed && windowCount == 1) {
        const double v = points.back().value;
        windowSum = v;
        windowSumSquares = v * v;
        windowMean = v;
        windowM2 = 0.0;
    }
}

void DisplayBuffer::addToBins(const PlotPoint& point)
{
    const std::int64_t key = millisecondKey(point.t);
    if (!bins.empty() && bins.back().key == key) {
        bins.back().add(point);
        return;
    }
    if (!bins.empty()) {
        appendHistory(bins.back());
        PlotPoint drawn[2];
        std::size_t count = 0;
        bins.back().drawPoints([&](const PlotPoint& point) { drawn[count++] = point; });
        trace.closeBin(bins.back().key, drawn, count);
    }
    bins.push_back(Bin::of(key, point));
}

void DisplayBuffer::appendHistory(const Bin& bin)
{
    if (history.empty() || floorDiv(history.back().key, historyBinWidth) != floorDiv(bin.key, historyBinWidth))
        history.push_back(bin);
    else
        history.back().merge(bin);
    while (history.size() > kMaxHistoryBins) {
        historyBinWidth *= 2;
        std::vector<Bin> rebuilt;
        rebuilt.reserve(kMaxHistoryBins / 2 + 1);
        for (const Bin& old : history) {
            if (rebuilt.empty() || floorDiv(rebuilt.back().key, historyBinWidth) != floorDiv(old.key, historyBinWidth))
                rebuilt.push_back(old);
            else
                rebuilt.back().merge(old);
        }
        // A new vector rather than a merge in place: the old one's memory goes
        // back, and half of it would stay resident for nothing.
        history = std::move(rebuilt);
    }
}

void DisplayBuffer::clearDisplay()
{
    points.clear();
    minCandidates.clear();
    maxCandidates.clear();
    bins.clear();
    trace.clear();
    history.clear();
    historyBinWidth = 1;
    windowSum = windowSumSquares = windowMean = windowM2 = 0.0;
    windowCount = 0;
    lastRaw = overallMin = overallMax = 0.0;
    hasOverall = false;
    anyOutside = false;
    hasValidRun = false;
}

WindowStatistics DisplayBuffer::statistics(double seconds) const
{
    StatisticsAccumulator acc;
    if (points.empty())
        return acc.result;
    const double from = points.back().t - seconds;
    const std::int64_t k0 = millisecondKey(from);
    auto bin =
        std::lower_bound(bins.begin(), bins.end(), k0, [](const Bin& b, std::int64_t key) { return b.key < key; });
    for (; bin != bins.end(); ++bin) {
        if (bin->first.t >= from) {
            acc.addBin(*bin);
        } else if (bin->last.t >= from) {
            auto point = std::lower_bound(points.begin(), points.end(), from,
                                          [](const PlotPoint& p, double t) { return p.t < t; });
            for (; point != points.end() && point->t <= bin->last.t; ++point)
                acc.addPoint(*point);
        }
    }
    return acc.finish();
}

void DisplayBuffer::fillReadings(ChannelSnapshot& snapshot, const ChannelDescriptor& channel) const
{
    snapshot.sampleCount = totalSamples;
    snapshot.time = lastTime;
    snapshot.sampleInterval = sampleInterval;
    snapshot.missingSamples = missingSamples;
    snapshot.nonFiniteSamples = nonFiniteSamples;
    snapshot.flags = lastFlags;
    if ((channel.deviceCalculated || channel.scale.voltageInput) && pendingGap)
        snapshot.status = kElectricalVoltageWarning;
    if (points.empty() || windowCount == 0)
        return;
    snapshot.value = points.back().value;
    snapshot.raw = lastRaw;
    snapshot.overallMin = overallMin;
    snapshot.overallMax = overallMax;
    snapshot.outsideRange = anyOutside;
    snapshot.std = rootMeanSquare(windowM2, windowCount);
    snapshot.min = minCandidates.front().value;
    snapshot.max = maxCandidates.front().value;
    snapshot.mean = windowSum / static_cast<double>(windowCount);
    snapshot.rms = rootMeanSquare(windowSumSquares, windowCount);
}

void checkStatisticsWindow(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.1 || seconds > 60.0)
        throw std::invalid_argument("Numeric statistics window must be between 0.1 and 60 seconds");
}

} // namespace mirast
