/*
 * Runs the items of one call either in a plain loop on the caller or shared between the caller and
 * helper threads. runErased fills in the run's state under mutex_, opens it as a new generation
 * and wakes the helpers; caller and helpers then draw item numbers from one atomic counter in
 * takeItems. The caller closes the run and waits until no helper is busy before it clears the
 * context. Both paths end in recordWork, whose count steers the next call.
 */
#include "engine/publish_pool.h"

#include "recording/task_pool.h"

#include <algorithm>
#include <system_error>

#include <pthread.h>

namespace mirast {

PublishPool::PublishPool() : helperLimit_(TaskPool::coreThreads(kMaxHelpers + 1) - 1) {}

PublishPool::~PublishPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_)
        helper.join();
}

void PublishPool::setHelperLimit(std::size_t limit)
{
    helperLimit_ = std::min(limit, kMaxHelpers);
}

void PublishPool::runErased(std::size_t count, void* context, Call call)
{
    const bool large = largeRuns_ >= 2 || spreadFrom_.count() == 0;
    // The caller works too, so helpers are needed only for the items beyond its first: 3 items
    // with a limit of 4 ask for 2 helpers.
    const std::size_t wanted = count < 2 || !large ? 0 : std::min(helperLimit_, count - 1);
    if (wanted > 0)
        startHelpers(wanted);
    const std::size_t joining = std::min(wanted, helpers_.size());
    if (joining == 0) {
        runSerially(count, context, call);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        context_ = context;
        call_ = call;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        work_.store(0, std::memory_order_relaxed);
        failure_ = nullptr;
        // count lies above every index, so whichever item fails first is recorded, and after that
        // only a lower one replaces it.
        failedItem_ = count;
        joining_ = joining;
        open_ = true;
        ++generation_;
    }
    wake_.notify_all();
    takeItems();
    std::exception_ptr failure;
    {
        std::unique_lock lock(mutex_);
        // A helper that wakes from here on finds the run closed and stays out. Those already
        // counted in busy_ may still be inside an item and are waited for.
        open_ = false;
        done_.wait(lock, [this] { return busy_ == 0; });
        recordWork(std::chrono::nanoseconds(work_.load(std::memory_order_relaxed)));
        failure = std::move(failure_);
        failure_ = nullptr;
        context_ = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void PublishPool::runSerially(std::size_t count, void* context, Call call)
{
    const auto begin = std::chrono::steady_clock::now();
    struct Measured {
        PublishPool& pool;
        std::chrono::steady_clock::time_point begin;
        // As a destructor this also records a run that an exception ends.
        ~Measured() { pool.recordWork(std::chrono::steady_clock::now() - begin); }
    } measured{*this, begin};
    for (std::size_t i = 0; i < count; ++i)
        call(context, i);
}

void PublishPool::recordWork(std::chrono::nanoseconds work)
{
    // A single run below the threshold drops the count to 0, so two large ones in a row are needed
    // again.
    largeRuns_ = work >= spreadFrom_ ? std::min(largeRuns_ + 1, 2) : 0;
}

// A helper that cannot be started leaves its share to the others and the
// caller; the publication goes on with fewer threads.
void PublishPool::startHelpers(std::size_t wanted)
{
    while (helpers_.size() < wanted) {
        try {
            helpers_.emplace_back(&PublishPool::helperLoop, this, helpers_.size());
        } catch (const std::system_error&) {
            return;
        }
    }
}

void PublishPool::helperLoop(std::size_t index)
{
    pthread_setname_np(pthread_self(), "engine-publish");
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // seen keeps a helper that has finished from joining the same run again while it is
            // still open.
            wake_.wait(lock, [&] { return stopping_ || (open_ && generation_ != seen && index < joining_); });
            if (stopping_)
                return;
            seen = generation_;
            ++busy_;
        }
        takeItems();
        {
            std::lock_guard lock(mutex_);
            if (--busy_ == 0)
                done_.notify_one();
        }
    }
}

void PublishPool::takeItems()
{
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_)
            break;
        try {
            call_(context_, i);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (i < failedItem_) {
                failedItem_ = i;
                failure_ = std::current_exception();
            }
        }
    }
    const auto spent = std::chrono::steady_clock::now() - begin;
    // Relaxed order is enough: a helper adds its time before it locks mutex_ to lower busy_, and
    // the caller reads the sum under that mutex once busy_ is 0.
    work_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(), std::memory_order_relaxed);
}

} // namespace mirast
