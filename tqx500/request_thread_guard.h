#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace mirast::tqx500 {

// A request to a device waits for the device's answer, up to its time-out,
// and the window turns no events meanwhile. So the thread the window and its
// controller live on is marked for their whole life, and every request that
// reaches a device's transport asks checkRequestThread() first. A request on
// a marked thread goes to the violation handler: the test build installs one
// that fails the test, so that every path the tests drive proves the rule;
// without a handler nothing happens.

// Marks the thread that makes it as the window's until it is destroyed.
// Marks nest; one may be destroyed on another thread while the marked one
// still runs.
class WindowThreadMark {
public:
    WindowThreadMark();
    ~WindowThreadMark();
    WindowThreadMark(const WindowThreadMark&) = delete;
    WindowThreadMark& operator=(const WindowThreadMark&) = delete;

private:
    std::atomic<int>* marks_;
};

// Lets the thread that makes it reach its devices although it is marked, for
// as long as it lives: a caller without a window that waits for the device on
// purpose, such as a synchronous call made for the command line. Named where
// it is made, so that every exemption can be found.
class WindowlessDeviceCalls {
public:
    WindowlessDeviceCalls();
    ~WindowlessDeviceCalls();
    WindowlessDeviceCalls(const WindowlessDeviceCalls&) = delete;
    WindowlessDeviceCalls& operator=(const WindowlessDeviceCalls&) = delete;

private:
    std::atomic<int>* exemptions_;
};

// Told what was asked of the device, on the thread that asked it.
using RequestThreadViolation = std::function<void(const std::string& request)>;
// Answers the handler it replaces.
RequestThreadViolation setRequestThreadViolationHandler(RequestThreadViolation handler);

// The calling thread is marked and not exempt.
bool onWindowThread();
// `request` names what reaches the device; `code` (the command's operation
// code) is added when it is not negative.
void checkRequestThread(const char* request, int code = -1);

} // namespace mirast::tqx500
