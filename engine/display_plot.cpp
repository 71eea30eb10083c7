#include "engine/display_buffer.h"

#include "core/peak_envelope.h"
#include "engine/engine_snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>

namespace mirast {

namespace {

using Bin = DisplayBuffer::Bin;
using BinView = DisplayBuffer::BinView;
using BinIterator = BinView::const_iterator;

// Raw samples serve windows up to this span; longer ones are drawn from bins.
constexpr double kRawWindowSeconds = 1.0;
// About this many buckets span a window for the combined display types.
constexpr double kBucketsPerWindow = 798.0;

std::int64_t millisecondKey(double seconds) { return static_cast<std::int64_t>(std::floor(seconds * 1000.0)); }

std::int64_t floorDiv(std::int64_t key, std::int64_t width)
{
    const std::int64_t q = key / width;
    return (key % width != 0 && key < 0) ? q - 1 : q;
}

// Points of equal time are never repeated; the survivor keeps both gaps.
// Declared inline: called out of line per point it slows a walk over every
// bin of a window by half.
inline void addPoint(std::vector<PlotPoint>& list, const PlotPoint& point)
{
    if (!list.empty() && point.t <= list.back().t) {
        if (point.t == list.back().t)
            list.back().gap = list.back().gap || point.gap;
        return;
    }
    list.push_back(point);
}

void addMinMax(std::vector<PlotPoint>& list, const Bin& bin)
{
    bin.drawPoints([&](const PlotPoint& point) { addPoint(list, point); });
}

// The raw plot list of a long window without building it: a few points of
// its first bin, a run of the trace, and the open bin with the newest sample.
// thinEnvelope thins it exactly as peakEnvelope thins the built list.
class TraceList {
public:
    TraceList(std::vector<PlotPoint> head, const BinTrace& trace, std::uint64_t first, std::uint64_t end,
              std::vector<PlotPoint> tail)
        : head_(std::move(head)), tail_(std::move(tail)), trace_(trace), first_(first), middle_(end - first),
          h_(head_.size()), m_(h_ + middle_), pointGaps_(trace.gaps()), pointOutside_(trace.outside()),
          runGaps_(trace.gaps()), runOutside_(trace.outside())
    {
    }

    std::uint64_t size() const { return m_ + tail_.size(); }

    PlotPoint at(std::uint64_t i) const
    {
        if (i < h_)
            return head_[i];
        if (i < m_) {
            const std::uint64_t p = first_ + i - h_;
            return PlotPoint{trace_.time(p), trace_.value(p), pointGaps_.any(p, p), pointOutside_.any(p, p)};
        }
        return tail_[i - m_];
    }

    // First minimum and first maximum of list positions from to to, both included.
    std::pair<std::uint64_t, std::uint64_t> extremes(std::uint64_t from, std::uint64_t to) const
    {
        const std::uint64_t h = h_;
        const std::uint64_t m = m_;
        if (from >= h && to < m) {
            const BinTrace::Summary run = trace_.summarise(first_ + from - h, first_ + to - h);
            return {run.minIndex - first_ + h, run.maxIndex - first_ + h};
        }
        BinTrace::Summary s;
        if (from < h)
            scan(s, head_, 0, from, std::min(to, h - 1));
        if (to >= h && from < m) {
            const std::uint64_t a = std::max(from, h) - h;
            const std::uint64_t z = std::min(to, m - 1) - h;
            BinTrace::Summary run = trace_.summarise(first_ + a, first_ + z);
            run.minIndex = run.minIndex - first_ + h;
            run.maxIndex = run.maxIndex - first_ + h;
            s.append(run);
        }
        if (to >= m)
            scan(s, tail_, m, std::max(from, m) - m, to - m);
        return {s.minIndex, s.maxIndex};
    }

    // Asks for the memory that extremes(from, to) and an emit in it will read.
    void prefetch(std::uint64_t from, std::uint64_t to) const
    {
        const std::uint64_t h = h_;
        const std::uint64_t m = m_;
        if (to >= h && from < m)
            trace_.prefetch(first_ + std::max(from, h) - h, first_ + std::min(to, m - 1) - h);
    }

    // Whether any point of list positions from to to has a gap, an over flag.
    std::pair<bool, bool> marks(std::uint64_t from, std::uint64_t to) const
    {
        if (from >= h_ && to < m_)
            return {runGaps_.any(first_ + from - h_, first_ + to - h_),
                    runOutside_.any(first_ + from - h_, first_ + to - h_)};
        bool gap = false;
        bool outside = false;
        auto scanPart = [&](const std::vector<PlotPoint>& part, std::uint64_t a, std::uint64_t z) {
            for (std::uint64_t i = a; i <= z; ++i) {
                gap = gap || part[i].gap;
                outside = outside || part[i].flag;
            }
        };
        const std::uint64_t h = h_;
        const std::uint64_t m = m_;
        if (from < h)
            scanPart(head_, from, std::min(to, h - 1));
        if (to >= h && from < m) {
            const std::uint64_t a = first_ + std::max(from, h) - h;
            const std::uint64_t z = first_ + std::min(to, m - 1) - h;
            gap = gap || runGaps_.any(a, z);
            outside = outside || runOutside_.any(a, z);
        }
        if (to >= m)
            scanPart(tail_, std::max(from, m) - m, to - m);
        return {gap, outside};
    }

private:
    static void scan(BinTrace::Summary& s, const std::vector<PlotPoint>& part, std::uint64_t offset, std::uint64_t from,
                     std::uint64_t to)
    {
        for (std::uint64_t i = from; i <= to; ++i) {
            const PlotPoint& p = part[i];
            s.append(BinTrace::Summary{p.value, p.value, offset + i, offset + i, true});
        }
    }

    std::vector<PlotPoint> head_;
    std::vector<PlotPoint> tail_;
    const BinTrace& trace_;
    std::uint64_t first_;
    std::uint64_t middle_;
    std::uint64_t h_; // list positions [h_, m_) are the trace's
    std::uint64_t m_;
    // The thinning reads points and the runs between them in increasing
    // order, each kind apart: one cursor each keeps every look-up a step.
    mutable BinTrace::MarkCursor pointGaps_;
    mutable BinTrace::MarkCursor pointOutside_;
    mutable BinTrace::MarkCursor runGaps_;
    mutable BinTrace::MarkCursor runOutside_;
};

double bucketValue(const Bin& bucket, PlotDisplayType type)
{
    switch (type) {
    case PlotDisplayType::min:
        return bucket.min.value;
    case PlotDisplayType::max:
        return bucket.max.value;
    case PlotDisplayType::rms:
        return std::sqrt(std::max(bucket.sumSquares / static_cast<double>(bucket.count), 0.0));
    default:
        return bucket.sum / static_cast<double>(bucket.count);
    }
}

// Combines bins into buckets of `bucketKeys` keys, one point per bucket.
class BucketWriter {
public:
    BucketWriter(std::vector<PlotPoint>& list, PlotDisplayType type, std::int64_t bucketKeys)
        : list_(list), type_(type), bucketKeys_(bucketKeys)
    {
    }

    void add(const Bin& bin)
    {
        const std::int64_t bucket = floorDiv(bin.key, bucketKeys_);
        if (filled_ && bucket != current_)
            emit();
        current_ = bucket;
        if (!filled_) {
            acc_ = bin;
            filled_ = true;
        } else {
            acc_.merge(bin);
        }
    }

    void finish()
    {
        if (filled_)
            emit();
    }

private:
    void emit()
    {
        addPoint(list_, PlotPoint{acc_.last.t, bucketValue(acc_, type_), acc_.anyGap, acc_.anyOutside});
        filled_ = false;
    }

    std::vector<PlotPoint>& list_;
    PlotDisplayType type_;
    std::int64_t bucketKeys_;
    std::int64_t current_ = 0;
    bool filled_ = false;
    Bin acc_;
};

// Left edge of the data a window needs, the margin included.
double windowFrom(double start, double step, const PlotSettings& settings, double span)
{
    const double statistics = settings.type != PlotDisplayType::raw ? settings.statisticsSeconds : 0.0;
    double from = start - std::max(2.0 * std::max(statistics, step), 0.1);
    if (settings.elapsed) {
        // While acquiring the edge follows the wall clock at a fixed delay, so
        // that a trace does not jump with every delivered block.
        const double lag = std::max(std::ceil((step - 1e-9) * 1000.0) / 1000.0 + 0.08, 0.09) + 0.08;
        from = std::max(std::min(*settings.elapsed - span - lag, from), from - std::max(4.0 * step, 1.0));
    }
    return from;
}

// Position of the first point a short window draws: the last one before
// `from` leads the line into the window.
std::uint64_t rawFirst(const PointRing& points, double from)
{
    std::size_t first = points.lowerTime(from);
    if (first != 0)
        --first;
    return points.firstPosition() + first;
}

BinIterator firstBinFrom(const BinView& bins, std::int64_t key)
{
    return bins.begin() + static_cast<std::ptrdiff_t>(bins.lowerKey(key));
}

} // namespace

PlotSeries DisplayBuffer::plotSeries(const ChannelDescriptor& channel, double window,
                                     const PlotSettings& settings) const
{
    PlotSeries series;
    series.window = window;
    if (points.empty() || bins().empty())
        return series;
    const std::size_t n = points.size();
    double step = n >= 2 ? points[n - 1].t - points[n - 2].t : 1.0 / channel.rate.hertz();
    step = std::max(step, settings.slowestStep);
    const bool whole = window == 0.0;
    const double span = whole ? kHistorySeconds : window;
    const double start = points.back().t - span;
    const double from = windowFrom(start, step, settings, span);

    const bool raw = settings.type == PlotDisplayType::raw;
    if (!whole && window > kRawWindowSeconds && raw) {
        if (auto thinned = tracePoints(from)) {
            series.points = std::move(*thinned);
            return series;
        }
    }
    if (!whole && window <= kRawWindowSeconds && raw) {
        rawSummary_.update(points);
        series.points = RawWindow(points, rawSummary_, rawFirst(points, from)).thin(kMaxPlotPoints);
        return series;
    }
    std::vector<PlotPoint> list;
    series.bucketSeconds = binPoints(list, from, whole ? std::nullopt : std::optional(start), settings);
    series.points = peakEnvelope(std::span<const PlotPoint>(list), kMaxPlotPoints);
    return series;
}

std::optional<std::vector<PlotPoint>> DisplayBuffer::tracePoints(double from) const
{
    const BinView bins = this->bins();
    const std::size_t closed = bins.size() - 1;
    if (closed == 0 || !trace.matches(closed, bins.key(0), bins.key(closed - 1)))
        return std::nullopt;
    BinIterator found = firstBinFrom(bins, millisecondKey(from));
    if (found == bins.end())
        found = std::prev(bins.end());
    if (found != bins.begin())
        --found;
    const std::size_t f = static_cast<std::size_t>(found - bins.begin());
    // Only a run of closed bins after the first one is worth the trace.
    if (f + 1 >= closed)
        return std::nullopt;
    std::vector<PlotPoint> head;
    addPoint(head, found->first);
    addMinMax(head, *found);
    std::vector<PlotPoint> tail;
    addMinMax(tail, bins.back());
    addPoint(tail, points.back());
    const std::uint64_t first = trace.binStart(f + 1);
    const std::uint64_t end = trace.end();
    // Later bins always draw later points; anything else is left to the walk.
    if (trace.time(first) <= head.back().t || tail.front().t <= trace.time(end - 1))
        return std::nullopt;
    const TraceList list(std::move(head), trace, first, end, std::move(tail));
    return thinEnvelope(list, kMaxPlotPoints);
}

double DisplayBuffer::binPoints(std::vector<PlotPoint>& list, double from, std::optional<double> start,
                                const PlotSettings& settings) const
{
    const bool raw = settings.type == PlotDisplayType::raw;
    const std::int64_t k0 = millisecondKey(from);
    const BinView bins = this->bins();
    BinIterator found = firstBinFrom(bins, k0);
    if (found == bins.end())
        found = std::prev(bins.end());
    if (raw && found != bins.begin())
        --found;
    const bool whole = !start;
    const Bin& firstBin = whole && !history.empty() ? history.front() : *found;
    const std::int64_t divisor = whole ? historyBinWidth : 1;
    const double dataStart = whole ? firstBin.first.t : *start;
    std::int64_t q = static_cast<std::int64_t>(
        std::ceil(std::max((points.back().t - dataStart) / kBucketsPerWindow, settings.statisticsSeconds) * 1000.0 /
                  static_cast<double>(divisor)));
    if (q < 2)
        q = 1;
    const std::int64_t bucketKeys = q * divisor;

    BinIterator visitFrom = found;
    if (!raw && !whole)
        visitFrom = firstBinFrom(bins, floorDiv(k0, bucketKeys) * bucketKeys);
    if (whole)
        visitFrom = std::prev(bins.end()); // the open bin after the closed history
    const std::span<const Bin> closed = whole ? std::span<const Bin>(history) : std::span<const Bin>();
    list.reserve(2 * (closed.size() + static_cast<std::size_t>(bins.end() - visitFrom)) + 2);

    if (raw) {
        addPoint(list, firstBin.first);
        for (const Bin& bin : closed)
            addMinMax(list, bin);
        for (BinIterator bin = visitFrom; bin != bins.end(); ++bin)
            addMinMax(list, *bin);
        if (list.back().t != points.back().t)
            addPoint(list, points.back());
        return 0.0;
    }
    BucketWriter writer(list, settings.type, bucketKeys);
    for (const Bin& bin : closed)
        writer.add(bin);
    bins.forEachSummary(visitFrom.index(), true, [&](const Bin& bin) { writer.add(bin); });
    writer.finish();
    return static_cast<double>(bucketKeys) / 1000.0;
}

double plotSampleStep(const ChannelDescriptor& channel, const DisplayBuffer* buffer)
{
    double step = 1.0 / channel.rate.hertz();
    if (buffer != nullptr && buffer->sampleInterval > 0.0 && buffer->sampleInterval > step)
        step = buffer->sampleInterval;
    return step;
}

std::vector<double> plotWindows(const std::string& channelId, const std::vector<PlotRequest>& requests, double fallback)
{
    std::vector<double> windows;
    for (const PlotRequest& request : requests) {
        const bool named =
            std::find(request.channels.begin(), request.channels.end(), channelId) != request.channels.end();
        if (named && std::find(windows.begin(), windows.end(), request.window) == windows.end())
            windows.push_back(request.window);
    }
    if (windows.empty())
        windows.push_back(fallback);
    return windows;
}

void fillPlotData(ChannelSnapshot& snapshot, const ChannelDescriptor& channel, const DisplayBuffer& buffer,
                  const std::vector<double>& windows, const PlotSettings& settings)
{
    if (buffer.points.empty() || windows.empty())
        return;
    PlotSeries first = buffer.plotSeries(channel, windows.front(), settings);
    snapshot.points = std::move(first.points);
    snapshot.bucketSeconds = first.bucketSeconds;
    snapshot.series.clear();
    for (std::size_t i = 1; i < windows.size(); ++i)
        snapshot.series.push_back(buffer.plotSeries(channel, windows[i], settings));
}

} // namespace mirast
