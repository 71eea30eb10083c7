// Linked into every test binary: a device request made on the thread of a
// live controller (the window's) fails the running test, with the stack that
// asked it, so that the whole suite proves the rule for every path it drives.
#include "tqx500/request_thread_guard.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

// One request on the window's thread usually brings a loop of reads after it:
// the first few tell the fault, the rest would bury it.
constexpr int kReportedPerTest = 3;

std::string demangled(const char* frame)
{
    const std::string line(frame);
    const auto open = line.find('(');
    const auto plus = line.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return line;
    const std::string symbol = line.substr(open + 1, plus - open - 1);
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && name ? std::string(name.get()) : line;
}

std::string callerStack()
{
    // Enough to reach the controller's caller; deeper lie the test's and the runner's.
    void* frames[18];
    const int count = ::backtrace(frames, 18);
    const std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
    std::string text;
    // The first frames are this handler and the guard.
    for (int i = 3; symbols && i < count; ++i)
        text += "  " + demangled(symbols.get()[i]) + '\n';
    return text;
}

class ReportCounter : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        const std::lock_guard lock(mutex);
        reported = 0;
    }

    bool take()
    {
        const std::lock_guard lock(mutex);
        return reported++ < kReportedPerTest;
    }

private:
    std::mutex mutex;
    int reported = 0;
};

ReportCounter* installListener()
{
    auto* counter = new ReportCounter;
    ::testing::UnitTest::GetInstance()->listeners().Append(counter);
    return counter;
}

const bool installed = [] {
    ReportCounter* counter = installListener();
    mirast::tqx500::setRequestThreadViolationHandler([counter](const std::string& request) {
        if (counter->take())
            ADD_FAILURE() << "device request (" << request << ") made on the window's thread, by:\n" << callerStack();
    });
    return true;
}();

} // namespace
