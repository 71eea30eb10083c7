/*
 * Checks when PortListingCache asks the system for its serial ports again and when it answers from
 * memory. The first test drives the cache with a fake listing, folder stamp and clock, changed
 * step by step. The second takes stamps of real temporary folders, since the cache can only notice
 * a new port if the stamp changes with them. An empty stamp links the two: it means that no folder
 * could be read, and the cache then lists on every call.
 */
#include "tqx500/port_listing_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirast::tqx500 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SerialPortRecord port(const std::string& name)
{
    // The serial number is made from the name, so a port that replaces another differs in both
    // compared fields.
    return SerialPortRecord{name, 0x0483, 0x572A, "SN-" + name};
}

// A listing that counts how often it was asked, a folder stamp and a clock
// set by the steps of a case.
struct FakeSystem {
    std::vector<SerialPortRecord> attached{port("ttyACM0")};
    PortFolderStamp stamp{1, 2, 3, 4};
    Clock::time_point now{};
    int listings = 0;

    PortListingCache cache()
    {
        // The callbacks hold a pointer to this object, so later changes to its fields reach the
        // cache. The object must stay in place and outlive the cache.
        return PortListingCache([this] { ++listings; return attached; }, [this] { return stamp; }, 10s,
                                [this] { return now; });
    }
};

TEST(PortListingCache, ListsAgainOnlyWhenTheFoldersChangeOrTheListingIsOld)
{
    struct Step {
        const char* what;
        std::function<void(FakeSystem&)> change;
        bool listsAgain;
    };
    // The steps build on each other. The last change of ports is listed at 1 s, so at 10 s the
    // listing is nine seconds old and is reused, and at 11 s it has reached the limit and is
    // renewed. Two empty stamps in a row are equal but still cause a listing each time.
    const Step steps[] = {
        {"nothing changed", [](FakeSystem&) {}, false},
        {"a second later", [](FakeSystem& s) { s.now += 1s; }, false},
        {"a port appears", [](FakeSystem& s) { s.attached.push_back(port("ttyACM1")); s.stamp[3] += 1; }, true},
        {"another port takes its place", [](FakeSystem& s) { s.attached.back() = port("ttyACM2"); s.stamp.push_back(7); }, true},
        {"quiet again", [](FakeSystem& s) { s.now += 9s; }, false},
        {"ten seconds after the last listing", [](FakeSystem& s) { s.now += 1s; }, true},
        {"the folders cannot be read", [](FakeSystem& s) { s.stamp.clear(); }, true},
        {"still unreadable", [](FakeSystem&) {}, true},
        {"readable again", [](FakeSystem& s) { s.stamp = {1}; }, true},
        {"and unchanged", [](FakeSystem&) {}, false},
    };
    FakeSystem system;
    PortListingCache cache = system.cache();
    EXPECT_EQ(cache.ports().size(), 1u);
    EXPECT_EQ(system.listings, 1);
    for (const Step& step : steps) {
        step.change(system);
        // The count is taken after the change and before the call, so the difference is what this
        // one call caused.
        const int before = system.listings;
        const std::vector<SerialPortRecord> ports = cache.ports();
        EXPECT_EQ(system.listings - before, step.listsAgain ? 1 : 0) << step.what;
        ASSERT_EQ(ports.size(), system.attached.size()) << step.what;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            EXPECT_EQ(ports[i].portName, system.attached[i].portName) << step.what;
            EXPECT_EQ(ports[i].serialNumber, system.attached[i].serialNumber) << step.what;
        }
    }
}

// The stamp of a real folder changes when an entry is made or removed in it,
// and when a watched folder comes or goes. The folder's times are set back
// first, so that a change cannot hide in the file clock's coarse tick.
TEST(PortListingCache, FolderStampFollowsEntriesAndFolders)
{
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("mirast-port-stamp-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "dev");
    const std::string dev = (root / "dev").string();
    // This folder is left missing at first; one readable folder is enough for a stamp that is not
    // empty.
    const std::string byId = (root / "by-id").string();
    const auto setOldTimes = [&] {
        const timespec old[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dev.c_str(), old, 0), 0);
    };
    setOldTimes();
    const PortFolderStamp empty = portFolderStamp({dev, byId});
    ASSERT_FALSE(empty.empty());
    EXPECT_EQ(portFolderStamp({dev, byId}), empty) << "nothing changed";

    // Making the entry is what changes the folder's modification time; the byte written affects
    // only the file.
    std::ofstream(root / "dev" / "ttyACM0").put('x');
    const PortFolderStamp added = portFolderStamp({dev, byId});
    EXPECT_NE(added, empty) << "an entry was made";

    std::filesystem::remove(root / "dev" / "ttyACM0");
    // Setting the times back again keeps the removal apart from the creation, which may fall
    // within the same clock tick.
    setOldTimes();
    EXPECT_NE(portFolderStamp({dev, byId}), added) << "the entry was removed";

    std::filesystem::create_directories(byId);
    // The new folder lies beside dev, so no entry of dev changes here.
    EXPECT_NE(portFolderStamp({dev, byId}), empty) << "a watched folder appeared";

    std::filesystem::remove_all(root);
    EXPECT_TRUE(portFolderStamp({dev, byId}).empty()) << "no folder can be read";
}

} // namespace
} // namespace mirast::tqx500
