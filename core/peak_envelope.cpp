#include "core/peak_envelope.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace mirast {
namespace {

__extension__ typedef unsigned __int128 UInt128;

// Appends kept points and carries the flags of the points dropped before them.
class EnvelopeWriter {
public:
    EnvelopeWriter(std::span<const PlotPoint> in, std::uint64_t maxPoints) : in_(in)
    {
        out_.reserve(maxPoints);
        out_.push_back(in_[0]);
    }

    void emit(std::size_t q)
    {
        PlotPoint p = in_[q];
        bool droppedOutside = false;
        for (std::size_t i = last_ + 1; i < q; ++i) {
            p.gap = p.gap || in_[i].gap;
            droppedOutside = droppedOutside || in_[i].flag;
        }
        if (droppedOutside && !out_.back().flag)
            p.flag = true;
        out_.push_back(p);
        last_ = q;
    }

    std::vector<PlotPoint> take() { return std::move(out_); }

private:
    std::span<const PlotPoint> in_;
    std::vector<PlotPoint> out_;
    std::size_t last_ = 0;
};

// Indices of the first minimum and first maximum in [first, last]; a
// not-a-number value never replaces an extreme.
std::pair<std::size_t, std::size_t> bucketExtremes(std::span<const PlotPoint> in, std::size_t first, std::size_t last)
{
    std::size_t lo = first;
    std::size_t hi = first;
    for (std::size_t i = first + 1; i <= last; ++i) {
        if (in[i].value < in[lo].value)
            lo = i;
        if (in[i].value > in[hi].value)
            hi = i;
    }
    return {lo, hi};
}

std::size_t bucketStart(std::uint64_t b, std::uint64_t interior, std::uint64_t buckets)
{
    return static_cast<std::size_t>(UInt128{b} * interior / buckets) + 1;
}

} // namespace

std::vector<PlotPoint> peakEnvelope(std::span<const PlotPoint> points, std::uint64_t maxPoints)
{
    if (maxPoints < 4)
        throw std::invalid_argument("Envelope needs at least four points");
    const std::uint64_t n = points.size();
    if (n <= maxPoints)
        return {points.begin(), points.end()};

    const std::uint64_t buckets = (maxPoints - 2) / 2;
    const std::uint64_t interior = n - 2;
    EnvelopeWriter writer(points, maxPoints);
    for (std::uint64_t b = 0; b < buckets; ++b) {
        const std::size_t first = bucketStart(b, interior, buckets);
        const std::size_t last = bucketStart(b + 1, interior, buckets) - 1;
        const auto [lo, hi] = bucketExtremes(points, first, last);
        writer.emit(std::min(lo, hi));
        if (lo != hi)
            writer.emit(std::max(lo, hi));
    }
    writer.emit(n - 1);
    return writer.take();
}

} // namespace mirast
