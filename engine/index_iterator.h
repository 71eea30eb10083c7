#pragma once

#include <compare>
#include <cstddef>
#include <iterator>
#include <type_traits>

namespace mirast {

// A random-access iterator that reads element `index` of a source as
// `At(source, index)`: a reference into the source's storage, or a value
// built on each read where elements exist only as values. It holds the
// source, not a view of it, so that it stays valid after a temporary view
// is gone.
template <typename Source, typename Reference, Reference (*At)(const Source&, std::size_t)> class IndexIterator {
    static constexpr bool kByReference = std::is_reference_v<Reference>;

public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::remove_cvref_t<Reference>;
    using difference_type = std::ptrdiff_t;
    using reference = Reference;
    struct Proxy {
        value_type value;
        const value_type* operator->() const { return &value; }
    };
    using pointer = std::conditional_t<kByReference, const value_type*, Proxy>;

    IndexIterator() = default;
    IndexIterator(const Source* source, std::size_t index) : source_(source), index_(index) {}

    reference operator*() const { return At(*source_, index_); }
    pointer operator->() const
    {
        if constexpr (kByReference)
            return &At(*source_, index_);
        else
            return Proxy{**this};
    }
    reference operator[](difference_type n) const { return At(*source_, index_ + static_cast<std::size_t>(n)); }
    std::size_t index() const { return index_; }

    IndexIterator& operator++()
    {
        ++index_;
        return *this;
    }
    IndexIterator operator++(int)
    {
        IndexIterator before = *this;
        ++index_;
        return before;
    }
    IndexIterator& operator--()
    {
        --index_;
        return *this;
    }
    IndexIterator operator--(int)
    {
        IndexIterator before = *this;
        --index_;
        return before;
    }
    IndexIterator& operator+=(difference_type n)
    {
        index_ += static_cast<std::size_t>(n);
        return *this;
    }
    IndexIterator& operator-=(difference_type n)
    {
        index_ -= static_cast<std::size_t>(n);
        return *this;
    }
    friend IndexIterator operator+(IndexIterator i, difference_type n) { return i += n; }
    friend IndexIterator operator+(difference_type n, IndexIterator i) { return i += n; }
    friend IndexIterator operator-(IndexIterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const IndexIterator& a, const IndexIterator& b)
    {
        return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const IndexIterator& a, const IndexIterator& b) { return a.index_ <=> b.index_; }

private:
    const Source* source_ = nullptr;
    std::size_t index_ = 0;
};

} // namespace mirast
