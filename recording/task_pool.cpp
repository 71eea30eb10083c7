#include "recording/task_pool.h"

#include <algorithm>

#include <pthread.h>
#include <sched.h>

namespace mirast {

TaskPool::TaskPool(std::size_t threads, const char* name)
{
    threads_.reserve(threads);
    try {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back(&TaskPool::work, this, name);
    } catch (...) {
        // Without threads, the jobs still run on the one or more that did start.
        if (threads_.empty())
            throw;
    }
}

TaskPool::~TaskPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

std::size_t TaskPool::coreThreads(std::size_t limit)
{
    // The cores this process may run on (taskset, a container's cpuset), not
    // all the machine has: more threads than those only take turns.
    std::size_t cores = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        cores = static_cast<std::size_t>(CPU_COUNT(&allowed));
    return std::clamp<std::size_t>(cores, 1, std::max<std::size_t>(limit, 1));
}

void TaskPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void TaskPool::work(const char* name)
{
    if (name)
        pthread_setname_np(pthread_self(), name);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace mirast
