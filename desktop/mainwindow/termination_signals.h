#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace mirast::desktop {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the GUI thread, so that a
// terminated program ends as a closed window does instead of losing what its
// writers still hold. The handler only writes the signal's number to a pipe
// the event loop watches. One event often sends several signals (a closed
// terminal two SIGHUPs, a logout SIGTERM and SIGHUP), so further signals are
// part of the same ending, and a SIGHUP that came first gives way to a
// SIGTERM or SIGINT of the same event as the one that ended the program.
// Only a SIGINT or SIGTERM at least a second after the first ends the process
// at once, with 128 + the first signal's number. These rules hold until the
// process has exited: the handler stays after the object, whose destruction
// only ends the calls on the GUI thread, so that a signal of the same event
// arriving during the teardown neither ends the program with its own number
// nor cuts what the teardown still writes.
// A signal ignored when the program started (nohup, a script's background
// job) stays ignored. One instance at a time.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // `received` is called on the GUI thread with the first signal's number.
    explicit TerminationSignals(std::function<void(int)> received, QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The first signal's number once one arrived, also while no event loop
    // ran to deliver it or after the object went; 0 before.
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
