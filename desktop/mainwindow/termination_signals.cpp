#include "desktop/mainwindow/termination_signals.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace mirast::desktop {
namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};
// The signals of one event come within milliseconds; a repeated interrupt a
// second later is someone who will not wait for the recording to finish.
constexpr std::int64_t kInsistingAfterNs = 1'000'000'000;

// Only what a signal handler may touch: lock-free atomics and the pipe's ends.
std::atomic<int> firstSignal{0};
std::atomic<std::int64_t> firstSignalAtNs{0};
std::atomic<int> pipeWriteEnd{-1};
int pipeReadEnd = -1;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

bool sameEvent(std::int64_t now)
{
    // 0 while the first signal's handler, on another thread, has not yet
    // stored its time: then this one came with it.
    const std::int64_t first = firstSignalAtNs.load();
    return first == 0 || now - first < kInsistingAfterNs;
}

extern "C" void onTerminationSignal(int signal)
{
    const std::int64_t now = monotonicNs();
    int first = 0;
    if (!firstSignal.compare_exchange_strong(first, signal)) {
        if (signal == SIGHUP)
            return;
        if (!sameEvent(now))
            _exit(terminationExitCode(first));
        // The kernel hands out signals pending together lowest number first,
        // so a SIGHUP sent right after a SIGTERM (a logout) is often seen
        // before it; where a system sends SIGHUP with another signal, it
        // sends it after that one.
        if (first == SIGHUP)
            firstSignal.compare_exchange_strong(first, signal);
        return;
    }
    firstSignalAtNs.store(now);
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    if (const int fd = pipeWriteEnd.load(); fd >= 0)
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    errno = saved;
}

bool ignored(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// The pipe lives as long as the process: a handler running on another thread
// may still hold its write end when the object goes.
bool openPipe()
{
    if (pipeReadEnd >= 0)
        return true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    pipeReadEnd = ends[0];
    pipeWriteEnd.store(ends[1]);
    return true;
}

void install()
{
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        // Whoever started the program ignored it on purpose (nohup, a
        // script's background job); it stays ignored.
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) != 0 || ignored(previous))
            continue;
        sigaction(signal, &action, nullptr);
    }
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> received, QObject* parent)
    : QObject(parent), callback_(std::move(received))
{
    if (!openPipe())
        return;
    notifier_ = new QSocketNotifier(pipeReadEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::deliver);
    install();
}

TerminationSignals::~TerminationSignals() = default;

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
