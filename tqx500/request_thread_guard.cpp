/*
 * Counts, for each thread, the marks and exemptions that live on it, and reports a device request
 * made where marks outnumber zero and no exemption holds. Each guard object keeps the address of
 * its own thread's counter, so its destructor lowers the right one from any thread. One handler,
 * behind a mutex, serves the whole process.
 */
#include "tqx500/request_thread_guard.h"

#include <mutex>
#include <utility>

namespace mirast::tqx500 {
namespace {

// Atomic: a mark or an exemption may end on another thread than its own.
thread_local std::atomic<int> marks{0};
thread_local std::atomic<int> exemptions{0};

std::mutex& handlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

RequestThreadViolation& handlerSlot()
{
    static RequestThreadViolation handler;
    return handler;
}

} // namespace

WindowThreadMark::WindowThreadMark() : marks_(&marks) { marks_->fetch_add(1); }

WindowThreadMark::~WindowThreadMark() { marks_->fetch_sub(1); }

WindowlessDeviceCalls::WindowlessDeviceCalls() : exemptions_(&exemptions) { exemptions_->fetch_add(1); }

WindowlessDeviceCalls::~WindowlessDeviceCalls() { exemptions_->fetch_sub(1); }

RequestThreadViolation setRequestThreadViolationHandler(RequestThreadViolation handler)
{
    const std::lock_guard lock(handlerMutex());
    return std::exchange(handlerSlot(), std::move(handler));
}

bool onWindowThread() { return marks.load(std::memory_order_relaxed) > 0 && exemptions.load(std::memory_order_relaxed) == 0; }

void checkRequestThread(const char* request, int code)
{
    if (!onWindowThread())
        return;
    // Copied under the lock but called after it is released, so a handler may itself replace the
    // handler without locking the mutex twice.
    RequestThreadViolation handler;
    {
        const std::lock_guard lock(handlerMutex());
        handler = handlerSlot();
    }
    if (!handler)
        return;
    std::string text(request);
    if (code >= 0)
        text += " " + std::to_string(code);
    handler(text);
}

} // namespace mirast::tqx500
