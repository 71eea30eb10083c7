#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mirast {

// A fixed set of threads running posted jobs in the order they were posted.
// The destructor runs every job still queued before it joins the threads, so a
// future taken from `run` is always satisfied.
class TaskPool {
public:
    // `name` (at most 15 bytes) names the threads for profilers and debuggers.
    explicit TaskPool(std::size_t threads, const char* name = nullptr);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    std::size_t size() const { return threads_.size(); }

    // Runs `job` on a pool thread; its result or exception reaches the future.
    template <typename Job> auto run(Job job) -> std::future<decltype(job())>
    {
        using Result = decltype(job());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    // Threads worth starting for work spread over the cores the process may
    // run on: between 1 and `limit`.
    static std::size_t coreThreads(std::size_t limit);

private:
    void post(std::function<void()> job);
    void work(const char* name);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace mirast
