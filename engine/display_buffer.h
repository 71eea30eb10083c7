#pragma once

#include "core/channel_descriptor.h"
#include "core/channel_types.h"
#include "engine/history_ring.h"
#include "engine/point_ring.h"
#include "engine/index_iterator.h"
#include "engine/plot_series.h"
#include "engine/raw_summary.h"
#include "core/window_statistics.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirast {

struct ChannelSnapshot;

// Default-constructs trivial elements by leaving them unwritten.
template <typename T> struct UninitializedAllocator : std::allocator<T> {
    template <typename U> struct rebind {
        using other = UninitializedAllocator<U>;
    };
    template <typename U> void construct(U* place) noexcept { ::new (static_cast<void*>(place)) U; }
    template <typename U, typename... Args> void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// Elements at consecutive absolute positions, the oldest leaving first. A
// mask instead of a double-ended queue's division per access.
template <typename T> class PositionRing {
public:
    std::uint64_t first() const { return first_; }
    std::uint64_t end() const { return end_; }
    std::size_t size() const { return static_cast<std::size_t>(end_ - first_); }
    const T& operator[](std::uint64_t position) const { return slots_[position & mask_]; }
    // Empties the ring; the next element gets `position`.
    void restartAt(std::uint64_t position) { first_ = end_ = position; }
    void reserve(std::size_t capacity)
    {
        if (capacity > slots_.size())
            grow(std::bit_ceil(capacity));
    }
    void pushBack(const T& value)
    {
        if (size() == slots_.size())
            grow(std::max<std::size_t>(64, slots_.size() * 2));
        slots_[end_ & mask_] = value;
        ++end_;
    }
    void popFront() { ++first_; }

private:
    // Slots are left unwritten until used: what a short acquisition never
    // reaches is never resident.
    void grow(std::size_t capacity)
    {
        std::vector<T, UninitializedAllocator<T>> bigger(capacity);
        for (std::uint64_t p = first_; p != end_; ++p)
            bigger[p & (bigger.size() - 1)] = slots_[p & mask_];
        slots_ = std::move(bigger);
        mask_ = slots_.size() - 1;
    }

    std::vector<T, UninitializedAllocator<T>> slots_;
    std::uint64_t mask_ = 0;
    std::uint64_t first_ = 0;
    std::uint64_t end_ = 0;
};

// The points a raw plot draws for the closed one-millisecond bins of a
// display history (each bin's minimum and maximum in time order, flags folded
// in), kept in step as bins close and leave, with the first minimum and first
// maximum of each aligned run of 8 points and of each aligned run of 32.
// Thinning a long window to its plot points then reads the summaries of
// whole runs and no bin.
//
// Points are 16 bytes, a time and a value: marks are rare and kept as the
// positions of the marked points, and which point of a leaf is its extreme is
// kept apart from the leaf's values. A cache line then holds four points or
// four summaries where it held two and a half of either.
class BinTrace {
public:
    // Points per leaf summary.
    static constexpr std::uint64_t kLeaf = 8;
    // Leaves per coarse summary. A plot bucket of a minute's window spans
    // some 150 points: its interior is read from a few coarse summaries, and
    // only its two ends walk leaves one by one.
    static constexpr std::uint64_t kCoarseLeaves = 4;
    static constexpr std::uint64_t kCoarse = kLeaf * kCoarseLeaves;

    // Extremes of a run of points; indices are positions.
    struct Summary {
        double minValue = 0.0;
        double maxValue = 0.0;
        std::uint64_t minIndex = 0;
        std::uint64_t maxIndex = 0;
        bool any = false;

        // Appends a later run: equal extremes keep the earlier point.
        void append(const Summary& later);
    };

    // Positions of the points with one kind of mark, in increasing order.
    using Marks = PositionRing<std::uint64_t>;

    // Whether a range of positions holds a marked point. Ranges asked for in
    // increasing order, as a thinning asks for them, cost a step or two each.
    class MarkCursor {
    public:
        explicit MarkCursor(const Marks& marks) : marks_(&marks), next_(marks.first()) {}
        // Inline: most traces hold no mark at all, and the thinning asks per point.
        bool any(std::uint64_t first, std::uint64_t last) { return marks_->size() != 0 && anyMarked(first, last); }

    private:
        bool anyMarked(std::uint64_t first, std::uint64_t last);

        const Marks* marks_;
        std::uint64_t next_; // index of the first mark not below the last range's first position
    };

    // Room for `bins` closed bins, so that closing them never allocates.
    void reserve(std::size_t bins);
    // A bin closed with the one or two points it draws.
    void closeBin(std::int64_t key, const PlotPoint* drawn, std::size_t count);
    // closeBin in steps for a caller that holds the points in registers: the
    // bin, then each point it draws in time order.
    void beginBin(std::int64_t key);
    void appendPoint(double t, double value, bool gap, bool flag);
    // The oldest closed bin left the history; `nextKey` is the new oldest one.
    void dropOldestBin(std::int64_t nextKey);
    void clear();

    // Whether the trace stands for exactly these closed bins.
    bool matches(std::size_t closedBins, std::int64_t oldestKey, std::int64_t newestKey) const;
    // Position of the first point of the i-th closed bin.
    std::uint64_t binStart(std::size_t i) const { return startPosition(binStarts_[binStarts_.first() + i]); }
    std::uint64_t end() const { return points_.end(); }
    double time(std::uint64_t position) const { return points_[position].t; }
    double value(std::uint64_t position) const { return points_[position].value; }
    // A point with its marks; a mark is looked up among the few marked
    // positions, so this suits a read per bin, not a walk over points.
    PlotPoint at(std::uint64_t position) const
    {
        return PlotPoint{points_[position].t, points_[position].value, marked(gaps_, position),
                         marked(outside_, position)};
    }
    const Marks& gaps() const { return gaps_; }
    const Marks& outside() const { return outside_; }
    // Extremes of the positions first to last, both included.
    Summary summarise(std::uint64_t first, std::uint64_t last) const;
    // Asks the processor to fetch what summarise(first, last) will read.
    void prefetch(std::uint64_t first, std::uint64_t last) const;

private:
    // Index of the first mark from index `from` on that is not below `position`.
    static std::uint64_t firstNotBelow(const Marks& marks, std::uint64_t from, std::uint64_t position)
    {
        std::uint64_t high = marks.end();
        while (from < high) {
            const std::uint64_t mid = from + (high - from) / 2;
            if (marks[mid] < position)
                from = mid + 1;
            else
                high = mid;
        }
        return from;
    }
    static bool marked(const Marks& marks, std::uint64_t position)
    {
        const std::uint64_t i = firstNotBelow(marks, marks.first(), position);
        return i < marks.end() && marks[i] == position;
    }
    struct Point {
        double t;
        double value;
    };
    // Extremes of the 8 points of a leaf; which of them they are is kept
    // apart, as only the winner of a run is ever asked for.
    struct Leaf {
        double minValue;
        double maxValue;
    };
    // Extremes of kCoarse points.
    using Coarse = Leaf;

    // Bin starts are kept modulo 2^32: a trace never spans that many points.
    std::uint64_t startPosition(std::uint32_t low) const
    {
        return end() - static_cast<std::uint32_t>(static_cast<std::uint32_t>(end()) - low);
    }
    void addLeaf(std::uint64_t block, Leaf leaf, std::uint8_t offsets);
    // Extremes of the leaf being filled and their offsets (minimum's in the
    // low nibble), followed point by point: reading a leaf's points back
    // when it is complete would wait for the stores of its newest ones. Kept
    // apart, never as a pair: a read of both spanning their two stores would
    // wait the same way.
    double openLeafMin_ = 0.0;
    std::uint64_t openLeafOffsets_ = 0;
    double openLeafMax_ = 0.0;
    void addCoarse(std::uint64_t group);
    void scanValues(Summary& s, std::uint64_t first, std::uint64_t last) const;
    void scanLeaves(Summary& s, std::uint64_t firstBlock, std::uint64_t endBlock) const;
    void scanCoarse(Summary& s, std::uint64_t firstGroup, std::uint64_t endGroup) const;
    template <typename Entries, typename Offsets>
    static void scanExtremes(Summary& s, const Entries& entries, const Offsets& offsets, std::uint64_t first,
                             std::uint64_t end, std::uint64_t width, unsigned shift);
    void summariseLeaves(Summary& s, std::uint64_t firstBlock, std::uint64_t endBlock) const;

    PositionRing<Point> points_;
    PositionRing<std::uint32_t> binStarts_;
    PositionRing<Leaf> leaves_;              // leaf b: positions 8b to 8b + 7
    PositionRing<std::uint8_t> leafOffsets_; // minimum's offset in the low nibble, maximum's in the high
    PositionRing<Coarse> coarse_;               // group g: leaves kCoarseLeaves g to kCoarseLeaves (g + 1) - 1
    PositionRing<std::uint16_t> coarseOffsets_; // minimum's offset in the low byte, maximum's in the high
    Marks gaps_;
    Marks outside_;
    std::int64_t oldestKey_ = 0;
    std::int64_t newestKey_ = 0;
    bool broken_ = false; // keys went back: the trace no longer stands for the bins
};

// Inline: the worker closes a bin every millisecond of samples.
inline void BinTrace::beginBin(std::int64_t key)
{
    if (binStarts_.size() != 0 && key <= newestKey_)
        broken_ = true;
    if (binStarts_.size() == 0)
        oldestKey_ = key;
    newestKey_ = key;
    binStarts_.pushBack(static_cast<std::uint32_t>(end()));
}

// A leaf's extremes are its first minimum and first maximum, as a walk over
// its points one by one finds them.
[[gnu::always_inline]] inline void BinTrace::appendPoint(double t, double value, bool gap, bool flag)
{
    const std::uint64_t position = end();
    if (gap)
        gaps_.pushBack(position);
    if (flag)
        outside_.pushBack(position);
    points_.pushBack(Point{t, value});
    const auto offset = static_cast<std::uint8_t>(position % kLeaf);
    if (offset == 0) {
        openLeafMin_ = value;
        openLeafMax_ = value;
        openLeafOffsets_ = 0;
        return;
    }
    // Selects, not branches: which point of a leaf is its extreme follows
    // the signal and would mispredict half the time.
    const bool lower = value < openLeafMin_;
    const bool higher = value > openLeafMax_;
    const double low = lower ? value : openLeafMin_;
    const double high = higher ? value : openLeafMax_;
    const std::uint64_t lowMask = -static_cast<std::uint64_t>(lower) & 0x0f;
    const std::uint64_t highMask = -static_cast<std::uint64_t>(higher) & 0xf0;
    std::uint64_t offsets = openLeafOffsets_;
    offsets = (offsets & ~lowMask) | (offset & lowMask);
    offsets = (offsets & ~highMask) | ((std::uint64_t{offset} << 4) & highMask);
    if (offset == kLeaf - 1) {
        addLeaf(position / kLeaf, Leaf{low, high}, static_cast<std::uint8_t>(offsets));
        return;
    }
    openLeafMin_ = low;
    openLeafMax_ = high;
    openLeafOffsets_ = offsets;
}

// Inline: a thinning asks for a summary and a prefetch per plot bucket, and
// calls cost a short bucket more than its reads.
// Points first to last one by one; first <= last.
inline void BinTrace::scanValues(Summary& s, std::uint64_t first, std::uint64_t last) const
{
    std::uint64_t i = first;
    if (!s.any) {
        s = Summary{points_[i].value, points_[i].value, i, i, true};
        ++i;
    }
    for (; i <= last; ++i) {
        const double v = points_[i].value;
        if (v < s.minValue) {
            s.minValue = v;
            s.minIndex = i;
        }
        if (v > s.maxValue) {
            s.maxValue = v;
            s.maxIndex = i;
        }
    }
}

// Entries first to end (excluded) of a ring of extremes, continuing `s`; the
// winners' offsets are read once at the end. A winner's point is its entry
// times `width` plus its offset: the minimum's in the low `shift` bits.
template <typename Entries, typename Offsets>
inline void BinTrace::scanExtremes(Summary& s, const Entries& entries, const Offsets& offsets, std::uint64_t first,
                                   std::uint64_t end, std::uint64_t width, unsigned shift)
{
    if (first >= end)
        return;
    std::uint64_t e = first;
    const std::uint64_t none = ~std::uint64_t{0};
    std::uint64_t minEntry = none;
    std::uint64_t maxEntry = none;
    double low = s.minValue;
    double high = s.maxValue;
    if (!s.any) {
        low = entries[e].minValue;
        high = entries[e].maxValue;
        minEntry = maxEntry = e;
        ++e;
    }
    for (; e < end; ++e) {
        const auto& entry = entries[e];
        if (entry.minValue < low) {
            low = entry.minValue;
            minEntry = e;
        }
        if (entry.maxValue > high) {
            high = entry.maxValue;
            maxEntry = e;
        }
    }
    const std::uint64_t lowBits = (std::uint64_t{1} << shift) - 1;
    if (minEntry != none)
        s.minIndex = minEntry * width + (offsets[minEntry] & lowBits);
    if (maxEntry != none)
        s.maxIndex = maxEntry * width + (offsets[maxEntry] >> shift);
    s.minValue = low;
    s.maxValue = high;
    s.any = true;
}

inline void BinTrace::scanLeaves(Summary& s, std::uint64_t firstBlock, std::uint64_t endBlock) const
{
    scanExtremes(s, leaves_, leafOffsets_, firstBlock, endBlock, kLeaf, 4);
}

inline void BinTrace::scanCoarse(Summary& s, std::uint64_t firstGroup, std::uint64_t endGroup) const
{
    scanExtremes(s, coarse_, coarseOffsets_, firstGroup, endGroup, kCoarse, 8);
}

// Whole leaves firstBlock to endBlock (excluded), through the coarse
// groups wholly inside them.
inline void BinTrace::summariseLeaves(Summary& s, std::uint64_t firstBlock, std::uint64_t endBlock) const
{
    const std::uint64_t firstGroup =
        std::max((firstBlock + kCoarseLeaves - 1) / kCoarseLeaves, coarse_.first());
    const std::uint64_t endGroup = std::min(endBlock / kCoarseLeaves, coarse_.end());
    if (coarse_.size() == 0 || firstGroup >= endGroup ) {
        scanLeaves(s, firstBlock, endBlock);
        return;
    }
    scanLeaves(s, firstBlock, firstGroup * kCoarseLeaves);
    scanCoarse(s, firstGroup, endGroup);
    scanLeaves(s, endGroup * kCoarseLeaves, endBlock);
}

inline BinTrace::Summary BinTrace::summarise(std::uint64_t first, std::uint64_t last) const
{
    Summary s;
    if (last < first)
        return s;
    // The leaves wholly inside the range that the trace still holds.
    const std::uint64_t firstBlock = std::max((first + kLeaf - 1) / kLeaf, leaves_.first());
    const std::uint64_t endBlock = std::min((last + 1) / kLeaf, leaves_.end());
    if (leaves_.size() == 0 || firstBlock >= endBlock) {
        scanValues(s, first, last);
        return s;
    }
    if (first < firstBlock * kLeaf)
        scanValues(s, first, firstBlock * kLeaf - 1);
    summariseLeaves(s, firstBlock, endBlock);
    if (endBlock * kLeaf <= last)
        scanValues(s, endBlock * kLeaf, last);
    return s;
}

inline void BinTrace::prefetch(std::uint64_t first, std::uint64_t last) const
{
    if (last < first || first < points_.first() || last >= points_.end())
        return;
    if (first == last) {
        __builtin_prefetch(&points_[first]);
        return;
    }
    // The points a summary does not cover, the partial leaves at both ends
    // (four points a cache line), and the first leaves between: the rest of
    // them are read in order, which the processor foresees itself.
    const std::uint64_t leftEnd = std::min(last, first | (kLeaf - 1));
    for (std::uint64_t p = first; p <= leftEnd; p += 4)
        __builtin_prefetch(&points_[p]);
    __builtin_prefetch(&points_[leftEnd]);
    for (std::uint64_t p = std::max(first, last & ~(kLeaf - 1)); p <= last; p += 4)
        __builtin_prefetch(&points_[p]);
    __builtin_prefetch(&points_[last]);
    if (last + 1 < points_.end())
        __builtin_prefetch(&points_[last + 1]);
    const std::uint64_t nextLeaf = first / kLeaf + 1;
    if (nextLeaf >= leaves_.first() && nextLeaf < leaves_.end())
        __builtin_prefetch(&leaves_[nextLeaf]);
}

// floor(seconds × 1000), the key of a one-millisecond bin; truncation
// mended for negative times instead of a call to floor.
inline std::int64_t millisecondKeyOf(double seconds)
{
    const double milliseconds = seconds * 1000.0;
    const auto truncated = static_cast<std::int64_t>(milliseconds);
    return static_cast<double>(truncated) > milliseconds ? truncated - 1 : truncated;
}

// One finite sample as the acquisition worker evaluated it.
struct DisplaySample {
    double time = 0.0;
    double value = 0.0;
    double raw = 0.0;             // the block's raw code or double sample
    bool outside = false;         // over range
    bool startGap = false;        // first sample of a block after a discontinuity or flag 2
    std::uint64_t index = 0;      // stream index
    std::uint32_t blockFlags = 0; // flags of the block the sample came from
    bool finite = true;           // false: only counted (DisplayBuffer::recordSamples)
};

// Display settings and engine state that shape plot data. The engine fills
// one per publication so that every channel is thinned on the same terms.
struct PlotSettings {
    PlotDisplayType type = PlotDisplayType::raw;
    double statisticsSeconds = 0.1;
    // Slowest sample step among everything plotted (see plotSampleStep).
    double slowestStep = 0.0;
    // Seconds since the acquisition's start while it runs with a valid start
    // time; empty otherwise. Lets the left edge follow the wall clock.
    std::optional<double> elapsed;
};

// One channel's display history: the finite samples of the last 60 seconds,
// the same samples in one-millisecond bins, a coarse history of the whole
// acquisition and running statistics of the last 10 seconds. Not locked: the
// engine touches it only under its mutex.
//
// Per block, after the worker's continuity checks: beginBlock, then for each
// sample recordFinite or recordNonFinite, then endBlock.
struct DisplayBuffer {
    struct Bin {
        // Of the last sample only the time is ever read; a whole point would
        // cost every bin of a minute's history 16 bytes and every sample a copy.
        struct Time {
            double t = 0.0;
        };

        std::int64_t key = 0; // floor(time × 1000) of its first sample
        PlotPoint min;
        PlotPoint max;
        PlotPoint first;
        Time last;
        double sum = 0.0;
        double sumSquares = 0.0;
        std::uint64_t count = 0;
        double mean = 0.0; // Welford
        double m2 = 0.0;   // Welford
        bool anyGap = false;
        bool anyOutside = false;

        static Bin of(std::int64_t key, const PlotPoint& point);
        // Inline: the worker adds every sample to its bin.
        void add(const PlotPoint& point)
        {
            const double v = point.value;
            if (v < min.value)
                min = point;
            if (v > max.value)
                max = point;
            anyGap = anyGap || point.gap;
            anyOutside = anyOutside || point.flag;
            last.t = point.t;
            sum += v;
            sumSquares += v * v;
            count += 1;
            const double d = v - mean;
            mean += d / static_cast<double>(count);
            m2 += d * (v - mean);
        }
        // Folds a later bin into this one; key and first stay.
        void merge(const Bin& later);
        // Hands `draw` the one or two points a raw plot draws for the bin, in
        // time order. Inline: the walk over every bin of a window calls it
        // per bin, and points handed over through an array cost it twice.
        template <typename Draw> void drawPoints(Draw&& draw) const
        {
            const bool minFirst = min.t <= max.t;
            PlotPoint early = minFirst ? min : max;
            PlotPoint late = minFirst ? max : min;
            const bool lateTime = late.t != early.t;
            // An over-range sample between the extremes still marks the bin.
            early.flag = early.flag || (anyOutside && !late.flag);
            early.gap = early.gap || anyGap;
            draw(early);
            if (lateTime) {
                late.gap = late.gap || anyGap;
                draw(late);
            }
        }
    };

    class BinView;

    static constexpr double kHistorySeconds = 60.0;
    static constexpr double kWindowSeconds = 10.0;
    static constexpr std::size_t kMaxHistoryBins = 3200;

    PointRing points;
    // Position of the newest sample whose value is zero: of equal extremes
    // the newest is reported, which tells the sign of a zero.
    std::uint64_t newestZero = 0;
    std::vector<Bin> history;            // closed bins merged to historyBinWidth keys
    std::int64_t historyBinWidth = 1;
    double windowSum = 0.0;
    double windowSumSquares = 0.0;
    double lastRaw = 0.0;
    double overallMin = 0.0;
    double overallMax = 0.0;
    double windowMean = 0.0;
    double windowM2 = 0.0;
    bool hasOverall = false;
    bool anyOutside = false;
    std::uint64_t windowCount = 0; // the newest windowCount elements of points
    double lastTime = 0.0;
    double sampleInterval = 0.0;
    std::uint64_t totalSamples = 0;
    std::uint64_t missingSamples = 0;
    std::uint64_t nextIndex = 0;
    bool hasPrevious = false;
    bool pendingGap = false;
    std::uint64_t nonFiniteSamples = 0;
    std::uint64_t validRunStart = 0;
    bool hasValidRun = false;
    std::uint32_t lastFlags = 0;
    // Derived from bins; kept in step by the operations below. Closed bins
    // read their extremes from it.
    BinTrace trace;

    // The one-millisecond bins of the history, oldest first; the last one is
    // still open.
    BinView bins() const;

    // Sizes the storage for a full history at `hertz` samples per second, so
    // that acquiring never allocates.
    void reserveFor(double hertz);
    // Back to a new buffer's state, keeping the storage for the next acquisition.
    void reset();

    // Counts the samples skipped before a block and tells whether the block
    // begins with a discontinuity. The worker has already refused blocks that
    // go back.
    bool beginBlock(std::uint64_t startIndex);
    void recordFinite(const DisplaySample& sample);
    void recordNonFinite();
    // recordFinite or recordNonFinite for each sample in turn, in one pass.
    void recordSamples(const DisplaySample* samples, std::size_t count);
    // lastOutside: the block's last sample was finite and over range.
    void endBlock(std::uint64_t startIndex, std::uint64_t size, double lastSampleTime, std::uint32_t flags,
                  bool lastOutside);
    // Adds a closed one-millisecond bin to the history.
    void appendHistory(const Bin& bin);
    // Empties the display parts; counters and continuity state stay.
    void clearDisplay();

    // Statistics of the newest `seconds`; the caller has checked the window.
    WindowStatistics statistics(double seconds) const;
    // Plot data of one window (0 = the whole acquisition); needs a point.
    PlotSeries plotSeries(const ChannelDescriptor& channel, double window, const PlotSettings& settings) const;
    // Counters, flags, the electrical-voltage warning and the readings of a
    // channel snapshot; plot data is not touched.
    void fillReadings(ChannelSnapshot& snapshot, const ChannelDescriptor& channel) const;

private:
    // A closed bin as it waits in the history: what cannot be read elsewhere.
    // Its first and last sample, its count and its key come from the points
    // (the bin runs to the next one's start), its extremes from the trace,
    // which holds them as the points it draws. Packed to 36 bytes: at
    // 4.8 kS/s a bin holds fewer than five samples.
#pragma pack(push, 4)
    struct ClosedBin {
        double sum;
        double sumSquares;
        double mean;
        double m2;
        std::uint32_t startMarks; // anyOutside × 2^31 + anyGap × 2^30 + first position modulo 2^30

        bool anyGap() const { return (startMarks & kStartGap) != 0; }
        bool anyOutside() const { return (startMarks & kStartOutside) != 0; }
    };
#pragma pack(pop)
    static constexpr std::uint32_t kStartGap = 1u << 30;
    static constexpr std::uint32_t kStartOutside = 1u << 31;
    static constexpr std::uint32_t kStartMask = kStartGap - 1;

    HistoryRing<ClosedBin> closedBins_;
    // Kept up to date by the reads of short raw windows, which plotSeries
    // makes const. Every reader of a buffer in the engine holds the engine
    // mutex, as the worker does while it records (acquisition_engine.cpp,
    // acquisition_worker.cpp): reads never run at once with each other or
    // with the recording.
    mutable RawSummary rawSummary_;
    Bin openBin_;
    std::uint64_t openStart_ = 0; // position of the open bin's first sample
    std::int64_t oldestKey_ = 0;  // of the oldest bin, read per sample
    std::int64_t newestClosedKey_ = 0;
    bool hasOpenBin_ = false;

    // Milliseconds [from, to) of the open bin's key.
    double openBinFrom_ = 0.0;
    double openBinTo_ = 0.0;
    // Keys [from, to) of the newest history bin's bucket of historyBinWidth keys.
    std::int64_t historyBucketFrom_ = 0;
    std::int64_t historyBucketTo_ = 0;

    void closeOpenBin();
    void historyBucketOf(std::int64_t key);
    void halveHistory();

    // What every sample of a block changes, kept in registers over the block.
    struct Running {
        double sum;
        double sumSquares;
        double mean;
        double m2;
        std::uint64_t count; // of the statistics window
        double overallMin;
        double overallMax;
        double sampleInterval;
        double previousTime;
        std::uint64_t validRunStart;
        std::uint64_t nonFinite;
        const DisplaySample* lastFinite;
        std::uint64_t newestZero;
        bool hasPrevious;
        bool hasOverall;
        bool pendingGap;
        bool anyOutside;
        bool hasValidRun;
    };

    [[gnu::always_inline]] inline void recordOne(const DisplaySample& sample, Running& run);
    [[gnu::always_inline]] inline void trackValidRun(const DisplaySample& sample, bool gap, Running& run);
    [[gnu::always_inline]] inline void dropOlderThanHistory(double newestTime, double interval);
    void dropOldBins(double oldestEdge);
    // Full position of a closed bin's first sample: the points never span
    // 2^30 positions.
    std::uint64_t startOf(const ClosedBin& bin) const
    {
        const std::uint64_t end = points.endPosition();
        return end - ((static_cast<std::uint32_t>(end) - bin.startMarks) & kStartMask);
    }
    [[gnu::always_inline]] inline void addToWindow(const PlotPoint& point, Running& window);
    [[gnu::always_inline]] inline void dropFromWindow(const PlotPoint& newest, Running& window);
    [[gnu::always_inline]] inline void addToBins(const PlotPoint& point);
    // marks: the gap in the low byte, the over-range flag in the next;
    void openBin(double t, double value, std::uint64_t marks);
    // The statistics window's minimum and maximum; needs a sample in it.
    std::pair<double, double> windowExtremes() const;
    // Plot points drawn from bins, from `from` on; whole acquisition when
    // `start` is empty. Returns the bucket width of the combined types.
    double binPoints(std::vector<PlotPoint>& list, double from, std::optional<double> start,
                     const PlotSettings& settings) const;
    // Raw plot points of a window longer than raw samples serve, thinned
    // from the trace; empty when the trace cannot serve it.
    std::optional<std::vector<PlotPoint>> tracePoints(double from) const;
};

// Bins by index as whole Bin values, rebuilt for closed bins.
class DisplayBuffer::BinView {
public:
    static Bin binAt(const DisplayBuffer& buffer, std::size_t i) { return BinView(buffer)[i]; }
    // Holds the buffer, not the view: bins() hands out temporary views.
    using const_iterator = IndexIterator<DisplayBuffer, Bin, &BinView::binAt>;
    using iterator = const_iterator;
    using value_type = Bin;

    explicit BinView(const DisplayBuffer& buffer) : buffer_(&buffer) {}

    std::size_t size() const { return closed() + (buffer_->hasOpenBin_ ? 1 : 0); }
    bool empty() const { return !buffer_->hasOpenBin_; }
    std::size_t closed() const { return buffer_->closedBins_.size(); }
    Bin operator[](std::size_t i) const;
    // Bin i for a walk that combines bins: all but its first sample and the
    // times and marks of its extremes, which are left as a new Bin has them;
    // without `lastTime` its key and last time are left too.
    Bin summary(std::size_t i, bool lastTime = true) const;
    // summary(i) for each bin from `from` on, in turn, the open one too.
    template <typename Visit> void forEachSummary(std::size_t from, bool lastTime, Visit&& visit) const;
    // Whether every key is above the one before.
    bool keysAscending() const
    {
        const std::size_t n = closed();
        return n == 0 ||
               (buffer_->trace.matches(n, buffer_->oldestKey_, buffer_->newestClosedKey_) &&
                buffer_->openBin_.key > buffer_->newestClosedKey_);
    }
    Bin front() const { return (*this)[0]; }
    // The open bin.
    const Bin& back() const { return buffer_->openBin_; }
    const_iterator begin() const { return {buffer_, 0}; }
    const_iterator end() const { return {buffer_, size()}; }

    // Cheap parts of bin i, for searches and walks.
    std::int64_t key(std::size_t i) const
    {
        const std::size_t n = closed();
        if (i >= n)
            return buffer_->openBin_.key;
        if (i == 0)
            return buffer_->oldestKey_;
        if (i + 1 == n)
            return buffer_->newestClosedKey_;
        return millisecondKeyOf(buffer_->points.timeAt(start(i)));
    }
    // Index of the first bin whose key is not below `key` (keys in order).
    std::size_t lowerKey(std::int64_t key) const;

private:
    // Closed bin i's samples [first, next) and drawn trace points [drawn, drawnEnd).
    struct Bounds {
        std::uint64_t first;
        std::uint64_t next;
        std::uint64_t drawn;
        std::uint64_t drawnEnd;
    };

    std::uint64_t start(std::size_t i) const;
    Bounds bounds(std::size_t i) const;
    // All of closed bin i but its first sample and the times and marks of
    // its extremes; without `lastTime` its key and last time are left too.
    void fillSummary(Bin& bin, std::size_t i, const Bounds& at, bool lastTime) const;

    const DisplayBuffer* buffer_;
};

inline DisplayBuffer::BinView DisplayBuffer::bins() const { return BinView(*this); }

inline std::uint64_t DisplayBuffer::BinView::start(std::size_t i) const
{
    return i < closed() ? buffer_->startOf(buffer_->closedBins_[i]) : buffer_->openStart_;
}

inline std::size_t DisplayBuffer::BinView::lowerKey(std::int64_t key) const
{
    std::size_t first = 0;
    std::size_t length = size();
    if (length != 0 && keysAscending()) {
        // Keys ascend by one a bin at least, and by exactly one while no
        // millisecond goes without a sample: the answer is at most this
        // guess, and most often the guess itself. Each probe of a key reads
        // a sample, far from the bin in memory.
        const std::int64_t oldest = buffer_->oldestKey_;
        if (key <= oldest)
            return 0;
        const auto guess = static_cast<std::uint64_t>(key - oldest);
        if (guess < length) {
            if (this->key(guess - 1) < key)
                return guess;
            length = guess;
        }
    }
    // The probes of std::lower_bound, so that keys out of order give its answer too.
    while (length > 0) {
        const std::size_t half = length >> 1;
        if (this->key(first + half) < key) {
            first += half + 1;
            length -= half + 1;
        } else {
            length = half;
        }
    }
    return first;
}

inline void DisplayBuffer::BinView::fillSummary(Bin& bin, std::size_t i, const Bounds& at, bool lastTime) const
{
    const ClosedBin& c = buffer_->closedBins_[i];
    if (lastTime) {
        bin.key = millisecondKeyOf(buffer_->points.timeAt(at.first));
        bin.last.t = buffer_->points.timeAt(at.next - 1);
    }
    bin.sum = c.sum;
    bin.sumSquares = c.sumSquares;
    bin.count = at.next - at.first;
    bin.mean = c.mean;
    bin.m2 = c.m2;
    bin.anyGap = c.anyGap();
    bin.anyOutside = c.anyOutside();
    const BinTrace& trace = buffer_->trace;
    const double early = trace.value(at.drawn);
    const double late = at.drawnEnd - at.drawn < 2 ? early : trace.value(at.drawn + 1);
    bin.min.value = std::min(early, late);
    bin.max.value = std::max(early, late);
}

inline DisplayBuffer::BinView::Bounds DisplayBuffer::BinView::bounds(std::size_t i) const
{
    const BinTrace& trace = buffer_->trace;
    return Bounds{start(i), start(i + 1), trace.binStart(i), i + 1 < closed() ? trace.binStart(i + 1) : trace.end()};
}

inline DisplayBuffer::Bin DisplayBuffer::BinView::operator[](std::size_t i) const
{
    if (i >= closed())
        return buffer_->openBin_;
    const Bounds at = bounds(i);
    Bin bin;
    fillSummary(bin, i, at, true);
    bin.first = buffer_->points.at(at.first);
    // The trace holds the extremes as drawn: in time order, marks folded in,
    // which drawing them again leaves as they are. Two points have distinct
    // values: an extreme moves only for a value strictly beyond it.
    const BinTrace& trace = buffer_->trace;
    const PlotPoint early = trace.at(at.drawn);
    if (at.drawnEnd - at.drawn < 2) {
        bin.min = bin.max = early;
    } else {
        const PlotPoint late = trace.at(at.drawn + 1);
        const bool minFirst = early.value < late.value;
        bin.min = minFirst ? early : late;
        bin.max = minFirst ? late : early;
    }
    return bin;
}

inline DisplayBuffer::Bin DisplayBuffer::BinView::summary(std::size_t i, bool lastTime) const
{
    if (i >= closed())
        return buffer_->openBin_;
    Bin bin;
    fillSummary(bin, i, bounds(i), lastTime);
    return bin;
}

// Each bin's start and drawn points are the end of the one before: read once.
template <typename Visit>
void DisplayBuffer::BinView::forEachSummary(std::size_t from, bool lastTime, Visit&& visit) const
{
    const std::size_t n = closed();
    const BinTrace& trace = buffer_->trace;
    if (from < n) {
        Bounds at{start(from), 0, trace.binStart(from), 0};
        Bin bin;
        for (std::size_t i = from; i < n; ++i) {
            at.next = start(i + 1);
            at.drawnEnd = i + 1 < n ? trace.binStart(i + 1) : trace.end();
            fillSummary(bin, i, at, lastTime);
            visit(static_cast<const Bin&>(bin));
            at.first = at.next;
            at.drawn = at.drawnEnd;
        }
    }
    if (from <= n && buffer_->hasOpenBin_)
        visit(buffer_->openBin_);
}

// Throws the invalid argument of a statistics window outside 0.1 to 60 s.
void checkStatisticsWindow(double seconds);

// The sample step a plotted channel contributes to PlotSettings::slowestStep:
// 1 / rate, or the buffer's measured interval when that is larger.
double plotSampleStep(const ChannelDescriptor& channel, const DisplayBuffer* buffer);

// The distinct plot windows of a channel: those of the requests naming it, in
// request order, or `fallback` when no request names it.
std::vector<double> plotWindows(const std::string& channelId, const std::vector<PlotRequest>& requests,
                                double fallback);

// Fills points, bucketSeconds and series of a snapshot from the windows.
void fillPlotData(ChannelSnapshot& snapshot, const ChannelDescriptor& channel, const DisplayBuffer& buffer,
                  const std::vector<double>& windows, const PlotSettings& settings);

inline constexpr const char* kElectricalVoltageWarning = "设备电气电压无效：无匹配标定、数据缺失或 ADC 报警";

} // namespace mirast
