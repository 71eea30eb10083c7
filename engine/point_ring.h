#pragma once

#include "core/channel_types.h"
#include "engine/index_iterator.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <utility>

namespace mirast {

// The finite samples of a display history: time and value of each in one
// ring of 16-byte slots, its two marks packed four samples to a byte beside
// it. A PlotPoint's marks word would cost every sample 8 more bytes.
//
// Samples have absolute positions. The history (size, operator[], the
// iterators) is the newest samples from firstPosition() on; samples that
// left it stay readable by position until released, so that one-millisecond
// bins reaching a little further back still find their first and last
// sample. Like HistoryRing: sized once from the rate, grows only when a
// source outruns it, and slots are written only when first used.
class PointRing {
public:
    struct Sample {
        double t;
        double value;
    };

    static PlotPoint pointAt(const PointRing& ring, std::size_t i) { return ring[i]; }
    // Yields PlotPoints by value: there is no stored PlotPoint to refer to.
    using const_iterator = IndexIterator<PointRing, PlotPoint, &PointRing::pointAt>;
    using iterator = const_iterator;
    using value_type = PlotPoint;

    static constexpr std::uint8_t kGap = 1;
    static constexpr std::uint8_t kFlag = 2;

    PointRing() = default;
    PointRing(const PointRing& other) { *this = other; }
    PointRing(PointRing&& other) noexcept { swap(other); }
    PointRing& operator=(const PointRing& other)
    {
        if (this == &other)
            return *this;
        clear();
        const std::size_t kept = static_cast<std::size_t>(other.end_ - other.kept_);
        if (kept > capacity_)
            regrow(kept);
        kept_ = first_ = end_ = other.kept_;
        for (std::uint64_t p = other.kept_; p != other.end_; ++p)
            push_back(other.at(p));
        first_ = other.first_;
        return *this;
    }
    PointRing& operator=(PointRing&& other) noexcept
    {
        PointRing moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~PointRing() { release(); }

    // The history.
    std::size_t size() const { return static_cast<std::size_t>(end_ - first_); }
    bool empty() const { return end_ == first_; }
    PlotPoint operator[](std::size_t i) const { return at(first_ + i); }
    PlotPoint front() const { return at(first_); }
    PlotPoint back() const { return at(end_ - 1); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Samples by position, from keptFrom() to endPosition() (exclusive).
    std::uint64_t firstPosition() const { return first_; }
    std::uint64_t endPosition() const { return end_; }
    std::uint64_t keptFrom() const { return kept_; }
    const Sample& sampleAt(std::uint64_t position) const { return slots_[slot(position)]; }
    double timeAt(std::uint64_t position) const { return sampleAt(position).t; }
    std::uint8_t marksAt(std::uint64_t position) const
    {
        const std::size_t s = slot(position);
        return static_cast<std::uint8_t>((marks_[s >> 2] >> ((s & 3) * 2)) & 3);
    }
    PlotPoint at(std::uint64_t position) const
    {
        const Sample& s = sampleAt(position);
        const std::uint8_t m = marksAt(position);
        PlotPoint point;
        point.t = s.t;
        point.value = s.value;
        point.gap = (m & kGap) != 0;
        point.flag = (m & kFlag) != 0;
        return point;
    }
    // Whether any sample from first to last (both included) has a gap, an
    // over flag. Out of line: a thinning loop that inlines it grows too
    // large to keep the point it builds in registers.
    [[gnu::noinline]] std::pair<bool, bool> anyMarks(std::uint64_t first, std::uint64_t last) const
    {
        const std::size_t from = slot(first);
        const std::size_t to = slot(last);
        unsigned any = from <= to ? marksOfSlots(from, to) : marksOfSlots(from, capacity_ - 1) | marksOfSlots(0, to);
        any |= any >> 4;
        any |= any >> 2;
        return {(any & kGap) != 0, (any & kFlag) != 0};
    }
    // Index in the history of the first sample not before `t`; the probes
    // of std::lower_bound, so that unordered times give its answer too.
    std::size_t lowerTime(double t) const
    {
        std::size_t first = 0;
        std::size_t length = size();
        while (length > 0) {
            const std::size_t half = length >> 1;
            if (timeAt(first_ + first + half) < t) {
                first += half + 1;
                length -= half + 1;
            } else {
                length = half;
            }
        }
        return first;
    }
    // The samples from `first` to the end as the one or two contiguous runs
    // of the ring, older first.
    std::pair<std::span<const Sample>, std::span<const Sample>> runs(std::uint64_t first) const
    {
        const std::size_t s = slot(first);
        const std::size_t n = static_cast<std::size_t>(end_ - first);
        const std::size_t older = std::min(n, capacity_ - s);
        return {std::span<const Sample>(slots_ + s, older), std::span<const Sample>(slots_, n - older)};
    }

    void reserve(std::size_t capacity)
    {
        if (capacity > capacity_)
            regrow(capacity);
    }
    void push_back(const PlotPoint& point)
    {
        if (end_ - kept_ == capacity_)
            regrow(std::max<std::size_t>(64, capacity_ + capacity_ / 2));
        const std::size_t s = slot(end_);
        slots_[s] = Sample{point.t, point.value};
        const auto m = static_cast<std::uint8_t>((point.gap ? kGap : 0) | (point.flag ? kFlag : 0));
        // Slots are written in turn, so the first of a byte's four starts it afresh.
        if ((s & 3) == 0)
            marks_[s >> 2] = m;
        else
            marks_[s >> 2] = static_cast<std::uint8_t>(marks_[s >> 2] | (m << ((s & 3) * 2)));
        ++end_;
    }
    // The oldest sample leaves the history; it stays readable until released.
    void pop_front() { ++first_; }
    // Frees the slots of samples before `position` that left the history.
    void releaseBefore(std::uint64_t position)
    {
        const std::uint64_t to = std::min(position, first_);
        if (to <= kept_)
            return;
        head_ = slot(to);
        kept_ = to;
    }
    // Empties the ring and keeps its storage; positions start again from 0.
    void clear()
    {
        head_ = 0;
        kept_ = first_ = end_ = 0;
    }

private:
    // The marks bytes of slots from to to (both included), ORed, with the
    // other slots' pairs of bits masked off at both ends.
    unsigned marksOfSlots(std::size_t from, std::size_t to) const
    {
        const std::size_t a = from >> 2;
        const std::size_t z = to >> 2;
        const unsigned head = 0xFFu << ((from & 3) * 2) & 0xFFu;
        const unsigned tail = 0xFFu >> ((3 - (to & 3)) * 2);
        if (a == z)
            return marks_[a] & head & tail;
        unsigned any = (marks_[a] & head) | (marks_[z] & tail);
        for (std::size_t b = a + 1; b < z; ++b)
            any |= marks_[b];
        return any;
    }
    std::size_t slot(std::uint64_t position) const
    {
        const std::size_t s = head_ + static_cast<std::size_t>(position - kept_);
        return s >= capacity_ ? s - capacity_ : s;
    }
    void regrow(std::size_t capacity)
    {
        Sample* bigger = std::allocator<Sample>().allocate(capacity);
        std::uint8_t* biggerMarks = std::allocator<std::uint8_t>().allocate(capacity / 4 + 1);
        std::size_t s = 0;
        for (std::uint64_t p = kept_; p != end_; ++p, ++s) {
            bigger[s] = sampleAt(p);
            const auto m = static_cast<std::uint8_t>(marksAt(p) << ((s & 3) * 2));
            biggerMarks[s >> 2] = (s & 3) == 0 ? m : static_cast<std::uint8_t>(biggerMarks[s >> 2] | m);
        }
        release();
        slots_ = bigger;
        marks_ = biggerMarks;
        capacity_ = capacity;
        head_ = 0;
    }
    void release()
    {
        if (slots_ != nullptr) {
            std::allocator<Sample>().deallocate(slots_, capacity_);
            std::allocator<std::uint8_t>().deallocate(marks_, capacity_ / 4 + 1);
        }
        slots_ = nullptr;
        marks_ = nullptr;
        capacity_ = 0;
    }
    void swap(PointRing& other) noexcept
    {
        std::swap(slots_, other.slots_);
        std::swap(marks_, other.marks_);
        std::swap(capacity_, other.capacity_);
        std::swap(head_, other.head_);
        std::swap(kept_, other.kept_);
        std::swap(first_, other.first_);
        std::swap(end_, other.end_);
    }

    Sample* slots_ = nullptr;
    std::uint8_t* marks_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;    // slot of position kept_
    std::uint64_t kept_ = 0;  // oldest readable position
    std::uint64_t first_ = 0; // oldest position of the history
    std::uint64_t end_ = 0;
};

} // namespace mirast
