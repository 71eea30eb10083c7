#include "desktop/controller/connection_rules.h"

#include <algorithm>

namespace mirast::desktop {

namespace {

constexpr int kFirstRetryDelaySeconds = 2;
constexpr int kLongestRetryDelaySeconds = 30;
constexpr int kLeavesTold = 3;
// A port that leaves the scan and is listed again within this time of an
// opening's end is a device that drops off as it is opened (a loose
// connector, a device that resets): it keeps its back-off and what was told
// of it. Away longer, it was unplugged and is tried afresh when it is back.
constexpr auto kStillFailingWithin = std::chrono::seconds(5);

using State = ConnectionRules::State;
using Phase = ConnectionRules::Phase;

// Left without the user's choice: tried as soon as a scan started after now
// lists it, then at the back-off.
State lostNow(ConnectionRules::When when)
{
    State state;
    state.phase = Phase::lost;
    state.due = when.time;
    state.away = true;
    state.leftAfterScan = when.scan;
    return state;
}

bool nearLastTry(const State& state, ConnectionRules::Time time)
{
    return state.failures > 0 && time - state.triedAt <= kStillFailingWithin;
}

// The automatic opening met the port leaving. No failure: tried again once
// the port is back. A device that leaves at every opening still waits the
// back-off from its second leave on, and is told of once, at its third: a
// loose connector may well make two.
void leftAtOpening(const State& state, ConnectionRules::When when, ConnectionRules::Step& step)
{
    State& next = step.state;
    next.phase = Phase::lost;
    next.retry = false;
    next.failures = state.failures + 1;
    next.leaves = state.leaves + 1;
    next.due = next.leaves == 1 ? when.time : when.time + ConnectionRules::backOff(next.failures);
    next.triedAt = when.time;
    next.away = true;
    next.leftAfterScan = std::max(state.leftAfterScan, when.scan);
    if (next.leaves >= kLeavesTold && !state.told) {
        step.actions.tell = ConnectionRules::Tell::leaving;
        next.told = true;
    }
}

} // namespace

std::chrono::seconds ConnectionRules::backOff(int failures)
{
    if (failures <= 0)
        return std::chrono::seconds(0);
    const int doublings = std::min(failures - 1, 8);
    return std::chrono::seconds(std::min(kFirstRetryDelaySeconds << doublings, kLongestRetryDelaySeconds));
}

ConnectionRules::Step ConnectionRules::next(const State& state, Event event, When when)
{
    Step step{state, {}};
    State& next = step.state;
    Actions& actions = step.actions;
    const bool opening = state.phase == Phase::opening;
    switch (event) {
    case Event::listed:
    case Event::listedHeld: {
        const bool mayOpen = event == Event::listed;
        // Back long after its last try: it was unplugged, and what it failed
        // before no longer holds it back.
        const bool backLate = state.unlisted && !nearLastTry(state, when.time);
        if (state.phase == Phase::absent || state.phase == Phase::fresh) {
            next.phase = mayOpen ? Phase::opening : Phase::fresh;
            next.retry = false;
            actions.open = mayOpen;
        } else if (state.phase == Phase::lost) {
            // A scan started before the port left says nothing of it since.
            if (state.away && when.scan <= state.leftAfterScan)
                break;
            next.away = false;
            next.unlisted = false;
            if (backLate) {
                next.failures = 0;
                next.leaves = 0;
                next.told = false;
                next.due = when.time;
            }
            if (mayOpen && when.time >= next.due) {
                next.phase = Phase::opening;
                next.retry = true;
                actions.open = true;
            }
        }
        break;
    }
    case Event::missed:
        switch (state.phase) {
        case Phase::absent:
        case Phase::fresh:
        case Phase::spent:
        case Phase::letGo:
            next = State{};
            break;
        case Phase::opening:
            // The port left while it was opened: the opening ends, and
            // counts as one that met the port leaving.
            actions.abandon = true;
            next.unlisted = true;
            break;
        case Phase::lost:
            if (nearLastTry(state, when.time)) {
                next.unlisted = true;
                next.away = true;
                next.leftAfterScan = std::max(state.leftAfterScan, when.scan);
                break;
            }
            // Unplugged: what it failed before no longer holds it back, and
            // it is tried at once when it is back, as a device plugged in anew.
            next = lostNow(when);
            next.leftAfterScan = std::max(state.leftAfterScan, when.scan);
            break;
        case Phase::connected:
            // The controller drops it, which is told as `dropped`.
            break;
        }
        break;
    case Event::answered:
        if (!opening)
            break;
        next = State{};
        next.phase = Phase::connected;
        actions.answer = true;
        break;
    case Event::failed:
        if (!opening)
            break;
        next.failures = state.failures + 1;
        next.leaves = 0;
        next.told = true;
        next.triedAt = when.time;
        if (state.retry) {
            next.phase = Phase::lost;
            next.due = when.time + backOff(next.failures);
            actions.tell = state.told ? Tell::nothing : Tell::notice;
        } else {
            next.phase = Phase::spent;
            actions.tell = state.told ? Tell::nothing : Tell::failure;
        }
        next.retry = false;
        break;
    case Event::left:
        if (opening)
            leftAtOpening(state, when, step);
        break;
    case Event::abandoned:
        if (!opening)
            break;
        // Ended because a scan missed its port: it left.
        if (state.unlisted) {
            leftAtOpening(state, when, step);
            break;
        }
        next.phase = state.retry ? Phase::lost : Phase::fresh;
        next.retry = false;
        break;
    case Event::lineLost:
        if (state.phase == Phase::connected)
            next = lostNow(when);
        break;
    case Event::dropped:
        // Already lost, it keeps its wait. Otherwise its port is still
        // listed (a failed acquisition) or its missing was seen by a scan:
        // the next scan that lists it decides.
        if (opening || state.phase == Phase::lost)
            break;
        next = lostNow(when);
        next.away = false;
        break;
    case Event::joined:
        next = State{};
        next.phase = Phase::connected;
        actions.answer = true;
        break;
    case Event::letGo:
        actions.abandon = opening;
        next = State{};
        next.phase = Phase::letGo;
        break;
    case Event::tried:
        if (state.phase == Phase::connected)
            break;
        next = State{};
        next.phase = Phase::spent;
        next.told = true;
        break;
    }
    return step;
}

ConnectionRules::Actions ConnectionRules::apply(const std::string& key, Event event, When when)
{
    const Step step = next(state(key), event, when);
    if (step.state.phase == Phase::absent)
        states_.erase(key);
    else
        states_[key] = step.state;
    return step.actions;
}

ConnectionRules::State ConnectionRules::state(const std::string& key) const
{
    const auto found = states_.find(key);
    return found == states_.end() ? State{} : found->second;
}

} // namespace mirast::desktop
