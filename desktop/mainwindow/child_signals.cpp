#include "desktop/mainwindow/child_signals.h"

#include <pthread.h>
#include <signal.h>

namespace mirast::desktop {
namespace {

sigset_t ignoredAtStart;

bool isIgnored(int signal)
{
    struct sigaction action {};
    return sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
           action.sa_handler == SIG_IGN;
}

extern "C" void onFileSizeLimit(int)
{
    // The write that passed the limit fails with EFBIG; that is the report.
}

// Runs in the child between fork() and exec, where only async-signal-safe
// calls are allowed: sigaction and sigismember are.
extern "C" void resetSignalsInChild()
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&ignoredAtStart, signal) == 0 && isIgnored(signal))
            sigaction(signal, &byDefault, nullptr);
}

} // namespace

void failWritesPastFileSizeLimit()
{
    if (isIgnored(SIGXFSZ))
        return;
    struct sigaction action {};
    action.sa_handler = onFileSizeLimit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGXFSZ, &action, nullptr);
}

void startChildrenWithInheritedSignals()
{
    sigemptyset(&ignoredAtStart);
    for (int signal = 1; signal < NSIG; ++signal)
        if (isIgnored(signal))
            sigaddset(&ignoredAtStart, signal);
    pthread_atfork(nullptr, nullptr, resetSignalsInChild);
}

} // namespace mirast::desktop
