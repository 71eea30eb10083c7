#include "recording/block_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace mirast {
namespace {

QueuedBlock numbered(std::uint64_t n)
{
    auto block = std::make_shared<SampleBlock>();
    block->startIndex = n;
    return {std::move(block), n % 7 + 1, static_cast<double>(n), static_cast<double>(n) + 0.5};
}

// Takes what is there in batches of `most` and checks that the blocks come in
// the order pushed, whole, each once; answers how many were taken.
std::uint64_t takeInOrder(BlockQueue& queue, std::size_t most, std::uint64_t next, std::uint64_t& costs)
{
    std::vector<QueuedBlock> taken;
    costs += queue.take(taken, most);
    EXPECT_LE(taken.size(), most);
    for (const QueuedBlock& queued : taken) {
        EXPECT_EQ(queued.block->startIndex, next);
        EXPECT_EQ(queued.cost, next % 7 + 1);
        EXPECT_EQ(queued.lastSeconds, static_cast<double>(next) + 0.5);
        ++next;
    }
    return taken.size();
}

TEST(BlockQueue, HandsOverEveryBlockInOrderAcrossChunksAndBatches)
{
    // Batch sizes below, at and beyond a chunk's, and a queue emptied now and
    // then, so that emptied chunks come back to the producer and are refilled.
    BlockQueue queue;
    std::uint64_t pushed = 0;
    std::uint64_t taken = 0;
    std::uint64_t costs = 0;
    std::uint64_t expectedCosts = 0;
    for (const std::size_t burst : {1, 255, 256, 257, 1000, 3, 5000}) {
        for (std::size_t i = 0; i < burst; ++i) {
            expectedCosts += pushed % 7 + 1;
            queue.push(numbered(pushed++));
        }
        EXPECT_TRUE(queue.hasBlocks());
        for (const std::size_t most : {std::size_t{1}, std::size_t{100}, std::size_t{256}, std::size_t{100000}})
            taken += takeInOrder(queue, most, taken, costs);
        EXPECT_FALSE(queue.hasBlocks());
    }
    EXPECT_EQ(taken, pushed);
    EXPECT_EQ(queue.pushed(), pushed);
    EXPECT_EQ(costs, expectedCosts);
    std::vector<QueuedBlock> none;
    EXPECT_EQ(queue.take(none, 10), 0U);
    EXPECT_TRUE(none.empty());
}

TEST(BlockQueue, AConsumerOnAnotherThreadTakesEveryBlockOnce)
{
    constexpr std::uint64_t kBlocks = 200'000;
    BlockQueue queue;
    std::thread producer([&queue] {
        for (std::uint64_t n = 0; n < kBlocks; ++n) {
            queue.push(numbered(n));
            if (n % 4096 == 0)
                std::this_thread::yield();
        }
    });
    std::uint64_t taken = 0;
    std::uint64_t costs = 0;
    while (taken < kBlocks)
        taken += takeInOrder(queue, 256, taken, costs);
    producer.join();
    EXPECT_EQ(taken, kBlocks);
    EXPECT_FALSE(queue.hasBlocks());
}

TEST(BlockQueue, ReleasesTheBlocksLeftWhenDestroyed)
{
    auto block = std::make_shared<SampleBlock>();
    {
        BlockQueue queue;
        for (int i = 0; i < 300; ++i)
            queue.push({block, 1, 0.0, 0.0});
        std::vector<QueuedBlock> some;
        queue.take(some, 10);
        EXPECT_EQ(block.use_count(), 301);
    }
    EXPECT_EQ(block.use_count(), 1);
}

} // namespace
} // namespace mirast
