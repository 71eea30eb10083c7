#include "desktop/mainwindow/termination_signals.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>

#include <signal.h>

namespace mirast::desktop {
namespace {

constexpr std::array<int, 3> kHandled{SIGTERM, SIGINT, SIGHUP};

struct sigaction actionOf(int signal)
{
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action;
}

// The test program's own actions come back whatever a case changed.
class SavedActions {
public:
    SavedActions()
    {
        for (std::size_t i = 0; i < kHandled.size(); ++i)
            saved_[i] = actionOf(kHandled[i]);
    }
    ~SavedActions()
    {
        for (std::size_t i = 0; i < kHandled.size(); ++i)
            sigaction(kHandled[i], &saved_[i], nullptr);
    }
    SavedActions(const SavedActions&) = delete;
    SavedActions& operator=(const SavedActions&) = delete;

private:
    std::array<struct sigaction, kHandled.size()> saved_{};
};

// nohup and a script's background job start the program with a signal
// ignored; it stays so. The others are handled from the object's start until
// the process exits, also after the object went, so that a signal during the
// teardown keeps to the rules of the ending under way. No signal is sent: the
// handler would end this program.
TEST(TerminationSignals, LeaveIgnoredSignalsIgnoredAndHandleTheOthersPastTheObject)
{
    for (const int ignored : kHandled) {
        SavedActions saved;
        for (const int signal : kHandled)
            std::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
        const auto expectHandled = [ignored](const char* when) {
            for (const int signal : kHandled) {
                const auto handler = actionOf(signal).sa_handler;
                if (signal == ignored)
                    EXPECT_EQ(handler, SIG_IGN) << when << ", ignored " << ignored << ", signal " << signal;
                else
                    EXPECT_TRUE(handler != SIG_DFL && handler != SIG_IGN)
                        << when << ", ignored " << ignored << ", signal " << signal;
            }
        };
        {
            const TerminationSignals handling([](int) {});
            expectHandled("while the object lives");
        }
        expectHandled("after the object went");
    }
}

} // namespace
} // namespace mirast::desktop
