#include "engine/publish_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace mirast {
namespace {

TEST(PublishPool, EveryItemRunsOnceWhateverTheHelpers)
{
    PublishPool pool;
    pool.setSpreadFrom(std::chrono::nanoseconds(0));
    for (const std::size_t helpers : {0u, 1u, 3u, 4u, 9u}) {
        pool.setHelperLimit(helpers);
        EXPECT_LE(pool.helperLimit(), PublishPool::kMaxHelpers);
        for (const std::size_t count : {0u, 1u, 2u, 5u, 64u}) {
            // Each item writes only its own slot, as a channel does.
            std::vector<int> runs(count, 0);
            auto task = [&](std::size_t i) { ++runs[i]; };
            for (int round = 0; round < 3; ++round)
                pool.run(count, task);
            EXPECT_EQ(runs, std::vector<int>(count, 3)) << helpers << " helpers, " << count << " items";
        }
    }
    EXPECT_LE(pool.startedHelpers(), PublishPool::kMaxHelpers);
}

TEST(PublishPool, NoThreadForOneItemOrWithoutHelpers)
{
    PublishPool pool;
    pool.setHelperLimit(3);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::thread::id> threads(8);
    auto task = [&](std::size_t i) { threads[i] = std::this_thread::get_id(); };
    pool.run(1, task);
    EXPECT_EQ(threads[0], caller);
    EXPECT_EQ(pool.startedHelpers(), 0u);

    pool.setHelperLimit(0);
    std::vector<std::size_t> order;
    auto ordered = [&](std::size_t i) {
        order.push_back(i);
        threads[i] = std::this_thread::get_id();
    };
    pool.run(8, ordered);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(threads, std::vector<std::thread::id>(8, caller));
    EXPECT_EQ(pool.startedHelpers(), 0u);
}

// Each of two items waits until the other has begun: the run can only end
// when a second thread takes part, and that thread carries the pool's name.
TEST(PublishPool, HelpersRunItemsAlongsideTheCallerUnderTheirName)
{
    PublishPool pool;
    pool.setHelperLimit(1);
    pool.setSpreadFrom(std::chrono::nanoseconds(0));
    std::mutex mutex;
    std::condition_variable bothStarted;
    int started = 0;
    std::vector<std::string> names(2);
    std::array<bool, 2> onCaller{}; // not vector<bool>: its bits share bytes
    const std::thread::id caller = std::this_thread::get_id();
    auto task = [&](std::size_t i) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        names[i] = name;
        onCaller[i] = std::this_thread::get_id() == caller;
        std::unique_lock lock(mutex);
        if (++started == 2)
            bothStarted.notify_all();
        bothStarted.wait(lock, [&] { return started == 2; });
    };
    pool.run(2, task);
    EXPECT_EQ(pool.startedHelpers(), 1u);
    EXPECT_NE(onCaller[0], onCaller[1]);
    EXPECT_EQ(names[onCaller[0] ? 1 : 0], "engine-publish");
}

TEST(PublishPool, TheLowestFailingItemsExceptionLeavesAfterAllItemsRan)
{
    PublishPool pool;
    pool.setSpreadFrom(std::chrono::nanoseconds(0));
    for (const std::size_t helpers : {0u, 2u}) {
        pool.setHelperLimit(helpers);
        std::vector<int> runs(12, 0);
        auto task = [&](std::size_t i) {
            ++runs[i];
            if (i == 3 || i == 9)
                throw std::runtime_error("item " + std::to_string(i));
        };
        try {
            pool.run(runs.size(), task);
            ADD_FAILURE() << "no exception with " << helpers << " helpers";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), "item 3");
        }
        // The serial order stops where it fails, as a plain loop does.
        const std::size_t ran = helpers == 0 ? 4 : runs.size();
        for (std::size_t i = 0; i < runs.size(); ++i)
            EXPECT_EQ(runs[i], i < ran ? 1 : 0) << i;

        std::vector<int> after(5, 0);
        auto count = [&](std::size_t i) { ++after[i]; };
        pool.run(after.size(), count);
        EXPECT_EQ(after, std::vector<int>(5, 1));
    }
}

// Small publications stay on the publishing thread; two in a row whose items
// took the threshold or more in all make the next one spread, and a small
// one after it brings the serial order back.
TEST(PublishPool, SpreadsOnlyAfterRunsOfEnoughWork)
{
    PublishPool pool;
    pool.setHelperLimit(2);
    pool.setSpreadFrom(std::chrono::milliseconds(5));
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    auto task = [&](std::size_t, std::chrono::microseconds sleep) {
        std::this_thread::sleep_for(sleep);
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
    };
    const auto runOf = [&](std::chrono::microseconds sleep) {
        threads.clear();
        auto item = [&](std::size_t i) { task(i, sleep); };
        pool.run(6, item);
        return threads;
    };
    const std::vector<std::thread::id> serial(6, caller);
    // Items that do not sleep: their runs stay far below the threshold on a loaded machine too.
    const auto quick = std::chrono::microseconds(0);
    EXPECT_EQ(runOf(quick), serial);
    EXPECT_EQ(pool.startedHelpers(), 0u);
    EXPECT_EQ(runOf(std::chrono::milliseconds(2)), serial); // 12 ms in all, but once
    EXPECT_EQ(runOf(quick), serial);
    EXPECT_EQ(runOf(std::chrono::milliseconds(2)), serial);
    EXPECT_EQ(runOf(std::chrono::milliseconds(2)), serial); // twice in a row: the next run spreads
    EXPECT_EQ(pool.startedHelpers(), 0u);
    runOf(quick);
    EXPECT_EQ(pool.startedHelpers(), 2u);
    EXPECT_EQ(runOf(quick), serial); // the spread run took far less
}

} // namespace
} // namespace mirast
