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
// ignored; it stays so. The others are handled while the object lives and
// get their former action back with it, so that a signal during the teardown
// is not swallowed. No signal is sent: the handler would end this program.
TEST(TerminationSignals, LeaveIgnoredSignalsIgnoredAndRestoreTheOthersWhenDestroyed)
{
    for (const int ignored : kHandled) {
        SavedActions saved;
        for (const int signal : kHandled)
            std::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
        {
            const TerminationSignals handling([](int) {});
            for (const int signal : kHandled) {
                const auto handler = actionOf(signal).sa_handler;
                if (signal == ignored)
                    EXPECT_EQ(handler, SIG_IGN) << "ignored " << ignored << ", signal " << signal;
                else
                    EXPECT_TRUE(handler != SIG_DFL && handler != SIG_IGN) << "ignored " << ignored << ", signal " << signal;
            }
        }
        for (const int signal : kHandled)
            EXPECT_EQ(actionOf(signal).sa_handler, signal == ignored ? SIG_IGN : SIG_DFL)
                << "ignored " << ignored << ", signal " << signal;
    }
}

} // namespace
} // namespace mirast::desktop
