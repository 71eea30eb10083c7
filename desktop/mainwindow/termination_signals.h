#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace mirast::desktop {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the GUI thread, so that a
// terminated program ends as a closed window does instead of losing what its
// writers still hold. The handler only writes the signal's number to a pipe
// the event loop watches; a second signal ends the process at once with
// 128 + its number. One instance per process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // `received` is called on the GUI thread with the first signal's number.
    explicit TerminationSignals(std::function<void(int)> received, QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The first signal's number once one arrived, also while no event loop
    // ran to deliver it; 0 before.
    static int received();

private:
    void deliver();

    std::function<void(int)> callback_;
    QSocketNotifier* notifier_ = nullptr;
    bool delivered_ = false;
};

// What a process ended by `signal` reports to its caller, as the shell does.
constexpr int terminationExitCode(int signal) { return 128 + signal; }

} // namespace mirast::desktop
