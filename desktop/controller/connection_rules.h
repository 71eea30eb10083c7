#pragma once

// When automatic connection opens a device, retries it and tells of it,
// decided from one state per device position and nothing else: no timer, no
// device call, no widget. The controller feeds it what happened and does
// what it answers; the table test drives it the same way on a clock of its own.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace mirast::desktop {

class ConnectionRules {
public:
    using Time = std::chrono::steady_clock::time_point;

    enum class Phase {
        absent,    // not listed by the last scan, nothing owed to it
        fresh,     // listed, not tried yet: tried once
        opening,   // an automatic opening of its port runs
        connected, // part of the connection set
        lost,      // left without the user's choice: tried again at the back-off until it answers
        spent,     // tried once and failed; waits for the port to leave the scan
        letGo,     // the user let it go; waits for the port to leave the scan
    };

    struct State {
        Phase phase = Phase::absent;
        // The opening running is a retry of a lost device (phase opening).
        bool retry = false;
        // Tries in a row that failed or met the port leaving; the back-off
        // in force follows it.
        int failures = 0;
        // Of them, tries in a row that met the port leaving.
        int leaves = 0;
        // No retry is made from a scan taken before this time.
        Time due{};
        // The port was seen to leave after scan number `leftAfterScan`
        // started: only a scan started later tells that it is back.
        bool away = false;
        std::uint64_t leftAfterScan = 0;
        // A failure of this wait has been told; the next ones are not.
        bool told = false;
        // When its last automatic opening ended without it joining.
        Time triedAt{};
        // A scan missed the port shortly after (or during) that opening, and
        // no scan has listed it since: if it is back soon, it is the same
        // device still failing.
        bool unlisted = false;
    };

    enum class Event {
        listed,     // a scan lists the port, and an opening may start now
        listedHeld, // a scan lists the port, but nothing may be opened now
        missed,     // a scan does not list the port
        answered,   // its automatic opening answered and the device joined
        failed,     // its automatic opening failed, or the device could not join
        left,       // its automatic opening met the port leaving (gone, line hung up)
        abandoned,  // its automatic opening was dropped as things changed; decided afresh
        lineLost,   // the line of the connected device was lost
        dropped,    // it left the connection set without the user's choice
        joined,     // a change of the user's or of wake recovery connected it
        letGo,      // the user's choice let it go (disconnect, simulator, cancel)
        tried,      // the user's change tried it and it failed
    };

    // When an event happened: the time and number of the scan for listed
    // and missed, otherwise now and the number of the last scan started.
    struct When {
        Time time{};
        std::uint64_t scan = 0;
    };

    enum class Tell {
        nothing,
        failure, // the failure of a device tried for the first time
        notice,  // the first failure of a device being retried: said once, not as an alarm
        leaving, // a device that keeps leaving at its openings: said once
    };

    struct Actions {
        bool open = false;    // start an automatic opening of the port
        bool abandon = false; // end the automatic opening of the port
        bool answer = false;  // a failure told earlier is answered: the device joined
        Tell tell = Tell::nothing;
    };

    struct Step {
        State state;
        Actions actions;
    };

    // The whole of the rules.
    static Step next(const State& state, Event event, When when);
    // The wait after `failures` tries in a row failed: 2, 4, 8, 16, then 30 s.
    static std::chrono::seconds backOff(int failures);

    // Applies `event` to the port's state and returns what to do.
    Actions apply(const std::string& key, Event event, When when);
    State state(const std::string& key) const;
    Phase phase(const std::string& key) const { return state(key).phase; }
    const std::map<std::string, State>& states() const { return states_; }

private:
    std::map<std::string, State> states_;
};

} // namespace mirast::desktop
