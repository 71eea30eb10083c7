#include "desktop/mainwindow/termination_signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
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
    install();
}

void TerminationSignals::install()
{
    static_assert(kSignals.size() == kCount);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        // Whoever started the program ignored it on purpose (nohup, a
        // script's background job); it stays ignored.
        if (sigaction(kSignals[i], nullptr, &previous_[i]) != 0 || ignored(previous_[i]))
            continue;
        installed_[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier_)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        if (installed_[i])
            sigaction(kSignals[i], &previous_[i], nullptr);
    // A handler still running on another thread finds no pipe.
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
