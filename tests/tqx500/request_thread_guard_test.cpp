#include "tqx500/request_thread_guard.h"

#include "device_frames.h"
#include "tqx500/device_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirast::tqx500 {
namespace {

using testing::ManualClock;
using testing::ScriptedCommand;
using testing::ScriptedTransport;
using testing::TransportScript;
namespace frames = testing::frames;

// Hears the violations instead of the test binary's handler, which would fail
// the test, and puts that handler back afterwards.
class Violations {
public:
    Violations()
        : previous_(setRequestThreadViolationHandler([this](const std::string& request) { heard_.push_back(request); }))
    {
    }
    ~Violations() { setRequestThreadViolationHandler(previous_); }
    const std::vector<std::string>& heard() const { return heard_; }

private:
    RequestThreadViolation previous_;
    std::vector<std::string> heard_;
};

struct LinkFixture {
    LinkFixture()
    {
        script->on(6, [](const ScriptedCommand&) { return frames::status({}); });
    }
    ManualClock clock;
    std::shared_ptr<TransportScript> script = std::make_shared<TransportScript>(clock);
    DeviceLink link{std::make_unique<ScriptedTransport>(script), clock.sourceClock()};
};

// Every way a device is reached, on a thread in each standing: only the
// window's thread, while it is marked and not exempt, is told.
TEST(RequestThreadGuard, TellsOnlyTheRequestsOfAMarkedThreadThatIsNotExempt)
{
    struct Case {
        const char* name;
        int marks;
        bool exempt;
        bool otherThread;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"unmarked", 0, false, false, {}},
        {"marked", 1, false, false, {"command 6", "read", "drain"}},
        {"marked twice", 2, false, false, {"command 6", "read", "drain"}},
        {"marked and exempt", 1, true, false, {}},
        {"another thread than the marked one", 1, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Violations violations;
        LinkFixture f;
        std::vector<std::optional<WindowThreadMark>> marks(static_cast<std::size_t>(c.marks));
        for (auto& mark : marks)
            mark.emplace();
        std::optional<WindowlessDeviceCalls> exemption;
        if (c.exempt)
            exemption.emplace();
        const auto reach = [&] {
            f.link.request(6, 0x83);
            f.link.receive();
            f.link.drain();
        };
        if (c.otherThread)
            std::thread(reach).join();
        else
            reach();
        std::vector<std::string> told = violations.heard();
        // A request reads until its answer came: its reads count as one here.
        told.erase(std::unique(told.begin(), told.end()), told.end());
        EXPECT_EQ(told, c.told);
    }
}

// The mark ends with its object, wherever that ends, and only then.
TEST(RequestThreadGuard, AMarkEndsWithItsObjectAlsoOnAnotherThread)
{
    auto mark = std::make_unique<WindowThreadMark>();
    {
        WindowThreadMark nested;
    }
    EXPECT_TRUE(onWindowThread());
    std::thread([&] { mark.reset(); }).join();
    EXPECT_FALSE(onWindowThread());
}

} // namespace
} // namespace mirast::tqx500
