/*
 * Compares the ring with a std::deque given the same operations, then checks clearing and reuse.
 * Both tests judge contents through one helper, which reads the ring by iterator, index and end
 * access.
 */
#include "engine/history_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

namespace mirast {
namespace {

void expectSame(const HistoryRing<int>& ring, const std::deque<int>& expected)
{
    // A size mismatch returns from this helper, so the indexing below stays in range; the calling
    // test still goes on.
    ASSERT_EQ(ring.size(), expected.size());
    EXPECT_TRUE(std::equal(ring.begin(), ring.end(), expected.begin(), expected.end()));
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(ring[i], expected[i]) << i;
    // An empty ring has no front or back to read.
    if (!expected.empty()) {
        EXPECT_EQ(ring.front(), expected.front());
        EXPECT_EQ(ring.back(), expected.back());
        EXPECT_EQ(*std::prev(ring.end()), expected.back());
    }
}

// Pushes and pops at random so that the ring wraps many times and has to
// grow while wrapped; a deque doing the same is the reference.
TEST(HistoryRing, KeepsOrderAcrossWrapsAndGrowth)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> action(0, 9);
    HistoryRing<int> ring;
    ring.reserve(10);
    std::deque<int> expected;
    int next = 0;
    for (int step = 0; step < 20000; ++step) {
        const int a = action(random);
        // Half the draws push, four in ten pop the front and one in ten the back; an empty ring
        // always pushes, so no pop meets an empty container.
        if (a < 5 || expected.empty()) {
            ring.push_back(next);
            expected.push_back(next++);
        } else if (a < 9) {
            ring.pop_front();
            expected.pop_front();
        } else {
            ring.pop_back();
            expected.pop_back();
        }
        if (step % 97 == 0)
            expectSame(ring, expected);
    }
    // The last periodic check is at step 19982, so this one covers the steps after it.
    expectSame(ring, expected);
    const HistoryRing<int> copy = ring;
    expectSame(copy, expected);
    HistoryRing<int> moved = std::move(ring);
    expectSame(moved, expected);
}

TEST(HistoryRing, ClearKeepsTheStorageAndStartsAgain)
{
    HistoryRing<int> ring;
    ring.reserve(100);
    // Of 150 pushes 50 are popped from the front, leaving 50 to 149.
    for (int i = 0; i < 150; ++i) {
        ring.push_back(i);
        if (i % 3 == 0)
            ring.pop_front();
    }
    const std::size_t capacity = ring.capacity();
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.capacity(), capacity);
    ring.push_back(5);
    ring.push_back(6);
    expectSame(ring, {5, 6});
    EXPECT_EQ(std::lower_bound(ring.begin(), ring.end(), 6) - ring.begin(), 1);
}

} // namespace
} // namespace mirast
