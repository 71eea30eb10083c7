/*
 * Exercises SourceGroup, which joins one or more device sources into a single source, using fake
 * devices with scripted start times, blocks and failures. makeRig builds the group and keeps a
 * handle on each fake, so a test can script a device before or during a run and look at its
 * recorded calls after stop() or after the group is gone. With several devices, reader threads
 * fill the group's queues, so tests wait on waitForReads() or waitForReaderExit() before they
 * assert what is queued or failed. Tests that check exact times inject a clock that reports the
 * scripted start times. The later tests carry one run from start() through read() and stop() to
 * takeFinalBlocks().
 */
#include "core/source_group.h"
#include "support/failure_text.h"
#include "support/fake_data_source.h"
#include "support/threaded_fake_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast {
namespace {

using testing::expectFailure;
using testing::FakeDevice;
using testing::makeChannel;
using testing::makeRawBlock;
using testing::ThreadedFakeSource;
using namespace std::chrono_literals;

// Messages that several checks expect. They have to follow the text SourceGroup throws, so a
// change of wording there needs the same change here.
constexpr char kStopFirst[] = "请先停止采集";
constexpr char kSelectPhysical[] = "多台采集器请先选择要设置的物理输入通道";
constexpr char kOverflow[] = "TQX500 多设备接收缓冲溢出";

// Takes clock and group apart from the device id, so a case can make a single identity collide
// while the others stay distinct.
ChannelDescriptor channel(const std::string& id, const std::string& device, const std::string& clock,
                          const std::string& group)
{
    ChannelDescriptor c = makeChannel(id, device);
    c.clockId = clock;
    c.groupId = group;
    return c;
}

// "d" + index, built without operator+ (a false -Wrestrict in GCC 12).
std::string deviceId(std::size_t index)
{
    std::string id = "d";
    id += std::to_string(index);
    return id;
}

// Device "dK" with channels "dK/ch0", "dK/ch1" and its own clock and group.
ChannelList deviceChannels(const std::string& device)
{
    return {makeChannel(device + "/ch0", device), makeChannel(device + "/ch1", device)};
}

// Three (or n) threaded fake devices d0, d1, ... in one group.
struct Rig {
    // Shared handles that stay valid after the group has destroyed the source; tests rely on this
    // to ask destroyed() and stops() at the end.
    std::vector<std::shared_ptr<FakeDevice>> devices;
    // Borrowed from the sources the group owns, and used for comparing addresses. An entry dangles
    // once its device is removed or the group is destroyed.
    std::vector<const DataSource*> sources;
    // Held by pointer so a test can destroy the group with reset() while the rest of the rig lives
    // on.
    std::unique_ptr<SourceGroup> group;
};

// Tests that assert exact offsets pass `now` so that start times come from the fakes. The others
// leave it empty and do not check offsets between running devices.
Rig makeRig(std::size_t count, SourceGroup::SteadyNow now = {})
{
    Rig rig;
    SourceGroup::Sources sources;
    for (std::size_t i = 0; i < count; ++i) {
        // The handle and the raw pointer must both be taken before the move below, which leaves
        // `source` null.
        auto source = std::make_unique<ThreadedFakeSource>(deviceChannels(deviceId(i)));
        rig.devices.push_back(source->device());
        rig.sources.push_back(source.get());
        sources.push_back(std::move(source));
    }
    rig.group = std::make_unique<SourceGroup>(std::move(sources), std::move(now));
    return rig;
}

SampleBlockPtr block(const std::string& id, std::uint64_t startIndex, std::optional<double> anchor = {},
                     SampleBlockPtr companion = {})
{
    // Copied into a new SampleBlock so that the anchor and companion can be set before the block
    // is shared.
    auto b = std::make_shared<SampleBlock>(*makeRawBlock(id, startIndex, {1, 2, 3}, SampleRate{1000, 1}));
    b->timeAnchor = anchor;
    b->companion = std::move(companion);
    return b;
}

// Reads until `count` blocks arrived; the group's read() waits for data itself.
SampleBlocks readBlocks(SourceGroup& group, std::size_t count)
{
    // May return more than `count` blocks, because whatever a read() returns is kept whole. An
    // empty read() just loops again, so ask only for blocks that are sure to arrive; a failure
    // thrown by read() ends the loop.
    SampleBlocks all;
    while (all.size() < count) {
        SampleBlocks some = group.read();
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

// The constructor does the checking, so no device is started. Each failing case breaks an identity
// rule, and the last one shows what is allowed: channels within one source may share device, clock
// and group.
TEST(SourceGroup, ValidatesDeviceIdentities)
{
    struct Case {
        const char* name;
        std::vector<std::optional<ChannelList>> sources; // nullopt: a null source
        std::string error;                               // empty: valid
    };
    const auto a = [](const char* id, const char* d, const char* c, const char* g) { return channel(id, d, c, g); };
    // Where several rules are broken at once, the expected text fixes the order of the checks:
    // with device, clock and group all shared, the clock message must win.
    const std::vector<Case> cases = {
        {"no sources", {}, "No devices selected"},
        {"null source", {ChannelList{a("x", "d1", "c1", "g1")}, std::nullopt}, "Missing device source"},
        {"no channels", {ChannelList{}}, "Device has no channels"},
        {"channel in two devices",
         {ChannelList{a("x", "d1", "c1", "g1")}, ChannelList{a("x", "d2", "c2", "g2")}},
         "采集器通道身份重复，请核对设备序列号"},
        {"channel twice in a device",
         {ChannelList{a("x", "d1", "c1", "g1"), a("x", "d1", "c1", "g1")}},
         "采集器通道身份重复，请核对设备序列号"},
        {"shared clock",
         {ChannelList{a("x", "d1", "c1", "g1")}, ChannelList{a("y", "d2", "c1", "g2")}},
         "独立采集器不能共享时钟域"},
        {"shared device",
         {ChannelList{a("x", "d1", "c1", "g1")}, ChannelList{a("y", "d1", "c2", "g2")}},
         "采集器设备身份重复"},
        {"shared group",
         {ChannelList{a("x", "d1", "c1", "g1")}, ChannelList{a("y", "d2", "c2", "g1")}},
         "独立采集器不能共享采样组"},
        {"clock reported before device",
         {ChannelList{a("x", "d1", "c1", "g1")}, ChannelList{a("y", "d1", "c1", "g1")}},
         "独立采集器不能共享时钟域"},
        {"channels of one device share",
         {ChannelList{a("x", "d1", "c1", "g1"), a("y", "d1", "c1", "g1")}, ChannelList{a("z", "d2", "c2", "g2")}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceGroup::Sources sources;
        for (const auto& channels : c.sources)
            sources.push_back(channels ? std::make_unique<ThreadedFakeSource>(*channels) : nullptr);
        // Each branch moves `sources` into the constructor, so the vector is rebuilt for every
        // case.
        if (c.error.empty())
            EXPECT_NO_THROW(SourceGroup group(std::move(sources)));
        else
            expectFailure<std::invalid_argument>([&] { SourceGroup group(std::move(sources)); }, c.error);
    }
}

TEST(SourceGroup, RoutesPerChannelCallsToTheOwningDevice)
{
    Rig rig = makeRig(2);
    SourceGroup& group = *rig.group;
    std::vector<std::string> ids;
    for (const ChannelDescriptor& c : group.channels())
        ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"d0/ch0", "d0/ch1", "d1/ch0", "d1/ch1"}));

    // Compares addresses, since the group must hand back the very source it was given.
    // std::as_const selects the const overload for the second check.
    EXPECT_EQ(&group.calibrationSource("d1/ch0"), rig.sources[1]);
    EXPECT_EQ(&std::as_const(group).calibrationSource("d0/ch1"), rig.sources[0]);
    group.configure("d1/ch1", {});
    group.configureBridgeExcitation("d0/ch0", 5.0);
    // Comparing the whole call log also proves that the other device's call did not end up here.
    EXPECT_EQ(rig.devices[0]->calls(), std::vector<std::string>{"excitation d0/ch0"});
    EXPECT_EQ(rig.devices[1]->calls(), std::vector<std::string>{"configure d1/ch1"});
    // A device's own refusal reaches the caller unchanged.
    expectFailure<std::logic_error>([&] { group.configureSensor("d0/ch0", {}, std::nullopt); },
                                    "该设备不支持桥式传感器参数设置");

    // With two devices an empty id is no choice, and "d0" names a device rather than a channel, so
    // both are refused like an unknown id.
    for (const char* id : {"", "nope", "d0"}) {
        SCOPED_TRACE(id);
        expectFailure<std::invalid_argument>([&] { group.calibrationSource(id); }, kSelectPhysical);
        expectFailure<std::invalid_argument>([&] { group.configure(id, {}); }, kSelectPhysical);
    }
}

// With one device an empty id is unambiguous and resolves to it. A calculated channel is still
// refused, although it belongs to that same device, because it is no physical input.
TEST(SourceGroup, CalibrationSourceOfASingleDevice)
{
    ChannelDescriptor math = makeChannel("math/sum", "d0");
    math.calculated = true;
    auto source = std::make_unique<ThreadedFakeSource>(ChannelList{makeChannel("d0/ch0", "d0"), math});
    const DataSource* device = source.get();
    SourceGroup::Sources sources;
    sources.push_back(std::move(source));
    SourceGroup group(std::move(sources));
    EXPECT_EQ(&group.calibrationSource(""), device);
    EXPECT_EQ(&group.calibrationSource("d0/ch0"), device);
    expectFailure<std::invalid_argument>([&] { group.calibrationSource("math/sum"); }, kSelectPhysical);
}

// Support is an "or" over the devices. Enabled is an "and" over those that support preheat, and
// false when none does: two devices that are enabled but unsupported give false.
TEST(SourceGroup, CombinesExcitationPreheat)
{
    struct Device {
        bool supported;
        bool enabled;
    };
    struct Case {
        const char* name;
        std::vector<Device> devices;
        bool supports;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"none supports", {{false, true}, {false, true}}, false, false},
        {"every supporter enabled", {{true, true}, {false, false}, {true, true}}, true, true},
        {"one supporter disabled", {{true, true}, {true, false}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig = makeRig(c.devices.size());
        // Scripting the fake this way adds nothing to its call log, so the counts below see just
        // the group's own call.
        for (std::size_t i = 0; i < c.devices.size(); ++i)
            rig.devices[i]->setPreheat(c.devices[i].supported, c.devices[i].enabled);
        EXPECT_EQ(rig.group->supportsExcitationPreheat(), c.supports);
        EXPECT_EQ(rig.group->excitationPreheatEnabled(), c.enabled);
        // The setting must skip devices without preheat: for the second case the logs hold 1, 0
        // and 1 calls.
        rig.group->setExcitationPreheat(true);
        for (std::size_t i = 0; i < c.devices.size(); ++i)
            EXPECT_EQ(rig.devices[i]->calls().size(), c.devices[i].supported ? 1u : 0u) << i;
    }
}

// Between start() and stop() the group itself must refuse changes, before any device sees the
// call. The fakes would reject configureSensor with a message of their own, so getting kStopFirst
// shows that the group checks first.
TEST(SourceGroup, RefusesChangesWhileStarted)
{
    Rig rig = makeRig(3);
    SourceGroup& group = *rig.group;
    group.start();
    expectFailure<std::logic_error>([&] { group.start(); }, "采集已启动");
    expectFailure<std::logic_error>([&] { group.configure("d0/ch0", {}); }, kStopFirst);
    expectFailure<std::logic_error>([&] { group.configureMeasurementType("d0/ch0", MeasurementType::iepe, {}); },
                                    kStopFirst);
    expectFailure<std::logic_error>([&] { group.configureBridgeExcitation("d0/ch0", 5.0); }, kStopFirst);
    expectFailure<std::logic_error>([&] { group.configureSensor("d0/ch0", {}, {}); }, kStopFirst);
    // The preview is refused as well, although it would change nothing.
    expectFailure<std::logic_error>([&] { group.previewChange({}, {"d0"}); }, kStopFirst);
    expectFailure<std::logic_error>([&] { group.changeDevices({}, {"d0"}); }, kStopFirst);
    group.stop();
    // An empty log shows that none of the refused calls got through to the device.
    EXPECT_TRUE(rig.devices[0]->calls().empty());
    // The same call as above now passes, so the refusal depends on the running state and not on
    // the arguments.
    group.configure("d0/ch0", {});
}

TEST(SourceGroup, PreviewsAndChangesDevices)
{
    Rig rig = makeRig(2);
    SourceGroup& group = *rig.group;
    SourceGroup::Sources added;
    added.push_back(std::make_unique<ThreadedFakeSource>(deviceChannels("d2")));
    // The handle is taken now because changeDevices() later moves the source out of `added`.
    const std::shared_ptr<FakeDevice> addedDevice = static_cast<ThreadedFakeSource&>(*added[0]).device();

    std::vector<std::string> ids;
    // The preview reads `added` without taking it. Its order is the contract for the real change:
    // remaining devices first, then the added ones.
    for (const ChannelDescriptor& c : group.previewChange(added, {"d0"}))
        ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"d1/ch0", "d1/ch1", "d2/ch0", "d2/ch1"}));
    // The group must still show its old channels, d0 included, after the preview.
    EXPECT_EQ(group.channels().size(), 4u);
    EXPECT_EQ(group.channels().front().id, "d0/ch0");

    group.changeDevices(std::move(added), {"d0"});
    // The group takes the sources out of the vector but leaves the vector's length alone, so the
    // caller finds a null entry where a source was accepted.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], nullptr);
    // The removed source is destroyed within changeDevices(), not kept until the next start or the
    // group's end.
    EXPECT_TRUE(rig.devices[0]->destroyed());
    EXPECT_FALSE(rig.devices[1]->destroyed());
    EXPECT_EQ(group.channels().size(), 4u);
    EXPECT_EQ(group.channels().back().id, "d2/ch1");
    // There is one offset per source even though nothing has been started; the new device gets 0.0
    // like the old one.
    EXPECT_EQ(group.clockOffsets(), (std::vector<double>{0.0, 0.0}));

    // Removal without any addition is allowed as long as a source remains.
    group.changeDevices({}, {"d1"});
    EXPECT_EQ(group.sourceCount(), 1u);
    EXPECT_EQ(group.channels().front().id, "d2/ch0");
    EXPECT_FALSE(addedDevice->destroyed());
}

// A refused change must leave both sides as they were: the group keeps its sources, and the caller
// keeps the ones it offered.
TEST(SourceGroup, RefusedChangesKeepEverything)
{
    struct Case {
        const char* name;
        // nullopt offers no new source, so the case is about the removal alone.
        std::optional<ChannelList> added;
        std::vector<std::string> removed;
        std::string error;
    };
    // mixA and mixB belong to one source, so removing mixA alone would split it. Naming both gets
    // past that check, and the last case then fails because no source would be left.
    const std::vector<Case> cases = {
        {"partial removal", std::nullopt, {"mixA"}, "Cannot partially remove a device source"},
        {"unknown device", std::nullopt, {"d9"}, "Unknown device to disconnect"},
        {"added shares a clock",
         ChannelList{channel("n/ch0", "n", "d0/clock", "n/group")},
         {},
         "独立采集器不能共享时钟域"},
        {"nothing left", std::nullopt, {"d0", "mixA", "mixB"}, "No devices selected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceGroup::Sources sources;
        sources.push_back(std::make_unique<ThreadedFakeSource>(deviceChannels("d0")));
        // One source whose four channels belong to two device ids.
        sources.push_back(std::make_unique<ThreadedFakeSource>(ChannelList{
            makeChannel("a", "mixA"), makeChannel("b", "mixA"), makeChannel("c", "mixB"), makeChannel("d", "mixB")}));
        SourceGroup group(std::move(sources));
        SourceGroup::Sources added;
        if (c.added)
            added.push_back(std::make_unique<ThreadedFakeSource>(*c.added));
        // Preview and change must refuse for the same reason. The preview runs first and has to
        // leave `added` usable for the change.
        expectFailure<std::invalid_argument>([&] { group.previewChange(added, c.removed); }, c.error);
        expectFailure<std::invalid_argument>([&] { group.changeDevices(std::move(added), c.removed); }, c.error);
        // Two channels of d0 and four of the mixed source.
        EXPECT_EQ(group.channels().size(), 6u);
        // Despite the std::move the offered source still belongs to the caller, who may retry with
        // it.
        if (c.added) {
            EXPECT_NE(added[0], nullptr);
        }
    }
}

TEST(SourceGroup, SingleDeviceIsReadDirectlyOnItsTimeBase)
{
    const auto startTime = SourceGroup::Clock::time_point(5s);
    auto source = std::make_unique<ThreadedFakeSource>(deviceChannels("d0"));
    const std::shared_ptr<FakeDevice> device = source->device();
    device->setStartTime(startTime);
    SourceGroup::Sources sources;
    sources.push_back(std::move(source));
    // The injected clock returns the start time scripted above, so groupStartTime() can be
    // compared exactly.
    SourceGroup group(std::move(sources), &ThreadedFakeSource::startTimeOnThisThread);

    EXPECT_TRUE(group.read().empty()); // not started
    // No anchor is given, so its time has to come from the index: 2000 samples at 1 kHz make 2.0
    // s.
    const SampleBlockPtr voltage = block("d0/ch0/voltage", 2000);
    const SampleBlockPtr bridge = block("d0/ch0", 2000, std::nullopt, voltage);
    // Index 7 would give 0.007 s, so keeping 0.25 shows that an existing anchor wins over the
    // index.
    const SampleBlockPtr anchored = block("d0/ch1", 7, 0.25);
    device->push({voltage, bridge, anchored});
    group.start();
    EXPECT_EQ(group.groupStartTime(), startTime);
    const SampleBlocks blocks = group.read();
    group.stop();

    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]->timeAnchor, 2.0); // explicit anchors at offset 0
    EXPECT_EQ(blocks[1]->timeAnchor, 2.0);
    // Setting the anchor replaces the voltage block, so the bridge must be linked to the
    // replacement and not to the block that was pushed.
    EXPECT_EQ(blocks[1]->companion, blocks[0]);
    // Only the anchor and the link may differ from the pushed block; codes and start index stay.
    EXPECT_EQ(blocks[1]->raw(), bridge->raw());
    EXPECT_EQ(blocks[1]->startIndex, 2000u);
    // Pointer equality: with an anchor present and an offset of 0 the block passes through without
    // a copy.
    EXPECT_EQ(blocks[2], anchored); // already on the time base
    EXPECT_EQ(device->starts(), 1);
    EXPECT_EQ(device->stops(), 1);
    // After stop() a read is empty again, just as before the start.
    EXPECT_TRUE(group.read().empty());
}

// Start and the stop that cleans up after it both fail. The caller must see the start failure, and
// the stop failure must not replace it.
TEST(SourceGroup, FailedStartOfASingleDeviceLeavesItStopped)
{
    auto source = std::make_unique<ThreadedFakeSource>(deviceChannels("d0"));
    const std::shared_ptr<FakeDevice> device = source->device();
    device->failStartWith("端口打开失败");
    device->failStopWith("停止失败");
    SourceGroup::Sources sources;
    sources.push_back(std::move(source));
    SourceGroup group(std::move(sources));
    expectFailure<std::runtime_error>([&] { group.start(); }, "端口打开失败");
    // The device is stopped although its start threw, since it may have been partly opened.
    EXPECT_EQ(device->stops(), 1);
    EXPECT_TRUE(group.read().empty());
    group.configure("d0/ch0", {}); // idle again
}

// d1 starts first, at 2 ms, and becomes the group's zero. The others lie behind it by 5 - 2 = 3 ms
// and 8 - 2 = 6 ms.
TEST(SourceGroup, StartsDevicesOnTheEarliestStartTime)
{
    Rig rig = makeRig(3, &ThreadedFakeSource::startTimeOnThisThread);
    const auto base = SourceGroup::Clock::time_point(100s);
    const std::chrono::milliseconds starts[] = {5ms, 2ms, 8ms};
    for (std::size_t i = 0; i < 3; ++i) {
        rig.devices[i]->setStartTime(base + starts[i]);
        const std::string id = deviceId(i) + "/ch0";
        // Index 1000 at 1 kHz is 1.0 s on the device's own time base, to which the group adds the
        // offset: 1.003 s for d0.
        rig.devices[i]->push({block(id, 1000)});
    }
    SourceGroup& group = *rig.group;
    group.start();
    EXPECT_EQ(group.groupStartTime(), base + 2ms);
    ASSERT_EQ(group.clockOffsets().size(), 3u);
    EXPECT_DOUBLE_EQ(group.clockOffsets()[0], 0.003);
    EXPECT_DOUBLE_EQ(group.clockOffsets()[1], 0.0);
    EXPECT_DOUBLE_EQ(group.clockOffsets()[2], 0.006);

    // The order in which the reader threads deliver is not fixed, so the expected time is chosen
    // by channel id and not by position.
    for (const SampleBlockPtr& b : readBlocks(group, 3)) {
        SCOPED_TRACE(b->channelId);
        const double expected = b->channelId == "d0/ch0" ? 1.003 : b->channelId == "d1/ch0" ? 1.0 : 1.006;
        EXPECT_DOUBLE_EQ(*b->timeAnchor, expected);
    }
    group.stop();
    for (const auto& device : rig.devices) {
        EXPECT_EQ(device->starts(), 1);
        EXPECT_EQ(device->stops(), 1);
    }
}

// d0 starts 3 ms after d1, so its blocks have to be shifted. A shift makes new blocks, and the
// links between partners must follow to the new ones.
TEST(SourceGroup, ShiftedCompanionsKeepTheirPartner)
{
    Rig rig = makeRig(2, &ThreadedFakeSource::startTimeOnThisThread);
    const auto base = SourceGroup::Clock::time_point(100s);
    rig.devices[0]->setStartTime(base + 3ms);
    rig.devices[1]->setStartTime(base);
    const SampleBlockPtr voltage = block("d0/ch0/voltage", 500);
    const SampleBlockPtr bridge = block("d0/ch0", 500, std::nullopt, voltage);
    // This block is reachable through `partner` alone and is not pushed itself, unlike `voltage`.
    // The group therefore has to shift it separately.
    const SampleBlockPtr lonely = block("d0/ch1/voltage", 500, 0.5);
    const SampleBlockPtr partner = block("d0/ch1", 500, 0.5, lonely);
    rig.devices[0]->push({voltage, bridge, partner});
    rig.group->start();
    const SampleBlocks blocks = readBlocks(*rig.group, 3);
    rig.group->stop();

    ASSERT_EQ(blocks.size(), 3u);
    // Index 500 at 1 kHz gives 0.5 s, plus the 0.003 s offset of d0.
    EXPECT_DOUBLE_EQ(*blocks[0]->timeAnchor, 0.503);
    EXPECT_EQ(blocks[1]->companion, blocks[0]); // the very block the batch holds
    EXPECT_NE(blocks[0], voltage);
    EXPECT_DOUBLE_EQ(*blocks[2]->timeAnchor, 0.503);
    ASSERT_NE(blocks[2]->companion, nullptr);
    // A companion outside the batch gets a shifted copy too; otherwise the pair would be 3 ms
    // apart.
    EXPECT_NE(blocks[2]->companion, lonely);
    EXPECT_DOUBLE_EQ(*blocks[2]->companion->timeAnchor, 0.503);
    EXPECT_EQ(blocks[2]->companion->channelId, "d0/ch1/voltage");
    EXPECT_FALSE(voltage->timeAnchor.has_value()); // the device's blocks stay untouched
}

// A single read() serves one device with a limited number of batches and then moves on, so a busy
// device cannot hold up the others.
TEST(SourceGroup, ReadServesDevicesInTurn)
{
    Rig rig = makeRig(3);
    // More than the 32 batches one turn hands out, so each device needs a second turn for the
    // remaining 8.
    constexpr std::uint64_t kBatches = 40;
    for (std::size_t d = 0; d < 3; ++d) {
        const std::string device = deviceId(d);
        for (std::uint64_t j = 0; j < kBatches; ++j)
            rig.devices[d]->push({block(device + "/ch0", j), block(device + "/ch1", j)});
    }
    SourceGroup& group = *rig.group;
    group.start();
    // A reader that entered read() once more has queued every earlier batch.
    for (const auto& device : rig.devices)
        ASSERT_TRUE(device->waitForReads(kBatches + 1));

    struct Expected {
        std::string device;
        std::uint64_t first;
        std::uint64_t batches;
    };
    // Device, first batch and number of batches for successive reads: 32 from each device in
    // order, then 8 from each.
    const Expected turns[] = {{"d0", 0, 32}, {"d1", 0, 32}, {"d2", 0, 32}, {"d0", 32, 8}, {"d1", 32, 8}, {"d2", 32, 8}};
    for (const Expected& turn : turns) {
        SCOPED_TRACE(turn.device + " from " + std::to_string(turn.first));
        const SampleBlocks blocks = group.read();
        // Each batch was pushed as two blocks, so a full turn gives 64 blocks and the second turn
        // 16.
        ASSERT_EQ(blocks.size(), 2 * turn.batches);
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            // Even positions are ch0 and odd ones ch1, and k / 2 is the batch within the turn: k =
            // 5 is ch1 of the third batch.
            EXPECT_EQ(blocks[k]->channelId, turn.device + (k % 2 ? "/ch1" : "/ch0"));
            EXPECT_EQ(blocks[k]->startIndex, turn.first + k / 2);
        }
    }
    EXPECT_TRUE(group.read().empty()); // after the short wait
    group.stop();
}

TEST(SourceGroup, QueueOverflowFailsEveryReadUntilStop)
{
    Rig rig = makeRig(3);
    // The `<=` pushes one batch more than the queue may hold. Nothing calls read() meanwhile, so
    // d0's reader must hit the limit and end.
    for (std::size_t j = 0; j <= SourceGroup::kMaxQueuedBatches; ++j)
        rig.devices[0]->push({block("d0/ch0", j)});
    // Gives another device a good batch, so the reads below show that the overflow takes
    // precedence over it.
    rig.devices[2]->push({block("d2/ch0", 0)});
    SourceGroup& group = *rig.group;
    group.start();
    ASSERT_TRUE(rig.devices[0]->waitForReaderExit());
    // A second read of d2 means its one batch was taken in this acquisition
    // and cannot reappear after the restart below.
    ASSERT_TRUE(rig.devices[2]->waitForReads(2));
    expectFailure<std::runtime_error>([&] { group.read(); }, kOverflow);
    // The failure is not used up by the first read; it lasts until stop().
    expectFailure<std::runtime_error>([&] { group.read(); }, kOverflow);
    group.stop();
    EXPECT_TRUE(group.read().empty());
    for (const auto& device : rig.devices)
        EXPECT_EQ(device->stops(), 1);

    group.start(); // the failure does not outlive the acquisition
    // This is the only batch of the second run. Anything left over from d0 or d2 could show up
    // here instead.
    rig.devices[1]->push({block("d1/ch0", 0)});
    EXPECT_EQ(readBlocks(group, 1).front()->channelId, "d1/ch0");
    group.stop();
}

TEST(SourceGroup, ReaderFailureIsRethrownUntilStop)
{
    Rig rig = makeRig(3);
    for (std::uint64_t j = 0; j < 3; ++j)
        rig.devices[0]->push({block("d0/ch0", j)});
    SourceGroup& group = *rig.group;
    group.start();
    // The fourth entry into the device's read means that its three batches are queued. d1 is
    // failed only then, so there is certainly data for the failure to overtake.
    ASSERT_TRUE(rig.devices[0]->waitForReads(4));
    rig.devices[1]->failReadWith("串口读取失败");
    ASSERT_TRUE(rig.devices[1]->waitForReaderExit());
    expectFailure<std::runtime_error>([&] { group.read(); }, "串口读取失败"); // though d0 has data
    expectFailure<std::runtime_error>([&] { group.read(); }, "串口读取失败");
    group.stop();
    EXPECT_TRUE(group.read().empty());
}

// A device source hands out the samples read before its own fault first;
// the group keeps them ahead of that fault, while another device's queued
// batches still give way to it.
TEST(SourceGroup, AFailingDeviceDeliversWhatItReadBeforeItsFailure)
{
    Rig rig = makeRig(2);
    SourceGroup& group = *rig.group;
    group.start();
    // Waiting after each push keeps the batches apart and in order, and makes sure they are queued
    // before the failure is scripted.
    ASSERT_TRUE(rig.devices[0]->pushAndWaitHandled({block("d0/ch0", 0)}));
    ASSERT_TRUE(rig.devices[1]->pushAndWaitHandled({block("d1/ch0", 0)}));
    ASSERT_TRUE(rig.devices[1]->pushAndWaitHandled({block("d1/ch0", 3)}));
    rig.devices[1]->failReadWith("TQX500 设备时间戳重复或倒退，采集已中断");
    ASSERT_TRUE(rig.devices[1]->waitForReaderExit());

    const SampleBlocks delivered = group.read();
    // One read returns both batches of the failing device and nothing of d0, although d0 was
    // queued first. The start indices are 0 and 3 because each block holds three samples.
    ASSERT_EQ(delivered.size(), 2u);
    for (std::size_t k = 0; k < delivered.size(); ++k) {
        EXPECT_EQ(delivered[k]->channelId, "d1/ch0");
        EXPECT_EQ(delivered[k]->startIndex, 3 * k);
    }
    // Once the failing device's own batches are out, each further read throws, and d0's batch is
    // dropped.
    expectFailure<std::runtime_error>([&] { group.read(); }, "TQX500 设备时间戳重复或倒退，采集已中断");
    expectFailure<std::runtime_error>([&] { group.read(); }, "TQX500 设备时间戳重复或倒退，采集已中断");
    group.stop();
    EXPECT_TRUE(group.read().empty());
}

// Failures are scripted for d2 before d1, yet d1's must be reported: device order decides. The
// failing stop of d0 during the clean-up must not hide it.
TEST(SourceGroup, FailedStartStopsEveryDevice)
{
    Rig rig = makeRig(3);
    rig.devices[2]->failStartWith("设备 2 启动失败");
    rig.devices[1]->failStartWith("设备 1 启动失败");
    rig.devices[0]->failStopWith("设备 0 停止失败");
    SourceGroup& group = *rig.group;
    expectFailure<std::runtime_error>([&] { group.start(); }, "设备 1 启动失败");
    // A failed start does not keep the other devices from being started, and afterwards every one
    // is stopped, those that failed included.
    for (const auto& device : rig.devices) {
        EXPECT_EQ(device->starts(), 1);
        EXPECT_EQ(device->stops(), 1);
    }
    EXPECT_TRUE(group.read().empty());
    group.configure("d0/ch0", {}); // idle
}

// A throwing stop must not end the loop over the devices: d2 is still stopped after d1 fails, and
// d1's failure is the one reported.
TEST(SourceGroup, StopStopsEveryDeviceAndReportsTheFirstFailure)
{
    Rig rig = makeRig(3);
    rig.devices[1]->failStopWith("设备 1 停止失败");
    rig.devices[2]->failStopWith("设备 2 停止失败");
    SourceGroup& group = *rig.group;
    group.start();
    expectFailure<std::runtime_error>([&] { group.stop(); }, "设备 1 停止失败");
    for (const auto& device : rig.devices)
        EXPECT_EQ(device->stops(), 1);
    EXPECT_TRUE(group.read().empty());

    group.start();     // stopped despite the failure
    // The scripted stop failures are still active, so this also checks that no exception leaves
    // the destructor. The stop count of 2 shows that it did stop the running devices.
    rig.group.reset(); // the destructor swallows the same failures
    for (const auto& device : rig.devices) {
        EXPECT_EQ(device->stops(), 2);
        EXPECT_TRUE(device->destroyed());
    }
}

// The device behind the failure the group handed out first: a later
// failure of another device (its stop, after the first failed) does not
// take the name over, and the group's own overflow names nobody.
TEST(SourceGroup, NamesTheDeviceWhoseFailureItHandedOutFirst)
{
    struct Case {
        const char* name;
        std::size_t devices;
        // Runs between start() and stop(), and provokes the failure the case is about.
        std::function<void(Rig&)> fail;
        std::string failedDevice;
    };
    // Builds the step for one device. The inner lambda copies `device` because it is stored in the
    // table and called after this function has returned.
    const auto failedRead = [](std::size_t device) {
        return [device](Rig& rig) {
            rig.devices[device]->failReadWith("应答超时");
            ASSERT_TRUE(rig.devices[device]->waitForReaderExit());
            expectFailure<std::runtime_error>([&] { rig.group->read(); }, "应答超时");
        };
    };
    // The expected name follows the failure that was handed out first: in the second case d2's
    // read fails before d0's stop does, so "d2" must stay. An overflow on d1's queue gives an
    // empty name, since the device itself did not fail.
    const std::vector<Case> cases{
        {"read of the second of three", 3, failedRead(1), "d1"},
        {"read of the third, then the first's stop", 3,
         [&](Rig& rig) {
             rig.devices[0]->failStopWith("停止失败");
             failedRead(2)(rig);
         },
         "d2"},
        {"stop of the second alone", 3, [](Rig& rig) { rig.devices[1]->failStopWith("停止失败"); }, "d1"},
        {"read of a single device", 1,
         [](Rig& rig) {
             rig.devices[0]->failReadWith("应答超时");
             // There is no reader exit to wait for here: a single device is read directly by the
             // caller, so the failure surfaces in read() itself.
             expectFailure<std::runtime_error>([&] { readBlocks(*rig.group, 1); }, "应答超时");
         },
         "d0"},
        {"overflow of the group", 2,
         [](Rig& rig) {
             for (std::size_t j = 0; j <= SourceGroup::kMaxQueuedBatches; ++j)
                 rig.devices[1]->push({block("d1/ch0", j)});
             ASSERT_TRUE(rig.devices[1]->waitForReaderExit());
             expectFailure<std::runtime_error>([&] { rig.group->read(); }, kOverflow);
         },
         ""},
        {"none", 2, [](Rig&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig = makeRig(c.devices);
        SourceGroup& group = *rig.group;
        group.start();
        c.fail(rig);
        try {
            group.stop();
        } catch (const std::runtime_error&) {
            // the device's stop may fail as well; the name is the point here
        }
        // Asked after stop(), so the name has to outlive the run in which the failure happened.
        EXPECT_EQ(group.failedDevice(), c.failedDevice);
    }
}

// A failed start names the device that failed to start; the next start
// forgets the name.
TEST(SourceGroup, AFailedStartNamesItsDeviceUntilTheNextStart)
{
    Rig rig = makeRig(3);
    rig.devices[2]->failStartWith("设备 2 启动失败");
    SourceGroup& group = *rig.group;
    expectFailure<std::runtime_error>([&] { group.start(); }, "设备 2 启动失败");
    EXPECT_EQ(group.failedDevice(), "d2");

    // Without this the scripted failure would make the second start throw as well.
    rig.devices[2]->clearFailures();
    group.start();
    // The name is gone as soon as the new start has succeeded, before any read or stop.
    EXPECT_EQ(group.failedDevice(), "");
    group.stop();
    EXPECT_EQ(group.failedDevice(), "");
}

// The code device `device` sent for sample `index`: no two samples share one.
std::int32_t sentCode(std::size_t device, std::uint64_t index)
{
    // Device 0 uses codes from 1000 and device 1 from 2000, so codes stay unique while the index
    // is below 1000. The longest run here ends at index 63.
    return static_cast<std::int32_t>(1000 * (device + 1) + index);
}

// `count` samples of device `device`'s channel "dK/ch0" from `first`,
// anchored on the device's own time base (1 kHz from 0 s).
SampleBlockPtr sentRun(std::size_t device, std::uint64_t first, std::uint64_t count)
{
    // The codes follow the absolute index, so a lost, repeated or swapped sample shows up as a
    // wrong value.
    RawSamples codes;
    for (std::uint64_t i = first; i < first + count; ++i)
        codes.push_back(sentCode(device, i));
    auto b = std::make_shared<SampleBlock>(
        *makeRawBlock(deviceId(device) + "/ch0", first, std::move(codes), SampleRate{1000, 1}));
    // A run starting at sample 32 is anchored at 0.032 s, before the group adds its offset.
    b->timeAnchor = static_cast<double>(first) / 1000.0;
    return b;
}

// Whatever ends a run of several devices, the samples each device sent
// before the stop come out of read() and then takeFinalBlocks(): the batches
// still queued at the stop ahead of the device's own last frames, every
// device on its own indices without a gap or a repeat and on the group's
// time base, whether their last frames are as long as each other's or not.
// A failure of a device leaves the stop nothing to hand out.
TEST(SourceGroup, TheStopHandsOutEveryDevicesLastSamples)
{
    struct Case {
        const char* name;
        std::size_t reads; // each takes one device's queued batches, in the group's order
        std::vector<std::uint64_t> finalSizes; // of each device's final frames
        std::string stopFailure, readFailure;  // of the second device
        // False when a device fails: the final blocks must then be empty, including batches that
        // were already queued.
        bool delivered;
    };
    // With two devices and one read, d0's queued batches are taken and d1's are still waiting at
    // the stop, so they have to come out of takeFinalBlocks(). With no reads this holds for all
    // the devices.
    const Case cases[] = {
        {"all read, equal last frames", 2, {32, 32}, "", "", true},
        {"the second device's batches still queued", 1, {32, 32}, "", "", true},
        {"last frames of different lengths", 2, {32, 5}, "", "", true},
        {"one device without a last frame", 2, {0, 32}, "", "", true},
        {"three devices, nothing read", 0, {1, 32, 16}, "", "", true},
        {"a device's stop failed", 2, {32, 32}, "设备 1 停止失败", "", false},
        {"a device's read failed", 0, {32, 32}, "", "串口读取失败", false},
    };
    // Four batches of 8 samples cover indices 0 to 31, so the final frames begin at 32.
    constexpr std::uint64_t kBatch = 8;
    constexpr std::uint64_t kBatches = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t count = c.finalSizes.size();
        Rig rig = makeRig(count, &ThreadedFakeSource::startTimeOnThisThread);
        const auto base = SourceGroup::Clock::time_point(100s);
        for (std::size_t d = 0; d < count; ++d) {
            // Staggers the starts by 3 ms, which gives the offsets 0, 0.003 and 0.006 s that are
            // checked below.
            rig.devices[d]->setStartTime(base + std::chrono::milliseconds(3 * d));
            for (std::uint64_t j = 0; j < kBatches; ++j)
                rig.devices[d]->push({sentRun(d, j * kBatch, kBatch)});
            SampleBlocks finals;
            if (c.finalSizes[d] > 0) {
                // A bridge frame with its voltage partner, as an electrical frame comes.
                const std::uint64_t first = kBatches * kBatch;
                auto voltage = std::make_shared<SampleBlock>(*sentRun(d, first, c.finalSizes[d]));
                // A separate channel id keeps the voltage samples out of the count below, which
                // would otherwise see each index twice.
                voltage->channelId += "/voltage";
                auto bridge = std::make_shared<SampleBlock>(*sentRun(d, first, c.finalSizes[d]));
                bridge->companion = voltage;
                finals = {voltage, bridge};
            }
            rig.devices[d]->setFinalBlocks(std::move(finals));
        }
        if (!c.stopFailure.empty())
            rig.devices[1]->failStopWith(c.stopFailure);
        SourceGroup& group = *rig.group;
        group.start();
        // A reader that entered read() once more has queued every batch.
        for (const auto& device : rig.devices)
            ASSERT_TRUE(device->waitForReads(static_cast<int>(kBatches) + 1));
        // The failure is scripted after the batches are queued, so there is something the stop
        // must withhold.
        if (!c.readFailure.empty()) {
            rig.devices[1]->failReadWith(c.readFailure);
            ASSERT_TRUE(rig.devices[1]->waitForReaderExit());
        }
        SampleBlocks delivered;
        for (std::size_t r = 0; r < c.reads; ++r) {
            const SampleBlocks some = group.read();
            // Each batch holds one block, so a read that empties one device's queue returns
            // kBatches blocks.
            ASSERT_EQ(some.size(), kBatches);
            delivered.insert(delivered.end(), some.begin(), some.end());
        }
        if (c.stopFailure.empty())
            group.stop();
        else
            expectFailure<std::runtime_error>([&] { group.stop(); }, c.stopFailure);
        // Called even when stop() threw, since it then has to return nothing rather than
        // leftovers.
        const SampleBlocks finals = group.takeFinalBlocks();
        EXPECT_TRUE(group.takeFinalBlocks().empty()); // handed out once
        if (!c.delivered) {
            EXPECT_TRUE(finals.empty());
            continue;
        }
        // Reads come first and finals after them; the continuity check below depends on this
        // order.
        delivered.insert(delivered.end(), finals.begin(), finals.end());

        for (std::size_t d = 0; d < count; ++d) {
            SCOPED_TRACE(deviceId(d));
            const double offset = group.clockOffsets()[d];
            EXPECT_DOUBLE_EQ(offset, 0.003 * static_cast<double>(d));
            // The index this device's next block must start at. It advances by the size of each
            // block found.
            std::uint64_t next = 0;
            for (const SampleBlockPtr& b : delivered) {
                // Skips the other devices and also this device's "/voltage" blocks, which are
                // checked through their bridge partner.
                if (b->channelId != deviceId(d) + "/ch0")
                    continue;
                if (b->companion) {
                    // The partner is the very block handed out before it, shifted once.
                    EXPECT_NE(std::find(finals.begin(), finals.end(), b->companion), finals.end());
                    // If the companion were shifted both on its own and through its partner, d1's
                    // would be 0.006 s late instead of 0.003 s.
                    EXPECT_DOUBLE_EQ(*b->companion->timeAnchor, *b->timeAnchor);
                }
                // Catches a gap as well as a repeat, and stops the test at the first one.
                ASSERT_EQ(b->startIndex, next);
                // For d1 the final frame at index 32 must lie at 0.032 + 0.003 = 0.035 s.
                EXPECT_DOUBLE_EQ(*b->timeAnchor, static_cast<double>(b->startIndex) / 1000.0 + offset);
                for (std::uint64_t i = 0; i < b->size(); ++i)
                    EXPECT_EQ(b->rawAt(i), sentCode(d, b->startIndex + i));
                next += b->size();
            }
            // Guards against a missing tail, which the loop alone would not notice: a final frame
            // of 5 samples must bring the total to 37.
            EXPECT_EQ(next, kBatches * kBatch + c.finalSizes[d]);
        }
    }
}

// No stop() is called, so the destructor has to stop the devices and end the readers while batches
// may still be queued.
TEST(SourceGroup, DestroyingARunningGroupJoinsItsReaders)
{
    Rig rig = makeRig(3);
    for (std::uint64_t j = 0; j < 100; ++j)
        rig.devices[j % 3]->push({block(deviceId(j % 3) + "/ch0", j)});
    rig.group->start();
    // A second entry into read shows that each reader thread is running and has handled a batch
    // before the group is destroyed.
    for (const auto& device : rig.devices)
        ASSERT_TRUE(device->waitForReads(2));
    rig.group.reset();
    for (const auto& device : rig.devices) {
        // Exactly one stop for each device, followed by the destruction of its source; the handles
        // in the rig make this visible afterwards.
        EXPECT_EQ(device->stops(), 1);
        EXPECT_TRUE(device->destroyed());
    }
}

} // namespace
} // namespace mirast
