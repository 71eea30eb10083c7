#include "desktop/mainwindow/termination_signals.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace mirast::desktop {
namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// Only what a signal handler may touch: lock-free atomics and the pipe's ends.
std::atomic<int> firstSignal{0};
std::atomic<int> pipeWriteEnd{-1};
int pipeReadEnd = -1;

extern "C" void onTerminationSignal(int signal)
{
    int expected = 0;
    if (!firstSignal.compare_exchange_strong(expected, signal))
        _exit(terminationExitCode(signal));
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    if (const int fd = pipeWriteEnd.load(); fd >= 0)
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> received, QObject* parent)
    : QObject(parent), callback_(std::move(received))
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    pipeReadEnd = ends[0];
    pipeWriteEnd.store(ends[1]);
    notifier_ = new QSocketNotifier(pipeReadEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::deliver);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier_)
        return;
    // A signal from here on still reaches the handler, which finds no pipe.
    const int writeEnd = pipeWriteEnd.exchange(-1);
    delete notifier_;
    close(pipeReadEnd);
    close(writeEnd);
    pipeReadEnd = -1;
}

int TerminationSignals::received() { return firstSignal.load(); }

void TerminationSignals::deliver()
{
    unsigned char byte = 0;
    while (read(pipeReadEnd, &byte, 1) == 1) {
    }
    if (delivered_ || firstSignal.load() == 0)
        return;
    delivered_ = true;
    callback_(firstSignal.load());
}

} // namespace mirast::desktop
