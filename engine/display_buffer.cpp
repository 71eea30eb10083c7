#include "engine/display_buffer.h"

#include "core/sample_block.h"
#include "engine/engine_snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr std::uint64_t kTraceLeaf = BinTrace::kLeaf;

// A point whose two marks are written as one 8-byte word with the padding
// after them: a copy reads that word whole, and a word pieced together from
// single-byte stores stalls the load that follows them.
inline PlotPoint markedPoint(double t, double value, bool gap, bool flag)
{
    static_assert(sizeof(PlotPoint) == 24 && offsetof(PlotPoint, gap) == 16 && offsetof(PlotPoint, flag) == 17);
    PlotPoint point;
    point.t = t;
    point.value = value;
    const std::uint64_t marks = static_cast<std::uint64_t>(gap) | (static_cast<std::uint64_t>(flag) << 8);
    std::memcpy(reinterpret_cast<unsigned char*>(&point) + offsetof(PlotPoint, gap), &marks, sizeof marks);
    return point;
}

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
    const double v = point.value;
    return Bin{.key = key,
               .min = point,
               .max = point,
               .first = point,
               .last = {point.t},
               .sum = v,
               .sumSquares = v * v,
               .count = 1,
               .mean = v,
               .m2 = 0.0,
               .anyGap = point.gap,
               .anyOutside = point.flag};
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

void BinTrace::reserve(std::size_t bins)
{
    points_.reserve(2 * bins);
    binStarts_.reserve(bins);
    leaves_.reserve(2 * bins / kTraceLeaf + 1);
    leafOffsets_.reserve(2 * bins / kTraceLeaf + 1);
    coarse_.reserve(2 * bins / BinTrace::kCoarse + 1);
    coarseOffsets_.reserve(2 * bins / BinTrace::kCoarse + 1);
    // Slots no mark reaches are never written, so never resident.
    gaps_.reserve(2 * bins);
    outside_.reserve(2 * bins);
}

void BinTrace::closeBin(std::int64_t key, const PlotPoint* drawn, std::size_t count)
{
    beginBin(key);
    for (std::size_t i = 0; i < count; ++i)
        appendPoint(drawn[i].t, drawn[i].value, drawn[i].gap, drawn[i].flag);
}

// The leaf just completed.
void BinTrace::addLeaf(std::uint64_t block, Leaf leaf, std::uint8_t offsets)
{
    // A leaf whose predecessor left before it arrived starts the ring afresh.
    if (leaves_.end() != block || leaves_.size() == 0) {
        leaves_.restartAt(block);
        leafOffsets_.restartAt(block);
    }
    leaves_.pushBack(leaf);
    leafOffsets_.pushBack(offsets);
    // Only a group whose leaves and points are all still held.
    const std::uint64_t groupEnd = block + 1;
    if (groupEnd % kCoarseLeaves == 0 && leaves_.first() + kCoarseLeaves <= groupEnd &&
        points_.first() <= (groupEnd - kCoarseLeaves) * kTraceLeaf)
        addCoarse(block / kCoarseLeaves);
}

// The first minimum and first maximum of the group's leaves, as a walk over
// its points one by one finds them: once every kCoarseLeaves leaves, from
// leaves still in the cache.
void BinTrace::addCoarse(std::uint64_t group)
{
    const std::uint64_t firstBlock = group * kCoarseLeaves;
    std::uint64_t minBlock = firstBlock;
    std::uint64_t maxBlock = firstBlock;
    for (std::uint64_t b = firstBlock + 1; b < firstBlock + kCoarseLeaves; ++b) {
        if (leaves_[b].minValue < leaves_[minBlock].minValue)
            minBlock = b;
        if (leaves_[b].maxValue > leaves_[maxBlock].maxValue)
            maxBlock = b;
    }
    const std::uint64_t minIndex = minBlock * kTraceLeaf + (leafOffsets_[minBlock] & 0x0f);
    const std::uint64_t maxIndex = maxBlock * kTraceLeaf + (leafOffsets_[maxBlock] >> 4);
    if (coarse_.end() != group || coarse_.size() == 0) {
        coarse_.restartAt(group);
        coarseOffsets_.restartAt(group);
    }
    coarse_.pushBack(Coarse{leaves_[minBlock].minValue, leaves_[maxBlock].maxValue});
    const std::uint64_t base = group * kCoarse;
    coarseOffsets_.pushBack(static_cast<std::uint16_t>((minIndex - base) | ((maxIndex - base) << 8)));
}

void BinTrace::dropOldestBin(std::int64_t nextKey)
{
    if (binStarts_.size() == 0)
        return;
    binStarts_.popFront();
    const std::uint64_t newFirst = binStarts_.size() == 0 ? end() : startPosition(binStarts_[binStarts_.first()]);
    while (points_.first() < newFirst)
        points_.popFront();
    while (gaps_.size() != 0 && gaps_[gaps_.first()] < newFirst)
        gaps_.popFront();
    while (outside_.size() != 0 && outside_[outside_.first()] < newFirst)
        outside_.popFront();
    oldestKey_ = nextKey;
    while (leaves_.size() != 0 && (leaves_.first() + 1) * kTraceLeaf <= newFirst) {
        leaves_.popFront();
        leafOffsets_.popFront();
    }
    while (coarse_.size() != 0 && (coarse_.first() + 1) * kCoarse <= newFirst) {
        coarse_.popFront();
        coarseOffsets_.popFront();
    }
}

// Positions start again from 0: the next acquisition writes the slots this
// one wrote, where going on from here would fault in fresh memory.
void BinTrace::clear()
{
    points_.restartAt(0);
    binStarts_.restartAt(0);
    leaves_.restartAt(0);
    leafOffsets_.restartAt(0);
    coarse_.restartAt(0);
    coarseOffsets_.restartAt(0);
    gaps_.restartAt(0);
    outside_.restartAt(0);
    broken_ = false;
}

bool BinTrace::matches(std::size_t closedBins, std::int64_t oldestKey, std::int64_t newestKey) const
{
    return !broken_ && binStarts_.size() == closedBins &&
           (closedBins == 0 || (oldestKey_ == oldestKey && newestKey_ == newestKey));
}

bool BinTrace::MarkCursor::anyMarked(std::uint64_t first, std::uint64_t last)
{
    const Marks& marks = *marks_;
    if (next_ > marks.first() && marks[next_ - 1] >= first)
        next_ = marks.first(); // asked for an earlier range: search from the start
    if (next_ < marks.end() && marks[next_] < first)
        next_ = firstNotBelow(marks, next_ + 1, first);
    return next_ < marks.end() && marks[next_] <= last;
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
    // A minute and the bins' margin of a second, with room for a clock a
    // little faster than its rate: the points stay stored as far back as the
    // bins reach. A ring wraps through all of its slots, so every slot beyond
    // what the history holds would be resident for nothing. A source that
    // outruns it makes the ring grow once.
    points.reserve(static_cast<std::size_t>(std::ceil(hertz * (kHistorySeconds + 1.1))) + 64);
    const auto binCount = static_cast<std::size_t>(std::ceil(std::min(hertz, 1000.0) * (kHistorySeconds + 1.1))) + 64;
    closedBins_.reserve(binCount);
    trace.reserve(binCount);
    history.reserve(kMaxHistoryBins + 1);
}

void DisplayBuffer::reset()
{
    DisplayBuffer fresh;
    fresh.points = std::move(points);
    fresh.closedBins_ = std::move(closedBins_);
    fresh.trace = std::move(trace);
    fresh.history = std::move(history);
    fresh.rawSummary_ = std::move(rawSummary_);
    *this = std::move(fresh);
    clearDisplay();
}

void DisplayBuffer::recordFinite(const DisplaySample& sample) { recordSamples(&sample, 1); }

void DisplayBuffer::recordSamples(const DisplaySample* samples, std::size_t count)
{
    Running run{.sum = windowSum,
                .sumSquares = windowSumSquares,
                .mean = windowMean,
                .m2 = windowM2,
                .count = windowCount,
                .overallMin = overallMin,
                .overallMax = overallMax,
                .sampleInterval = sampleInterval,
                .previousTime = points.empty() ? 0.0 : points.timeAt(points.endPosition() - 1),
                .validRunStart = validRunStart,
                .nonFinite = nonFiniteSamples,
                .lastFinite = nullptr,
                .newestZero = newestZero,
                .hasPrevious = !points.empty(),
                .hasOverall = hasOverall,
                .pendingGap = pendingGap,
                .anyOutside = anyOutside,
                .hasValidRun = hasValidRun};
    for (std::size_t i = 0; i < count; ++i) {
        if (samples[i].finite) {
            recordOne(samples[i], run);
        } else {
            run.hasValidRun = false;
            run.nonFinite += 1;
            run.pendingGap = true;
        }
    }
    windowSum = run.sum;
    windowSumSquares = run.sumSquares;
    windowMean = run.mean;
    windowM2 = run.m2;
    windowCount = run.count;
    overallMin = run.overallMin;
    overallMax = run.overallMax;
    sampleInterval = run.sampleInterval;
    validRunStart = run.validRunStart;
    nonFiniteSamples = run.nonFinite;
    if (run.lastFinite)
        lastRaw = run.lastFinite->raw;
    newestZero = run.newestZero;
    hasOverall = run.hasOverall;
    pendingGap = run.pendingGap;
    anyOutside = run.anyOutside;
    hasValidRun = run.hasValidRun;
}

inline void DisplayBuffer::recordOne(const DisplaySample& sample, Running& run)
{
    run.lastFinite = &sample;
    const bool gap = sample.startGap || run.pendingGap;
    trackValidRun(sample, gap, run);
    run.anyOutside = run.anyOutside || sample.outside;
    run.pendingGap = false;
    if (!gap && run.hasPrevious)
        run.sampleInterval = sample.time - run.previousTime;
    run.previousTime = sample.time;
    run.hasPrevious = true;

    const PlotPoint point = markedPoint(sample.time, sample.value, gap, sample.outside);
    points.push_back(point);
    if (!run.hasOverall) {
        run.overallMin = run.overallMax = point.value;
        run.hasOverall = true;
    } else {
        run.overallMin = std::min(run.overallMin, point.value);
        run.overallMax = std::max(run.overallMax, point.value);
    }
    run.newestZero = point.value == 0.0 ? points.endPosition() - 1 : run.newestZero;
    addToWindow(point, run);
    addToBins(point);
    dropFromWindow(point, run);
    dropOlderThanHistory(point.t, run.sampleInterval);
}

inline void DisplayBuffer::trackValidRun(const DisplaySample& sample, bool gap, Running& run)
{
    const bool invalidBlock = (sample.blockFlags & (BlockFlag::kInvalid | BlockFlag::kInvalidComputed)) != 0;
    if (sample.outside || invalidBlock) {
        run.hasValidRun = false;
    } else if (gap || !run.hasValidRun) {
        run.validRunStart = sample.index;
        run.hasValidRun = true;
    }
}

inline void DisplayBuffer::dropOlderThanHistory(double newestTime, double interval)
{
    while (!points.empty() && points.timeAt(points.firstPosition()) < newestTime - kHistorySeconds)
        points.pop_front();
    // Bins reach a little further back so that a window's left edge, moved
    // out by a few sample steps, still finds its bins.
    // key < floor(edge) holds exactly when key + 1 <= edge: no floor per sample.
    const double oldestEdge = (newestTime - kHistorySeconds - std::max(4.0 * interval, 1.0)) * 1000.0;
    if (hasOpenBin_ && static_cast<double>(oldestKey_) + 1.0 <= oldestEdge)
        dropOldBins(oldestEdge);
}

// The newest bin is open and never in the trace; it leaves only when every
// bin does.
void DisplayBuffer::dropOldBins(double oldestEdge)
{
    while (!closedBins_.empty() && static_cast<double>(oldestKey_) + 1.0 <= oldestEdge) {
        closedBins_.pop_front();
        oldestKey_ = closedBins_.empty() ? openBin_.key : millisecondKeyOf(points.timeAt(startOf(closedBins_.front())));
        trace.dropOldestBin(oldestKey_);
    }
    if (closedBins_.empty() && static_cast<double>(openBin_.key) + 1.0 <= oldestEdge)
        hasOpenBin_ = false;
    if (!closedBins_.empty())
        points.releaseBefore(startOf(closedBins_.front()));
    else
        points.releaseBefore(hasOpenBin_ ? openStart_ : points.endPosition());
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

inline void DisplayBuffer::addToWindow(const PlotPoint& point, Running& window)
{
    const double v = point.value;
    window.count += 1;
    const double d = v - window.mean;
    window.mean += d / static_cast<double>(window.count);
    window.m2 += d * (v - window.mean);
    window.sum += v;
    window.sumSquares += v * v;
}

inline void DisplayBuffer::dropFromWindow(const PlotPoint& newest, Running& window)
{
    const double newestTime = newest.t;
    bool removed = false;
    while (window.count > 0) {
        const PlotPoint& oldest = points[points.size() - window.count];
        if (oldest.t >= newestTime - kWindowSeconds)
            break;
        const double x = oldest.value;
        if (window.count == 1) {
            window.count = 0;
            window.mean = 0.0;
            window.m2 = 0.0;
        } else {
            window.count -= 1;
            const double m = window.mean;
            const double next = m + (m - x) / static_cast<double>(window.count);
            window.m2 = std::max(window.m2 - (x - m) * (x - next), 0.0);
            window.mean = next;
        }
        window.sum -= x;
        window.sumSquares -= x * x;
        removed = true;
    }
    // After a pause longer than the window only the newest sample is left:
    // start its sums afresh so that no rounding residue of the removed ones
    // outlives them.
    if (removed && window.count == 1) {
        const double v = newest.value;
        window.sum = v;
        window.sumSquares = v * v;
        window.mean = v;
        window.m2 = 0.0;
    }
}

inline void DisplayBuffer::addToBins(const PlotPoint& point)
{
    // The open bin's key is floor(t × 1000) exactly when t × 1000 lies in
    // [key, key + 1): two comparisons instead of a floor per sample.
    const double milliseconds = point.t * 1000.0;
    if (hasOpenBin_ && milliseconds >= openBinFrom_ && milliseconds < openBinTo_)
        openBin_.add(point);
    else
        openBin(point.t, point.value, static_cast<std::uint64_t>(point.gap) | (static_cast<std::uint64_t>(point.flag) << 8));
}

// The newest of the points already. Scalars in registers and stores field by
// field: a Bin built aside and copied in reads back its own unaligned
// stores, which the processor cannot forward and waits out for every bin.
void DisplayBuffer::openBin(double t, double value, std::uint64_t marks)
{
    const std::int64_t key = millisecondKeyOf(t);
    if (hasOpenBin_)
        closeOpenBin();
    Bin& bin = openBin_;
    bin.key = key;
    for (PlotPoint* point : {&bin.min, &bin.max, &bin.first}) {
        point->t = t;
        point->value = value;
        std::memcpy(reinterpret_cast<unsigned char*>(point) + offsetof(PlotPoint, gap), &marks, sizeof marks);
    }
    bin.last.t = t;
    bin.sum = value;
    bin.sumSquares = value * value;
    bin.count = 1;
    // One 16-byte store: the next sample's add reads the pair as one, and a
    // read spanning two stores waits until both have left the store buffer.
    static_assert(offsetof(Bin, m2) == offsetof(Bin, mean) + sizeof(double));
#if defined(__SSE2__)
    _mm_storeu_pd(&bin.mean, _mm_setr_pd(value, 0.0));
#else
    bin.mean = value;
    bin.m2 = 0.0;
#endif
    bin.anyGap = (marks & 0xff) != 0;
    bin.anyOutside = (marks >> 8) != 0;
    openStart_ = points.endPosition() - 1;
    if (!hasOpenBin_)
        oldestKey_ = key;
    hasOpenBin_ = true;
    openBinFrom_ = static_cast<double>(key);
    openBinTo_ = static_cast<double>(key + 1);
}

// As Bin::drawPoints draws it, with each point's marks written whole.
void DisplayBuffer::closeOpenBin()
{
    const Bin& bin = openBin_;
    appendHistory(bin);
    closedBins_.push_back(ClosedBin{bin.sum, bin.sumSquares, bin.mean, bin.m2,
                                    (static_cast<std::uint32_t>(openStart_) & kStartMask) |
                                        (bin.anyGap ? kStartGap : 0u) | (bin.anyOutside ? kStartOutside : 0u)});
    newestClosedKey_ = bin.key;
    const bool minFirst = bin.min.t <= bin.max.t;
    const PlotPoint& early = minFirst ? bin.min : bin.max;
    const PlotPoint& late = minFirst ? bin.max : bin.min;
    trace.beginBin(bin.key);
    trace.appendPoint(early.t, early.value, early.gap || bin.anyGap, early.flag || (bin.anyOutside && !late.flag));
    if (late.t != early.t)
        trace.appendPoint(late.t, late.value, late.gap || bin.anyGap, late.flag);
}

// The window from `first` on: the samples of the closed bin it cuts, the
// trace's summary of the closed bins after it, which holds each one's
// extremes, and the open bin. Read per publication rather than followed per
// closing bin, which at a few samples a bin cost the worker as much as the
// samples did.
std::pair<double, double> DisplayBuffer::windowExtremes() const
{
    const std::uint64_t end = points.endPosition();
    const std::uint64_t first = end - windowCount;
    double low = points.sampleAt(end - 1).value;
    double high = low;
    const auto scan = [&](std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t p = from; p < to; ++p) {
            const double v = points.sampleAt(p).value;
            low = std::min(low, v);
            high = std::max(high, v);
        }
    };
    const std::size_t closed = closedBins_.size();
    if (!hasOpenBin_ || openStart_ < first ||
        (closed != 0 && !trace.matches(closed, oldestKey_, newestClosedKey_))) {
        scan(first, end);
    } else {
        low = std::min(low, openBin_.min.value);
        high = std::max(high, openBin_.max.value);
        // The first closed bin wholly in the window; starts ascend with the bins.
        std::size_t whole = 0;
        for (std::size_t length = closed; length > 0;) {
            const std::size_t half = length / 2;
            if (startOf(closedBins_[whole + half]) < first) {
                whole += half + 1;
                length -= half + 1;
            } else {
                length = half;
            }
        }
        scan(first, whole < closed ? startOf(closedBins_[whole]) : openStart_);
        if (whole < closed) {
            const BinTrace::Summary s = trace.summarise(trace.binStart(whole), trace.end() - 1);
            low = std::min(low, s.minValue);
            high = std::max(high, s.maxValue);
        }
    }
    // Zeros of both signs compare equal: the newest one is the extreme.
    if (low == 0.0)
        low = points.sampleAt(newestZero).value;
    if (high == 0.0)
        high = points.sampleAt(newestZero).value;
    return {low, high};
}

void DisplayBuffer::appendHistory(const Bin& bin)
{
    if (!history.empty() && bin.key >= historyBucketFrom_ && bin.key < historyBucketTo_) {
        history.back().merge(bin);
        return;
    }
    history.push_back(bin);
    historyBucketOf(bin.key);
    if (history.size() > kMaxHistoryBins)
        halveHistory();
}

void DisplayBuffer::historyBucketOf(std::int64_t key)
{
    historyBucketFrom_ = floorDiv(key, historyBinWidth) * historyBinWidth;
    historyBucketTo_ = historyBucketFrom_ + historyBinWidth;
}

// Merged in place, front to back: a bin is written only after every bin it
// is made of has been read, and the storage sized once is never given back.
void DisplayBuffer::halveHistory()
{
    while (history.size() > kMaxHistoryBins) {
        historyBinWidth *= 2;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < history.size(); ++i) {
            const Bin& old = history[i];
            if (kept == 0 || floorDiv(history[kept - 1].key, historyBinWidth) != floorDiv(old.key, historyBinWidth))
                history[kept++] = old;
            else
                history[kept - 1].merge(old);
        }
        history.resize(kept);
    }
    historyBucketOf(history.back().key);
}

void DisplayBuffer::clearDisplay()
{
    points.clear();
    rawSummary_.clear();
    closedBins_.clear();
    hasOpenBin_ = false;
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
    const BinView bins = this->bins();
    const std::size_t n = bins.size();
    const auto visit = [&](std::size_t i) {
        const Bin bin = bins[i];
        if (bin.first.t >= from) {
            acc.addBin(bin);
        } else if (bin.last.t >= from) {
            auto point = std::lower_bound(points.begin(), points.end(), from,
                                          [](const PlotPoint& p, double t) { return p.t < t; });
            for (; point != points.end() && (*point).t <= bin.last.t; ++point)
                acc.addPoint(*point);
        }
    };
    // A later key means a later first sample (floor and the product with
    // 1000 both keep order), so that such a bin is added whole without
    // reading its first sample; with keys in order, every bin after it too.
    std::size_t i = bins.lowerKey(k0);
    for (; i < n && bins.key(i) <= k0; ++i)
        visit(i);
    if (bins.keysAscending()) {
        bins.forEachSummary(i, false, [&](const Bin& bin) { acc.addBin(bin); });
        return acc.finish();
    }
    for (; i < n; ++i) {
        if (bins.key(i) > k0)
            acc.addBin(bins.summary(i, false));
        else
            visit(i);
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
    snapshot.noReadings = totalSamples > 0 && (points.empty() || windowCount == 0);
    if (snapshot.noReadings)
        return;
    snapshot.value = points.back().value;
    snapshot.raw = lastRaw;
    snapshot.overallMin = overallMin;
    snapshot.overallMax = overallMax;
    snapshot.outsideRange = anyOutside;
    snapshot.std = rootMeanSquare(windowM2, windowCount);
    const auto [low, high] = windowExtremes();
    snapshot.min = low;
    snapshot.max = high;
    snapshot.mean = windowSum / static_cast<double>(windowCount);
    snapshot.rms = rootMeanSquare(windowSumSquares, windowCount);
}

void checkStatisticsWindow(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.1 || seconds > 60.0)
        throw std::invalid_argument("Numeric statistics window must be between 0.1 and 60 seconds");
}

} // namespace mirast
