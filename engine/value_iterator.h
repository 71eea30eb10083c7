/*
 * Walks over elements that are computed on demand: the iterator keeps a source pointer and an
 * index, and `At` builds a fresh value on every read. Moving, comparing and measuring distance
 * touch the index alone. Nothing checks bounds, so the source must outlive the iterator and the
 * index must be valid whenever it is read.
 */
#pragma once

#include <compare>
#include <cstddef>
#include <iterator>

namespace mirast {

// A random-access iterator over elements that exist only as values built on
// each read: `At(source, index)` builds element `index`. It holds the source,
// not a view of it, so that it stays valid after a temporary view is gone.
template <typename Source, typename Value, Value (*At)(const Source&, std::size_t)> class ValueIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using reference = Value;
    // `it->member` needs an address, but the element is a temporary; this wrapper holds it until
    // the end of the full expression, so a pointer taken through it must not be kept.
    struct pointer {
        Value value;
        const Value* operator->() const { return &value; }
    };

    ValueIterator() = default;
    ValueIterator(const Source* source, std::size_t index) : source_(source), index_(index) {}

    Value operator*() const { return At(*source_, index_); }
    pointer operator->() const { return pointer{**this}; }
    Value operator[](difference_type n) const { return At(*source_, index_ + static_cast<std::size_t>(n)); }
    std::size_t index() const { return index_; }

    ValueIterator& operator++()
    {
        ++index_;
        return *this;
    }
    ValueIterator operator++(int)
    {
        ValueIterator before = *this;
        ++index_;
        return before;
    }
    ValueIterator& operator--()
    {
        --index_;
        return *this;
    }
    ValueIterator operator--(int)
    {
        ValueIterator before = *this;
        --index_;
        return before;
    }
    ValueIterator& operator+=(difference_type n)
    {
        // A negative n wraps when cast, and the unsigned addition wraps back: index 5 with n = -2
        // gives 3.
        index_ += static_cast<std::size_t>(n);
        return *this;
    }
    ValueIterator& operator-=(difference_type n)
    {
        index_ -= static_cast<std::size_t>(n);
        return *this;
    }
    friend ValueIterator operator+(ValueIterator i, difference_type n) { return i += n; }
    friend ValueIterator operator+(difference_type n, ValueIterator i) { return i += n; }
    friend ValueIterator operator-(ValueIterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const ValueIterator& a, const ValueIterator& b)
    {
        // Cast before subtracting, so that 2 less 5 is -3.
        return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    // The sources are not compared, so only iterators over the same source should meet here.
    friend bool operator==(const ValueIterator& a, const ValueIterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const ValueIterator& a, const ValueIterator& b) { return a.index_ <=> b.index_; }

private:
    const Source* source_ = nullptr;
    std::size_t index_ = 0;
};

} // namespace mirast
