#include "desktop/controller/connection_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace mirast::desktop::testing {
namespace {

using Rules = ConnectionRules;
using Phase = Rules::Phase;
using Event = Rules::Event;

// A world of emulated ports in tenths of a second, and a controller that
// uses the rules as the application's does: a scan every second, taken at
// one tick and harvested at the next, openings that take their time, and
// the user's choices. It checks, at every step, what the rules promise.
struct Device {
    // Plugged in over these spans of ticks, [from, to).
    std::vector<std::pair<int, int>> plugged;
    // Silent from `silentFrom` until `answersFrom`.
    int answersFrom = 0;
    // Its line hangs up at every opening until this tick.
    int hangsUpUntil = 0;
    // How long an opening takes when it answers.
    int answerTicks = 5;
    int silentFrom = 0;
    // Until this tick its port leaves the system's list at every opening,
    // `leavesAfter` ticks into it (0: as it is opened; kHangUpTicks: at the
    // first request), for `awayTicks`.
    int leavesAtOpeningUntil = 0;
    int awayTicks = 0;
    int leavesAfter = 0;
};

enum class UserKind { connect, disconnect, cancel, simulator };
struct UserAction {
    int at;
    UserKind kind;
    int port;
};

struct Told {
    int at;
    int port;
    Rules::Tell tell;
};

constexpr int kScanTicks = 10;   // one scan a second
constexpr int kTimeoutTicks = 30; // a silent device is given up after 3 s
constexpr int kHangUpTicks = 2;

class World {
public:
    World(std::vector<Device> devices, std::vector<UserAction> actions)
        : devices_(std::move(devices)), actions_(std::move(actions))
    {
    }

    void run(int ticks)
    {
        for (tick_ = 0; tick_ < ticks; ++tick_) {
            SCOPED_TRACE("at tick " + std::to_string(tick_));
            for (const UserAction& action : actions_)
                if (action.at == tick_)
                    user(action);
            endOpenings();
            noticeLostLines();
            if (tick_ % kScanTicks == 0)
                takeScan();
            if (tick_ % kScanTicks == 1)
                harvestScan();
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }

    bool pluggedAt(int port, int tick) const
    {
        return std::any_of(devices_[port].plugged.begin(), devices_[port].plugged.end(),
                           [&](const auto& span) { return span.first <= tick && tick < span.second; });
    }
    // Plugged all along, apart from the moments its own openings made the
    // port leave: that is the same device still failing.
    bool pluggedThrough(int port, int from, int to) const
    {
        const auto found = awayByOpening_.find(port);
        for (int t = from; t <= to; ++t)
            if (!pluggedAt(port, t) && (found == awayByOpening_.end() || !found->second.contains(t)))
                return false;
        return true;
    }

    static std::string key(int port) { return "port" + std::to_string(port); }
    Rules::When now() const { return {at(tick_), scansStarted_}; }
    static Rules::Time at(int tick) { return Rules::Time{} + std::chrono::hours(1) + std::chrono::milliseconds(100 * tick); }

    struct Opening {
        int start = 0;
        int end = 0;
        Event outcome = Event::failed;
        bool automatic = true;
        bool abandoned = false;
    };

    struct Try {
        int start = 0;
        int end = 0;
        // What the try came to; abandoned for one dropped or taken over.
        Event outcome = Event::abandoned;
    };

    const std::vector<Told>& told() const { return told_; }
    std::vector<Try> triesOf(int port) { return tries_[port]; }
    std::vector<int> triedAt(int port)
    {
        std::vector<int> ticks;
        for (const Try& each : tries_[port])
            ticks.push_back(each.start);
        return ticks;
    }
    std::optional<int> connectedAt(int port) const
    {
        const auto found = connectedAt_.find(port);
        return found == connectedAt_.end() ? std::nullopt : std::optional<int>(found->second);
    }
    const Rules& rules() const { return rules_; }

private:
    void apply(int port, Event event, Rules::When when)
    {
        const Rules::State before = rules_.state(key(port));
        const Rules::Actions actions = rules_.apply(key(port), event, when);
        if (actions.tell != Rules::Tell::nothing) {
            // Told only of what the device's own try met.
            EXPECT_TRUE(event == Event::failed || event == Event::left || event == Event::abandoned)
                << "told after event " << int(event);
            told_.push_back({tick_, port, actions.tell});
        }
        if (actions.abandon) {
            ASSERT_TRUE(openings_.contains(port));
            openings_[port].abandoned = true;
        }
        if (actions.open) {
            // One port, one opening: the rules never ask for a second while
            // one of automatic connection's runs.
            ASSERT_FALSE(openings_.contains(port)) << "second opening of port " << port;
            ASSERT_NE(before.phase, Phase::connected);
            startOpening(port, true);
        }
        const Phase phase = rules_.phase(key(port));
        if (phase == Phase::connected && before.phase != Phase::connected) {
            connected_.insert(port);
            held_.insert(port);
            connectedAt_[port] = tick_;
        }
        if (phase != Phase::connected)
            connected_.erase(port);
        if (phase == Phase::letGo)
            held_.erase(port);
    }

    void startOpening(int port, bool automatic)
    {
        Opening opening;
        opening.start = tick_;
        opening.automatic = automatic;
        const Device& device = devices_[port];
        if (tick_ < device.leavesAtOpeningUntil && pluggedAt(port, tick_))
            leave(port, tick_ + device.leavesAfter, device.awayTicks, automatic);
        const int answerEnd = tick_ + device.answerTicks;
        if (!pluggedAt(port, tick_)) {
            opening.end = tick_ + 1;
            opening.outcome = Event::left; // the port is gone
        } else if (tick_ < device.hangsUpUntil) {
            opening.end = tick_ + kHangUpTicks;
            opening.outcome = Event::left;
        } else if (answerEnd < device.silentFrom || device.answersFrom <= answerEnd) {
            opening.end = answerEnd;
            opening.outcome = Event::answered;
        } else {
            opening.end = tick_ + kTimeoutTicks;
            opening.outcome = Event::failed;
        }
        // Unplugged while it runs: the line hangs up.
        for (int t = tick_; t < opening.end; ++t)
            if (!pluggedAt(port, t)) {
                opening.end = t + 1;
                opening.outcome = Event::left;
                break;
            }
        if (automatic)
            tries_[port].push_back({tick_, opening.end, Event::abandoned});
        openings_[port] = opening;
    }

    // The port leaves the list over [from, from + ticks). Made to leave by
    // the user's opening, it is as good as unplugged to the rules.
    void leave(int port, int from, int ticks, bool automatic)
    {
        std::vector<std::pair<int, int>> spans;
        for (const auto& [begin, end] : devices_[port].plugged) {
            if (end <= from || from + ticks <= begin) {
                spans.emplace_back(begin, end);
                continue;
            }
            if (begin < from)
                spans.emplace_back(begin, from);
            if (from + ticks < end)
                spans.emplace_back(from + ticks, end);
        }
        for (int t = from; t < from + ticks && automatic; ++t)
            if (pluggedAt(port, t))
                awayByOpening_[port].insert(t);
        devices_[port].plugged = std::move(spans);
    }

    void endOpenings()
    {
        for (auto it = openings_.begin(); it != openings_.end();) {
            const int port = it->first;
            const Opening opening = it->second;
            if (opening.end > tick_) {
                ++it;
                continue;
            }
            it = openings_.erase(it);
            if (!opening.automatic) {
                if (userChange_ == port) {
                    userChange_.reset();
                    apply(port, opening.outcome == Event::answered ? Event::joined : Event::tried, now());
                }
                continue;
            }
            if (rules_.phase(key(port)) != Phase::opening)
                continue;
            if (opening.abandoned) {
                // Ended as a scan missed its port: a try that met it leaving.
                if (opening.outcome == Event::left)
                    tries_[port].back().outcome = Event::left;
                apply(port, Event::abandoned, now());
                continue;
            }
            // The device comes in only when nothing holds changes.
            if (opening.outcome == Event::answered && userChange_) {
                apply(port, Event::abandoned, now());
                continue;
            }
            tries_[port].back().outcome = opening.outcome;
            apply(port, opening.outcome, now());
        }
    }

    void noticeLostLines()
    {
        for (int port : std::vector<int>(connected_.begin(), connected_.end()))
            if (!pluggedAt(port, tick_))
                apply(port, Event::lineLost, now());
    }

    void takeScan()
    {
        ++scansStarted_;
        scan_.clear();
        for (int port = 0; port < static_cast<int>(devices_.size()); ++port)
            if (pluggedAt(port, tick_))
                scan_.push_back(port);
        scanTaken_ = {at(tick_), scansStarted_};
    }

    void harvestScan()
    {
        for (int port = 0; port < static_cast<int>(devices_.size()); ++port) {
            const bool listed = std::find(scan_.begin(), scan_.end(), port) != scan_.end();
            if (!listed)
                apply(port, Event::missed, scanTaken_);
        }
        // A device whose line was lost or whose port left leaves the set.
        for (int port = 0; port < static_cast<int>(devices_.size()); ++port) {
            const bool listed = std::find(scan_.begin(), scan_.end(), port) != scan_.end();
            if (held_.contains(port) && (!listed || rules_.phase(key(port)) != Phase::connected)) {
                held_.erase(port);
                apply(port, Event::dropped, now());
            }
        }
        for (int port : scan_) {
            const bool held = userChange_.has_value() || openings_.contains(port);
            apply(port, held ? Event::listedHeld : Event::listed, scanTaken_);
        }
    }

    void user(const UserAction& action)
    {
        const int port = action.port;
        switch (action.kind) {
        case UserKind::connect:
            if (userChange_ || !pluggedAt(port, tick_) || connected_.contains(port))
                return;
            // The user's change takes the port over: automatic connection's
            // opening gives way, and the change opens it once that has ended.
            if (openings_.contains(port) && openings_[port].automatic) {
                apply(port, Event::abandoned, now());
                openings_.erase(port);
            }
            userChange_ = port;
            startOpening(port, false);
            break;
        case UserKind::disconnect:
            if (connected_.contains(port))
                apply(port, Event::letGo, now());
            break;
        case UserKind::cancel:
            if (userChange_) {
                apply(*userChange_, Event::letGo, now());
                openings_.erase(*userChange_);
                userChange_.reset();
            }
            break;
        case UserKind::simulator:
            if (userChange_)
                return;
            for (int each = 0; each < static_cast<int>(devices_.size()); ++each) {
                const Phase phase = rules_.phase(key(each));
                if (phase == Phase::connected || phase == Phase::opening)
                    apply(each, Event::letGo, now());
            }
            break;
        }
    }

    std::vector<Device> devices_;
    std::vector<UserAction> actions_;
    Rules rules_;
    int tick_ = 0;
    std::uint64_t scansStarted_ = 0;
    std::vector<int> scan_;
    Rules::When scanTaken_;
    std::map<int, Opening> openings_;
    std::set<int> connected_;
    // Connected devices the set still holds, also once their line is lost.
    std::set<int> held_;
    std::map<int, int> connectedAt_;
    std::optional<int> userChange_;
    std::vector<Told> told_;
    std::map<int, std::vector<Try>> tries_;
    std::map<int, std::set<int>> awayByOpening_;
};

std::vector<int> seconds(const std::vector<int>& ticks)
{
    std::vector<int> result;
    for (int tick : ticks)
        result.push_back(tick / kScanTicks);
    return result;
}

// Named cases, each with what must come of it exactly.
TEST(ConnectionRules, NamedOrdersOfEvents)
{
    struct Case {
        const char* name;
        std::vector<Device> devices;
        std::vector<UserAction> actions;
        int ticks;
        std::vector<int> triedAtSeconds;      // port 0's tries
        std::optional<int> connectedBySecond; // port 0; nullopt: never
        std::vector<Rules::Tell> told;        // port 0's
        std::vector<int> port1TriedAtSeconds = {};
    };
    using T = Rules::Tell;
    const std::vector<Case> cases = {
        {"answers at once", {{{{0, 1000}}}}, {}, 200, {0}, 1, {}},
        {"silent when plugged: one try, told, and left alone",
         {{{{0, 1000}}, 100}}, {}, 900, {0}, std::nullopt, {T::failure}},
        {"silent, then replugged: tried afresh",
         {{{{0, 200}, {250, 1000}}, 100}}, {}, 600, {0, 25}, 26, {T::failure}},
        {"lost, back 0.2 s later, answering only 40 s after: retried at the back-off until it answers",
         {{{{0, 100}, {102, 2000}}, 500, 0, 5, 100}}, {}, 1200, {0, 11, 17, 25, 37, 57}, 58, {T::notice}},
        {"hangs up at every opening for a minute: tried at the back-off, told once",
         {{{{0, 2000}}, 0, 600}}, {}, 1000, {0, 1, 6, 15, 32, 63}, 63, {T::leaving}},
        {"unplugged during its openings twice, no scan seeing it gone, then plugged and answering",
         {{{{0, 2}, {5, 12}, {15, 22}, {25, 2000}}}}, {}, 600, {0, 1, 6}, 6, {}},
        {"lost and away for a while: tried at once when back",
         {{{{0, 100}, {400, 2000}}}}, {}, 600, {0, 40}, 41, {}},
        {"let go by the user: not retried until replugged",
         {{{{0, 300}, {350, 2000}}}}, {{100, UserKind::disconnect, 0}}, 600, {0, 35}, 36, {}},
        {"its port vanishes for 0.3 s at every opening for 40 s: tried at the back-off, told once",
         {{{{0, 2000}}, 0, 0, 5, 0, 400, 3, 0}}, {}, 900, {0, 1, 6, 15, 32, 63}, 64, {T::leaving}},
        {"its port vanishes for 1 s at every opening for a minute",
         {{{{0, 2000}}, 0, 0, 5, 0, 600, 10, 0}}, {}, 1200, {0, 2, 7, 16, 33, 64}, 65, {T::leaving}},
        {"its line hangs up at the first request and the port leaves for 0.2 s, for 40 s",
         {{{{0, 2000}}, 0, 0, 5, 0, 400, 2, kHangUpTicks}}, {}, 900, {0, 1, 6, 15, 32, 63}, 64, {T::leaving}},
        {"its line hangs up at the first request and the port leaves for 1 s, for a minute",
         {{{{0, 2000}}, 0, 0, 5, 0, 600, 10, kHangUpTicks}}, {}, 1200, {0, 2, 7, 16, 33, 64}, 65, {T::leaving}},
        {"its port leaves at every opening beside a device that answers: the other is opened once",
         {{{{0, 2000}}, 0, 0, 5, 0, 400, 3, 0}, {{{0, 2000}}}}, {}, 900, {0, 1, 6, 15, 32, 63}, 64, {T::leaving}, {0}},
        {"leaves at its openings, then unplugged for a minute and plugged in: tried afresh",
         {{{{0, 150}, {750, 2000}}, 0, 0, 5, 0, 760, 3, 0}}, {}, 1200, {0, 1, 6, 75, 76}, 77, {T::leaving}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world(c.devices, c.actions);
        world.run(c.ticks);
        EXPECT_EQ(seconds(world.triedAt(0)), c.triedAtSeconds);
        const std::optional<int> connected = world.connectedAt(0);
        if (c.connectedBySecond) {
            ASSERT_TRUE(world.rules().phase("port0") == Phase::connected);
            EXPECT_LE(*world.connectedAt(0) / kScanTicks, *c.connectedBySecond);
        } else {
            EXPECT_FALSE(connected.has_value());
        }
        std::vector<Rules::Tell> told;
        for (const Told& each : world.told())
            if (each.port == 0)
                told.push_back(each.tell);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(seconds(world.triedAt(1)), c.port1TriedAtSeconds);
    }
}

// Many orders of events, drawn from fixed seeds: two devices plugged and
// unplugged at random, silent, hanging up or leaving the list at every
// opening for a while, and the user's
// choices among them; then a calm minute in which both stay plugged and
// answer.
TEST(ConnectionRules, ManyOrdersOfEventsKeepThePromises)
{
    constexpr int kCalmFrom = 900;
    constexpr int kEnd = kCalmFrom + 700;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto uniform = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
        std::vector<Device> devices(2);
        for (Device& device : devices) {
            int t = uniform(0, 50);
            while (t < kCalmFrom) {
                const int up = t + uniform(1, 200);
                device.plugged.emplace_back(t, std::min(up, kCalmFrom));
                // Away from a tenth of a second (no scan sees it) to 30 s.
                t = std::min(up, kCalmFrom) + uniform(1, uniform(0, 1) ? 8 : 300);
            }
            device.plugged.emplace_back(std::max(t, kCalmFrom), kEnd);
            device.answersFrom = uniform(0, 1) ? 0 : uniform(0, kCalmFrom);
            device.hangsUpUntil = uniform(0, 2) == 0 ? uniform(0, kCalmFrom) : 0;
            device.answerTicks = uniform(1, 20);
        }
        // Drawn apart, so that the orders above stay those of their seeds:
        // a device whose port leaves the list at every opening for a while.
        std::mt19937 leaving(seed + 100000);
        const auto drawn = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(leaving); };
        for (Device& device : devices) {
            if (drawn(0, 2) != 0)
                continue;
            device.leavesAtOpeningUntil = drawn(0, kCalmFrom);
            device.awayTicks = drawn(2, 10);
            device.leavesAfter = drawn(0, 1) ? 0 : kHangUpTicks;
        }
        std::vector<UserAction> actions;
        const int count = uniform(0, 6);
        for (int i = 0; i < count; ++i)
            actions.push_back({uniform(0, kCalmFrom - 100), static_cast<UserKind>(uniform(0, 3)), uniform(0, 1)});
        World world(devices, actions);
        world.run(kEnd);
        if (::testing::Test::HasFatalFailure())
            return;

        for (int port = 0; port < 2; ++port) {
            SCOPED_TRACE("port " + std::to_string(port));
            // A device that answers while plugged is connected within the
            // back-off in force: unless the user let it go or it was new and
            // failed its single try, it is connected by the end of the calm.
            const Phase phase = world.rules().phase(World::key(port));
            if (phase != Phase::letGo && phase != Phase::spent) {
                EXPECT_EQ(phase, Phase::connected);
            }
            // At most one try per back-off step: after a try that failed,
            // the next waits at least the back-off of the failures in a row
            // while the port stayed plugged; only the first of a row of
            // leaves is tried again as soon as the port is back.
            const std::vector<World::Try> tries = world.triesOf(port);
            int failures = 0;
            int leaves = 0;
            for (std::size_t i = 1; i < tries.size(); ++i) {
                const World::Try& before = tries[i - 1];
                const bool failed = before.outcome == Event::failed || before.outcome == Event::left;
                if (!failed || !world.pluggedThrough(port, before.start, tries[i].start)) {
                    failures = leaves = 0;
                    continue;
                }
                ++failures;
                leaves = before.outcome == Event::left ? leaves + 1 : 0;
                if (leaves == 1)
                    continue;
                const auto gap = std::chrono::milliseconds(100 * (tries[i].start - before.end));
                EXPECT_GE(gap, Rules::backOff(failures)) << "tries at " << before.start << " and " << tries[i].start;
            }
            // Each failure told once: never two tells for a port in one
            // stretch plugged without a connection in between.
            std::optional<int> lastTold;
            for (const Told& told : world.told()) {
                if (told.port != port)
                    continue;
                if (lastTold) {
                    const bool reset = !world.pluggedThrough(port, *lastTold, told.at) ||
                                       (world.connectedAt(port) && *world.connectedAt(port) > *lastTold);
                    EXPECT_TRUE(reset) << "told again at " << told.at << " after " << *lastTold;
                }
                lastTold = told.at;
            }
        }
    }
}

TEST(ConnectionRules, BackOffDoublesFromTwoSecondsToHalfAMinute)
{
    std::vector<long> waits;
    for (int failures = 1; failures <= 8; ++failures)
        waits.push_back(Rules::backOff(failures).count());
    EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 16, 30, 30, 30, 30}));
}

} // namespace
} // namespace mirast::desktop::testing
