#pragma once

#include "engine/index_iterator.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace mirast {

// A double-ended queue of a display history in one block of memory, sized
// once from the sample rate: appending and removing never allocate, where a
// std::deque allocates and frees a small chunk every few elements. Should a
// source deliver more than its rate promised, the ring grows instead of
// losing elements. Storage stays across clear() for the next acquisition;
// slots are written only when first used, so memory that a short
// acquisition never reaches is never resident. Not a power of two: a ring
// wraps through all of its memory, and a rounded-up capacity would be
// resident for nothing.
template <typename T> class HistoryRing {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    static const T& itemAt(const HistoryRing& ring, std::size_t i) { return ring[i]; }
    using const_iterator = IndexIterator<HistoryRing, const T&, &HistoryRing::itemAt>;
    using iterator = const_iterator;
    using value_type = T;

    HistoryRing() = default;
    HistoryRing(const HistoryRing& other) { *this = other; }
    HistoryRing(HistoryRing&& other) noexcept { swap(other); }
    HistoryRing& operator=(const HistoryRing& other)
    {
        if (this == &other)
            return *this;
        clear();
        if (other.size_ > capacity_)
            regrow(other.size_);
        for (const T& value : other)
            push_back(value);
        return *this;
    }
    HistoryRing& operator=(HistoryRing&& other) noexcept
    {
        HistoryRing moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~HistoryRing() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }
    const T& operator[](std::size_t i) const { return slots_[slot(i)]; }
    T& operator[](std::size_t i) { return slots_[slot(i)]; }
    const T& front() const { return slots_[head_]; }
    T& front() { return slots_[head_]; }
    const T& back() const { return (*this)[size_ - 1]; }
    T& back() { return (*this)[size_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    void reserve(std::size_t capacity)
    {
        if (capacity > capacity_)
            regrow(capacity);
    }
    void push_back(const T& value)
    {
        if (size_ == capacity_)
            regrow(std::max<std::size_t>(64, capacity_ + capacity_ / 2));
        std::construct_at(slots_ + slot(size_), value);
        ++size_;
    }
    // Appends an element made by `make` (a prvalue, built in its slot).
    template <typename Make> T& emplace_back_from(Make&& make)
    {
        if (size_ == capacity_)
            regrow(std::max<std::size_t>(64, capacity_ + capacity_ / 2));
        T* placed = ::new (static_cast<void*>(slots_ + slot(size_))) T(make());
        ++size_;
        return *placed;
    }
    void pop_front()
    {
        head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
        --size_;
    }
    void pop_back() { --size_; }
    // Empties the ring and keeps its storage.
    void clear()
    {
        head_ = 0;
        size_ = 0;
    }

private:
    std::size_t slot(std::size_t i) const
    {
        const std::size_t s = head_ + i;
        return s >= capacity_ ? s - capacity_ : s;
    }
    void regrow(std::size_t capacity)
    {
        T* bigger = std::allocator<T>().allocate(capacity);
        for (std::size_t i = 0; i < size_; ++i)
            std::construct_at(bigger + i, (*this)[i]);
        release();
        slots_ = bigger;
        capacity_ = capacity;
        head_ = 0;
    }
    void release()
    {
        if (slots_ != nullptr)
            std::allocator<T>().deallocate(slots_, capacity_);
        slots_ = nullptr;
        capacity_ = 0;
    }
    void swap(HistoryRing& other) noexcept
    {
        std::swap(slots_, other.slots_);
        std::swap(capacity_, other.capacity_);
        std::swap(head_, other.head_);
        std::swap(size_, other.size_);
    }

    T* slots_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

} // namespace mirast
