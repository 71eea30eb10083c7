#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace mirast {

// Spreads the independent channels of one publication over a few threads
// kept for the engine's lifetime, so that the engine mutex is held for the
// slowest share instead of the sum. The calling thread takes items too and
// returns only when every item has returned. A run spreads only when the
// items of each of the two runs before took kSpreadFrom or more in all (one
// slow run, as while fresh memory is first touched, is not enough): waking
// helpers and moving a channel's data to another core cost more than they
// save on a small publication, and the worker was measured to ingest slower
// while helpers publish beside it. Helpers start on the first run that
// spreads; a run never allocates.
// Not reentrant: the engine runs it under its mutex.
class PublishPool {
public:
    // At most this many helpers besides the caller.
    static constexpr std::size_t kMaxHelpers = 4;
    // Work of one run, summed over its items, from which the next run spreads.
    static constexpr std::chrono::nanoseconds kSpreadFrom = std::chrono::milliseconds(2);

    // As many helpers as this process has further cores, up to kMaxHelpers:
    // none on a single core.
    PublishPool();
    ~PublishPool();
    PublishPool(const PublishPool&) = delete;
    PublishPool& operator=(const PublishPool&) = delete;

    // Helpers a run may use from now on, up to kMaxHelpers whatever the
    // cores; 0 keeps every run on the calling thread. Threads started before
    // stay and sit out. Lets a comparison take the serial order.
    void setHelperLimit(std::size_t limit);
    std::size_t helperLimit() const { return helperLimit_; }
    // Replaces kSpreadFrom; zero spreads every run that has helpers.
    void setSpreadFrom(std::chrono::nanoseconds work) { spreadFrom_ = work; }
    // Threads started so far.
    std::size_t startedHelpers() const { return helpers_.size(); }

    // Calls task(i) for every i below count. When items throw, the exception
    // of the lowest such i leaves run() after all items have returned, as if
    // they had run in order up to it.
    template <typename Task> void run(std::size_t count, Task& task)
    {
        runErased(count, &task, [](void* context, std::size_t i) { (*static_cast<Task*>(context))(i); });
    }

private:
    using Call = void (*)(void*, std::size_t);

    void runErased(std::size_t count, void* context, Call call);
    void runSerially(std::size_t count, void* context, Call call);
    void startHelpers(std::size_t wanted);
    void helperLoop(std::size_t index);
    void takeItems();
    // Counts a finished run's work, summed over its items, into largeRuns_.
    void recordWork(std::chrono::nanoseconds work);

    std::size_t helperLimit_ = 0;
    std::chrono::nanoseconds spreadFrom_ = kSpreadFrom;
    // Runs in a row, up to the last, whose items took spreadFrom_ or more in
    // all, summed over the threads that ran them.
    int largeRuns_ = 0;
    std::atomic<std::int64_t> work_{0};
    std::vector<std::thread> helpers_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stopping_ = false;
    // The run in progress; helpers join it only while it is open, so none
    // reaches a context that its caller has already left.
    std::uint64_t generation_ = 0;
    bool open_ = false;
    std::size_t joining_ = 0; // helpers with a lower index take part
    std::size_t busy_ = 0;
    void* context_ = nullptr;
    Call call_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t failedItem_ = 0;
    std::exception_ptr failure_;
};

} // namespace mirast
