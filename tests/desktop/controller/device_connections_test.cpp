/*
 * Drives a Controller against emulated TQX500 devices and checks what it shows as devices are
 * connected, removed, refused or fail: return value, device contexts, channels and selection, user
 * messages and log lines. A test plugs devices into a DeviceBench, takes a controller from it and
 * calls a connection method. An empty port stands for the whole set of scanned devices, while a
 * named port adds or removes that one and leaves the others connected. Message recorders and
 * signal spies have to exist before the call they observe, and after any setup whose output must
 * not count. Results that arrive later, such as samples or the end of a switch, are awaited
 * through eventually.
 */
#include "device_bench.h"

#include "desktop/foundation/i18n.h"

#include <QCryptographicHash>
#include <QTimer>

namespace mirast::desktop::testing {
namespace {

// Tests that need one device set use the bench held here. Those that loop over firmware or serial
// cases build a bench per case instead, because connecting with an empty port would also pick up
// devices plugged for earlier cases.
class DeviceConnections : public ControllerTest {
protected:
    // As a fixture member it is destroyed after the locals of the test body, so the emulated
    // devices outlast the controller that talks to them.
    DeviceBench bench_;
};

// Builds the message expected after a successful change. The label is inserted between separately
// translated pieces and is not itself looked up; for several devices it is the joined label of
// them all.
QString connectedText(const QString& label, bool several)
{
    return uiText("已连接 ") + label +
           (several ? uiText("。独立时钟，未硬件同步；开始预览时开启各设备激励，停止时全部关闭。")
                    : uiText("。开始预览时开启激励，停止时关闭激励。"));
}

// Follows one successful connection through the places that report it: context, labels, channels,
// selection, message and log. It then starts a preview to show that the new engine really
// acquires.
TEST_F(DeviceConnections, OneDeviceFromTheSimulatorRunsInANewEngineAndIsAnnounced)
{
    const tqx500::SerialEndpoint endpoint = bench_.plug("TQX500-AB_2D12-", "SN-7");
    auto controller = bench_.controller();
    Messages messages(*controller);
    QSignalSpy channelsChanged(controller.get(), &Controller::channelsChanged);

    ASSERT_TRUE(controller->connectTqx500(QString()));

    EXPECT_TRUE(controller->hardwareMode());
    EXPECT_FALSE(controller->multipleDevices());
    ASSERT_EQ(controller->hardwareContexts().size(), 1U);
    // Refers into the controller's own list, so it is used here only while the connection stays as
    // it is. Tests that change the connection afterwards take a copy.
    const Controller::HardwareContext& context = controller->hardwareContexts().front();
    EXPECT_EQ(context.endpoint, endpoint);
    EXPECT_EQ(context.serialNumber, "SN-7");
    EXPECT_EQ(context.calibrationPointLimit, 11U);
    EXPECT_EQ(context.firmwareTag, "adc-reset-offset-v1/low-sinc1-chop-v1");
    // Plugging with just a serial yields firmware 0.17.19. The arguments go into one arg call,
    // which fills the placeholders in a single pass, so a percent sign inside a port name could
    // not be taken for a placeholder.
    const QString label =
        uiText("%1 · 固件 %2.%3.%4 · SN %5").arg(QString::fromStdString(endpoint.port), "0", "17", "19", "SN-7");
    EXPECT_EQ(context.displayLabel, label);
    EXPECT_EQ(controller->connectionLabel(), label);
    EXPECT_EQ(controller->primaryEndpoint(), endpoint);

    // The engine's channels are the device's, and one of them is selected.
    const auto& engineChannels = controller->channels();
    ASSERT_FALSE(engineChannels.empty());
    EXPECT_EQ(engineChannels.front().deviceId, context.deviceId);
    EXPECT_EQ(controller->selectedChannelId(), engineChannels.front().id);
    // A lower bound, because the test requires that listeners hear of the new channels, not that
    // they hear exactly once.
    EXPECT_GE(channelsChanged.count(), 1);
    EXPECT_EQ(messages.last(), connectedText(label, false));

    const auto attempts = linesOf(*controller, "device_selection_attempt");
    ASSERT_EQ(attempts.size(), 1U);
    EXPECT_EQ(attempts.front().value("ports").toArray(), QJsonArray{QString::fromStdString(endpoint.port)});
    const auto connected = linesOf(*controller, "device_connected");
    ASSERT_EQ(connected.size(), 1U);
    EXPECT_EQ(connected.front().value("device").toString(), label);
    EXPECT_TRUE(connected.front().contains("inputs"));
    EXPECT_TRUE(connected.front().contains("elapsedSeconds"));

    // Preview runs over the real line.
    ASSERT_TRUE(controller->startPreview());
    // Samples arrive some time after the start, so the condition is tried repeatedly and polls
    // each time. The empty check must come first, since front on an empty channel list is
    // undefined.
    EXPECT_TRUE(eventually([&] {
        controller->poll();
        return !controller->snapshot().channels.empty() && controller->snapshot().channels.front().sampleCount > 0;
    }));
    ASSERT_TRUE(stopPreviewToItsEnd(*controller));
    EXPECT_FALSE(controller->snapshot().running);
}

// The table sits on the thresholds: 0.17.8 raises the limit from 10 to 11, 0.17.9 brings the first
// tag part and 0.17.10 the second.
TEST_F(DeviceConnections, FirmwareGivesTheProcessingTagAndThePointLimit)
{
    struct Case {
        std::uint8_t major, minor, patch;
        const char* tag;
        std::uint32_t limit;
    };
    // The last row guards the order of comparison. In 1.0.99 the minor number 0 is below 17, yet
    // the version is newer than 0.17.10, so comparing minor numbers without regard to the major
    // one would give the wrong tag and limit.
    const Case cases[] = {
        {0, 17, 7, "", 10},
        {0, 17, 8, "", 11},
        {0, 17, 9, "adc-reset-offset-v1", 11},
        {0, 17, 10, "adc-reset-offset-v1/low-sinc1-chop-v1", 11},
        {0, 17, 19, "adc-reset-offset-v1/low-sinc1-chop-v1", 11},
        {1, 0, 99, "adc-reset-offset-v1/low-sinc1-chop-v1", 11},
    };
    for (const Case& c : cases) {
        DeviceBench bench;
        bench.plug("TQX500-F-", DeviceBench::firmware(c.major, c.minor, c.patch));
        auto controller = bench.controller();
        const QString version = QStringLiteral("%1.%2.%3").arg(c.major).arg(c.minor).arg(c.patch);
        ASSERT_TRUE(controller->connectTqx500(QString())) << version.toStdString();
        const Controller::HardwareContext& context = controller->hardwareContexts().front();
        EXPECT_EQ(context.firmwareTag, QString::fromLatin1(c.tag)) << version.toStdString();
        EXPECT_EQ(context.calibrationPointLimit, c.limit) << version.toStdString();
        // The selected channel's device gives the controller its copies.
        EXPECT_EQ(controller->calibrationPointLimit(), c.limit) << version.toStdString();
        EXPECT_EQ(controller->firmwareTag(), QString::fromLatin1(c.tag)) << version.toStdString();
    }
}

// The point limit and firmware tag are those of the device that owns the
// selected channel, however the selection got there.
TEST_F(DeviceConnections, TheFirmwareCopiesFollowTheSelectedChannelsDevice)
{
    // The two versions differ in both copied values: 0.17.9 gives the first tag part and limit 11,
    // 0.17.7 an empty tag and limit 10. A copy left over from the other device therefore fails the
    // comparison.
    bench_.plug("TQX500-A-", DeviceBench::firmware(0, 17, 9, "A"));
    bench_.plug("TQX500-B-", DeviceBench::firmware(0, 17, 7, "B"));
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    // Taken by value, so the lookups below compare against the state right after connecting. The
    // test does not change the device set after this.
    const std::vector<Controller::HardwareContext> contexts = controller->hardwareContexts();
    ASSERT_EQ(contexts.size(), 2U);
    // Finds the context that owns the selected channel and compares the controller's copies with
    // it. A failing ASSERT in here leaves the lambda but not the test; the text passed in tells
    // which selection step failed.
    const auto expectSelectedDevice = [&](const char* how) {
        const ChannelDescriptor* selected = controller->selectedChannel();
        ASSERT_NE(selected, nullptr) << how;
        const auto owner = std::find_if(contexts.begin(), contexts.end(), [&](const Controller::HardwareContext& c) {
            return c.deviceId == selected->deviceId;
        });
        ASSERT_NE(owner, contexts.end()) << how;
        EXPECT_EQ(controller->firmwareTag(), owner->firmwareTag) << how;
        EXPECT_EQ(controller->calibrationPointLimit(), owner->calibrationPointLimit) << how;
    };
    expectSelectedDevice("after connecting");

    const std::string firstDevice = controller->channels().front().deviceId;
    const auto other = std::find_if(controller->channels().begin(), controller->channels().end(),
                                    [&](const ChannelDescriptor& c) { return c.deviceId != firstDevice; });
    ASSERT_NE(other, controller->channels().end());
    // Copied before the channel list changes: adding and removing the low-pass channel may rebuild
    // the list and leave the iterator dangling.
    const std::string otherId = other->id;
    controller->selectChannel(otherId);
    expectSelectedDevice("selected on the other device");

    // A calculated channel belongs to no device; when it goes away the
    // selection falls back to the first channel, of the first device.
    ASSERT_TRUE(controller->setLowPass(otherId, LowPassSettings{2, 0.0}));
    // The filtered channel's id is the fixed prefix followed by the id of its source. Its source
    // is on the second device, so the fallback after removal has to move the copies to the first
    // device's values.
    controller->selectChannel("math/lowpass/" + otherId);
    ASSERT_EQ(controller->selectedChannelId(), "math/lowpass/" + otherId);
    ASSERT_TRUE(controller->setLowPass(otherId, std::nullopt));
    ASSERT_EQ(controller->selectedChannel()->deviceId, firstDevice);
    expectSelectedDevice("after the selected calculated channel was removed");
}

// Runs the refused calls one after another on the same controller, so each case also shows that
// the earlier refusals left it in simulator mode.
TEST_F(DeviceConnections, RefusalsChangeNothingAndSayWhy)
{
    const tqx500::SerialEndpoint first = bench_.plug("TQX500-A-", "A");
    auto controller = bench_.controller();
    const std::string port = first.port;
    struct Case {
        const char* name;
        std::function<bool(Controller&)> call;
        const char* text;
        bool attemptLogged;
    };
    const Case cases[] = {
        {"same port twice",
         [&](Controller& c) {
             return c.setTqx500Connections({port, port});
         },
         "设备连接列表包含重复端口", false},
        {"port not scanned", [&](Controller& c) { return c.setTqx500Connections({"/dev/nothing"}); },
         "所选设备已不在串口列表中，请刷新设备", false},
        {"endpoint moved",
         [&](Controller& c) {
             // Carries the USB serial of the plugged device but another port. A known identity is
             // thus not enough; the port has to match the scan as well.
             const tqx500::SerialEndpoint stale{"/dev/elsewhere", first.usbSerial};
             return c.connectTqx500Device(stale);
         },
         "设备连接已变化，请重新选择设备。", false},
        {"port unknown", [&](Controller& c) { return c.connectTqx500("/dev/nothing"); },
         "未发现 TQX500 虚拟串口，请检查 USB；当前连接适用于 CDC 固件", false},
        {"not connected", [&](Controller& c) { return c.disconnectTqx500("/dev/nothing"); }, "指定设备当前未连接",
         false},
    };
    for (const Case& c : cases) {
        Messages messages(*controller);
        // Counted afresh for each case, as the log keeps growing. Exactly one more event, an
        // operation_error, also means that these refusals come before a device_selection_attempt
        // is logged.
        const auto before = logEvents(*controller).size();
        EXPECT_FALSE(c.call(*controller)) << c.name;
        EXPECT_EQ(messages.last(), uiText(c.text)) << c.name;
        EXPECT_FALSE(controller->hardwareMode()) << c.name;
        const auto events = logEvents(*controller);
        ASSERT_EQ(events.size(), before + 1) << c.name;
        EXPECT_EQ(events.back(), "operation_error") << c.name;
    }

    // Nothing attached at all.
    DeviceBench empty;
    auto bare = empty.controller();
    Messages messages(*bare);
    // Automatic selection with nothing to select ends in the same text as naming an unknown port,
    // whereas the explicit list below reports its port as gone from the scan.
    EXPECT_FALSE(bare->connectTqx500(QString()));
    EXPECT_EQ(messages.last(), uiText("未发现 TQX500 虚拟串口，请检查 USB；当前连接适用于 CDC 固件"));
    EXPECT_FALSE(bare->setTqx500Connections({"ttyACM0"}));
    EXPECT_EQ(messages.last(), uiText("所选设备已不在串口列表中，请刷新设备"));
}

TEST_F(DeviceConnections, ChangesAreRefusedWhilePreviewRuns)
{
    bench_.plug("TQX500-A-", "A");
    auto controller = bench_.controller();
    Messages messages(*controller);
    ASSERT_TRUE(controller->startPreview());
    EXPECT_FALSE(controller->connectTqx500(QString()));
    EXPECT_EQ(messages.last(), uiText("请先停止采集并等待记录结束"));
    // No such port was plugged, yet the message is about the running preview: the preview check
    // comes before the ports are looked at.
    EXPECT_FALSE(controller->setTqx500Connections({"x"}));
    EXPECT_EQ(messages.last(), uiText("请先停止采集和记录再更改设备连接"));
    controller->stopPreview();
    EXPECT_FALSE(controller->hardwareMode());
    // The same call that was refused above now succeeds, so the refusal came from the preview and
    // left nothing behind that blocks a later connection.
    EXPECT_TRUE(controller->connectTqx500(QString()));
}

TEST_F(DeviceConnections, TwoDevicesThenOneKeepsTheOtherUntouched)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    const tqx500::SerialEndpoint b = bench_.plug("TQX500-B-", "B");
    auto controller = bench_.controller();
    Messages messages(*controller);

    ASSERT_TRUE(controller->connectTqx500(QString()));
    EXPECT_TRUE(controller->multipleDevices());
    ASSERT_EQ(controller->hardwareContexts().size(), 2U);
    // Opened in byte-wise port order.
    std::vector<std::string> sorted{a.port, b.port};
    // std::string compares byte by byte and not by number, so /dev/ttyACM10 would come before
    // /dev/ttyACM2. Contexts, joined label and channels follow this order when both devices are
    // opened together.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(connectedPorts(*controller), sorted);
    const QString both = controller->hardwareContexts()[0].displayLabel + QStringLiteral("；") +
                         controller->hardwareContexts()[1].displayLabel;
    EXPECT_EQ(controller->connectionLabel(), both);
    EXPECT_EQ(messages.last(), connectedText(both, true));

    const std::string leaving = sorted.front();
    // Contexts are in port order, so the first sorted port belongs to context 0 and context 1 is
    // the device that stays. It is copied because the disconnect changes the list it comes from.
    const Controller::HardwareContext staying = controller->hardwareContexts()[1];
    ASSERT_TRUE(controller->disconnectTqx500(QString::fromStdString(leaving)));
    ASSERT_EQ(controller->hardwareContexts().size(), 1U);
    EXPECT_EQ(controller->hardwareContexts().front().deviceId, staying.deviceId);
    EXPECT_EQ(controller->hardwareContexts().front().displayLabel, staying.displayLabel);
    EXPECT_FALSE(controller->multipleDevices());
    EXPECT_EQ(messages.last(), connectedText(staying.displayLabel, false));
    // No calculated channels are defined in this test, so the whole list must belong to the
    // remaining device; a channel left over from the removed one would show here.
    for (const ChannelDescriptor& channel : controller->channels())
        EXPECT_EQ(channel.deviceId, staying.deviceId);

    // The last device leaves: back to the simulator.
    ASSERT_TRUE(controller->disconnectTqx500(QString::fromStdString(staying.endpoint.port)));
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_TRUE(controller->connectionLabel().isEmpty());
    // Counted over both disconnects: together they write one line, not one for each device
    // removed.
    EXPECT_EQ(linesOf(*controller, "device_disconnected").size(), 1U);
}

// Compares the log before and after a second connect to the same port. The call succeeds and logs
// the attempt, but no device_connected line, no message and no channel signal follow.
TEST_F(DeviceConnections, ApplyingTheConnectedSetAgainChangesNothing)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    const auto before = logEvents(*controller);
    // The recorder and the spy start only after the first connect; otherwise its message and
    // channel signal would be counted as well.
    Messages messages(*controller);
    QSignalSpy channelsChanged(controller.get(), &Controller::channelsChanged);

    EXPECT_TRUE(controller->connectTqx500(QString::fromStdString(a.port)));
    auto after = logEvents(*controller);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back(), "device_selection_attempt");
    EXPECT_TRUE(messages.all().empty());
    EXPECT_EQ(channelsChanged.count(), 0);
}

// A device whose acquisition failed is not kept as it is: applying its port
// again opens it afresh, on the same port, and it acquires again.
TEST_F(DeviceConnections, ApplyingAFailedDeviceAgainOpensItAfresh)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    // Shared by the runs before and after the failure. It looks at all channels, so one channel
    // with a sample is enough.
    const auto sampling = [&] {
        const auto& channels = controller->snapshot().channels;
        return std::any_of(channels.begin(), channels.end(),
                           [](const ChannelSnapshot& channel) { return channel.sampleCount > 0; });
    };
    ASSERT_TRUE(controller->startPreview());
    ASSERT_TRUE(eventually(sampling));
    // The frame is injected once samples are flowing, so the failure hits a running acquisition.
    // It shows in three places: running turns false, the snapshot carries an error and the
    // device's context is marked failed.
    bench_.emulator(a)->injectUnknownFrame();
    ASSERT_TRUE(eventually([&] { return !controller->snapshot().running; }));
    ASSERT_FALSE(controller->snapshot().error.empty());
    ASSERT_TRUE(controller->hardwareContexts().front().failed);
    const std::size_t connections = linesOf(*controller, "device_connected").size();

    EXPECT_TRUE(controller->connectTqx500(QString::fromStdString(a.port)));
    // One more device_connected line than before separates a real reopening from the case where
    // the connected set is left alone, which logs the attempt and no connection.
    EXPECT_EQ(linesOf(*controller, "device_connected").size(), connections + 1);
    ASSERT_EQ(connectedPorts(*controller), std::vector<std::string>{a.port});
    EXPECT_FALSE(controller->hardwareContexts().front().failed);
    ASSERT_TRUE(controller->startPreview());
    ASSERT_TRUE(eventually(sampling));
    ASSERT_TRUE(stopPreviewToItsEnd(*controller));
    EXPECT_TRUE(controller->snapshot().error.empty());
}

TEST_F(DeviceConnections, AddingADeviceKeepsTheOthersAndTheSelection)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(a.port)));
    const std::string selected = controller->selectedChannelId();
    // Plugged after the first connection, so the next connect has to find a port that an earlier
    // scan could not have listed.
    const tqx500::SerialEndpoint b = bench_.plug("TQX500-B-", "B");

    ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(b.port)));
    EXPECT_EQ(controller->hardwareContexts().size(), 2U);
    EXPECT_EQ(controller->hardwareContexts().front().endpoint, a);
    EXPECT_EQ(controller->selectedChannelId(), selected);
}

// The stored pre-heat choice reaches a device added next to one that cannot
// pre-heat, whose group therefore reports pre-heat as off.
TEST_F(DeviceConnections, AnAddedDeviceFollowsTheStoredPreheatChoice)
{
    struct Case {
        bool stored;
        std::uint8_t firstPatch; // 0.17.10 has no pre-heat, 0.17.19 has
        bool preheated;
    };
    const Case cases[] = {
        {true, 10, true},
        {true, 19, true},
        {false, 19, false},
        {false, 10, false},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.stored) + " 0.17." + std::to_string(c.firstPatch);
        // Settings outlast the controller and the bench, so the value is written on each pass and
        // does not carry over from the previous row.
        QSettings().setValue("excitationPreheat/enabled", c.stored);
        DeviceBench bench;
        const tqx500::SerialEndpoint first = bench.plug("TQX500-A-", DeviceBench::firmware(0, 17, c.firstPatch, "A"));
        auto controller = bench.controller();
        ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(first.port))) << name;
        const tqx500::SerialEndpoint second = bench.plug("TQX500-B-", DeviceBench::firmware(0, 17, 19, "B"));

        ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(second.port))) << name;
        ASSERT_EQ(controller->hardwareContexts().size(), 2U) << name;
        // Holds for the mixed pair of 0.17.10 and 0.17.19 too: one capable device is enough for
        // the group to offer the switch.
        EXPECT_TRUE(controller->supportsExcitationPreheat()) << name;
        EXPECT_EQ(controller->excitationPreheatEnabled(), c.preheated) << name;
    }
}

TEST_F(DeviceConnections, PreheatSwitchOnADeviceIsStoredForTheNextConnection)
{
    DeviceBench bench;
    const tqx500::SerialEndpoint device = bench.plug("TQX500-A-", DeviceBench::firmware(0, 17, 19, "A"));
    auto controller = bench.controller();
    ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(device.port)));
    ASSERT_TRUE(controller->supportsExcitationPreheat());
    Messages messages(*controller);

    struct Step {
        bool on;
        const char* text;
    };
    const Step steps[] = {{true, "已开启激励预热；停采与标定期间将保持激励不断电。"}, {false, "已关闭激励预热。"}};
    for (const Step& step : steps) {
        EXPECT_TRUE(controller->setExcitationPreheat(step.on)) << step.on;
        // The switch reads as asked at once; the devices answer beside the window.
        EXPECT_EQ(controller->excitationPreheatEnabled(), step.on);
        // Waiting for the switch to finish comes before the stored value and the message are
        // checked, as these belong to the completed switch and not to the request.
        ASSERT_TRUE(eventually([&] { return !controller->excitationPreheatSwitching(); }));
        EXPECT_EQ(controller->excitationPreheatEnabled(), step.on);
        EXPECT_EQ(QSettings().value("excitationPreheat/enabled").toBool(), step.on);
        EXPECT_EQ(messages.last(), uiText(step.text));
    }

    // The loop ends with the choice off, so it is turned on once more. Falling back to the loop's
    // last value would make the check after reconnecting fail.
    ASSERT_TRUE(controller->setExcitationPreheat(true));
    ASSERT_TRUE(eventually([&] { return !controller->excitationPreheatSwitching(); }));
    ASSERT_TRUE(controller->setScenario(false));
    ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(device.port)));
    EXPECT_TRUE(controller->excitationPreheatEnabled());
}

// A device without a serial number beside a twin is refused by name and the
// other joins; two devices with the same serial refuse the change whole.
TEST_F(DeviceConnections, EqualUsbIdentitiesNeedDistinctDeviceSerials)
{
    struct Case {
        const char* first;
        const char* second;
        const char* refusal; // null: both connect
        bool secondJoins;    // the refusal is the first device's alone
    };
    // A device without a serial of its own fails alone, named by its port;
    // its twin that has one joins. Two equal serials fail the set.
    const Case cases[] = {
        {"", "B", "USB身份重复的采集器须先设置不同的设备序列号", true},
        {"A", "A", "采集器通道身份重复，请核对设备序列号", false},
        {"A", "B", nullptr, false},
    };
    for (const Case& c : cases) {
        // Adds both serials to any failure in this pass, since the checks below do not all name
        // their case.
        SCOPED_TRACE(std::string(c.first) + "/" + c.second);
        DeviceBench bench;
        const tqx500::SerialEndpoint first = bench.plug("TQX500-SAME-", c.first);
        const tqx500::SerialEndpoint second = bench.plug("TQX500-SAME-", c.second);
        auto controller = bench.controller();
        Messages messages(*controller);
        const bool connected = controller->connectTqx500(QString());
        // The return value is false although the second device has joined. Callers cannot read
        // false as nothing connected; the contexts tell what is.
        if (c.refusal && c.secondJoins) {
            EXPECT_FALSE(connected);
            const QString named = uiText("TQX500（%1）：%2").arg(QString::fromStdString(first.port), uiText(c.refusal));
            const auto texts = messages.all();
            // Searches all messages rather than the last one, because the outcome for the device
            // that did join may be reported after the refusal.
            EXPECT_NE(std::find(texts.begin(), texts.end(), named), texts.end());
            ASSERT_EQ(controller->hardwareContexts().size(), 1U);
            EXPECT_EQ(controller->hardwareContexts().front().endpoint, second);
        } else if (c.refusal) {
            EXPECT_FALSE(connected) << c.refusal;
            EXPECT_EQ(messages.last(), uiText(c.refusal));
            EXPECT_FALSE(controller->hardwareMode());
            // The set is refused as a whole, so not even the first of the two equal devices may be
            // logged as connected.
            EXPECT_TRUE(linesOf(*controller, "device_connected").empty());
        } else {
            EXPECT_TRUE(connected);
            EXPECT_EQ(controller->hardwareContexts().size(), 2U);
            const auto ids = channelIds(controller->channels());
            // A set drops duplicates, so equal sizes mean that no channel id occurs twice, even
            // though both devices share a USB identity.
            EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
        }
    }
}

// The bench makes the opening itself fail with port busy. The message wraps that reason with the
// device's port, and the channel ids must equal those read before the attempt.
TEST_F(DeviceConnections, AFailingOpenLeavesTheSimulatorInPlace)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    bench_.refuseOpening(a.port);
    auto controller = bench_.controller();
    Messages messages(*controller);
    const auto channelsBefore = channelIds(controller->channels());
    EXPECT_FALSE(controller->connectTqx500(QString()));
    EXPECT_EQ(messages.last(), uiText("TQX500（%1）：%2").arg(QString::fromStdString(a.port), QStringLiteral("port busy")));
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_EQ(channelIds(controller->channels()), channelsBefore);
}

// A click on Connect opens the device and waits for its answers on a thread
// of its own: the event loop turns meanwhile (here, the queued call is what
// lets the device answer), and what the change shows stays as it was.
TEST_F(DeviceConnections, ConnectingLeavesTheEventLoopTurningWhileTheDeviceAnswers)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    bench_.holdOpenings(a.port);
    auto controller = bench_.controller();
    Messages messages(*controller);
    QSignalSpy finished(controller.get(), &Controller::connectionChangeFinished);
    bool turned = false;
    // A zero timer fires only when the event loop runs. The opening is held until this call
    // releases it, so a connect that blocked the loop could not finish.
    QTimer::singleShot(0, [&] {
        turned = true;
        bench_.releaseOpenings();
    });

    // True means only that the change has started. The result comes as the first argument of
    // connectionChangeFinished, read below.
    ASSERT_TRUE(controller->beginConnectTqx500(QString()));
    ASSERT_TRUE(eventually([&] { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(turned);
    EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{a.port});
    EXPECT_EQ(messages.last(), connectedText(controller->connectionLabel(), false));
    // One opening in total: the device is not probed on one connection and then opened again for
    // use.
    EXPECT_EQ(bench_.openings(a.port).size(), 1U);
}

// Every step after the devices are in the engine may fail on its own; the
// failure is reported, the controller still agrees with the engine, and the
// next change works.
TEST_F(DeviceConnections, AStepFailingAfterTheInstallLeavesAConsistentController)
{
    const DeviceChangeStep steps[] = {DeviceChangeStep::channelReload, DeviceChangeStep::channelRestore,
                                      DeviceChangeStep::processingRestore, DeviceChangeStep::finalReload,
                                      DeviceChangeStep::snapshot};
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    const tqx500::SerialEndpoint b = bench_.plug("TQX500-B-", "B");
    for (const DeviceChangeStep failing : steps) {
        for (const bool fromSimulator : {true, false}) {
            const std::string name = std::to_string(static_cast<int>(failing)) + (fromSimulator ? " sim" : " dev");
            // A new controller for each pass on the same bench. The previous one is destroyed at
            // the end of its pass, so its devices are let go before the ports are opened again.
            auto controller = bench_.controller();
            if (!fromSimulator) {
                ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(a.port))) << name;
            }
            // The probe is called with the step in hand and throws at the chosen one. The text of
            // the exception is what the message and the logged reason must carry.
            controller->setDeviceChangeProbe([failing](DeviceChangeStep step) {
                if (step == failing)
                    throw std::runtime_error("step failed");
            });
            Messages messages(*controller);

            EXPECT_FALSE(controller->connectTqx500(QString::fromStdString(b.port))) << name;
            EXPECT_EQ(messages.last(), QStringLiteral("step failed")) << name;
            EXPECT_EQ(linesOf(*controller, "operation_error").back().value("reason").toString(),
                      QStringLiteral("step failed"))
                << name;

            // The new device counts even though the call returned false, because the failure comes
            // after the install: one device from the simulator, two when the first was already
            // connected.
            const std::size_t devices = fromSimulator ? 1 : 2;
            ASSERT_EQ(controller->hardwareContexts().size(), devices) << name;
            std::set<std::string> deviceIds;
            for (const Controller::HardwareContext& context : controller->hardwareContexts())
                deviceIds.insert(context.deviceId);
            std::set<std::string> channelDevices;
            for (const ChannelDescriptor& channel : controller->channels())
                if (!channel.calculated)
                    channelDevices.insert(channel.deviceId);
            EXPECT_EQ(channelDevices, deviceIds) << name;
            ASSERT_NE(controller->selectedChannel(), nullptr) << name;
            EXPECT_EQ(controller->connectedTqx500Devices().size(), devices) << name;

            // An empty probe ends the forced failure; otherwise the disconnect and connect below
            // could throw at the same step.
            controller->setDeviceChangeProbe({});
            ASSERT_TRUE(controller->disconnectTqx500(QString::fromStdString(b.port))) << name;
            if (fromSimulator) {
                EXPECT_FALSE(controller->hardwareMode()) << name;
            } else {
                EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{a.port}) << name;
            }
            ASSERT_TRUE(controller->connectTqx500(QString())) << name;
            EXPECT_EQ(controller->hardwareContexts().size(), 2U) << name;
        }
    }
}

// Older versions keyed the stored processing of a channel set by the ids in
// the engine's order; a device added next to a connected one must still find
// settings stored that way.
TEST_F(DeviceConnections, AnAddedDeviceRestoresProcessingStoredUnderTheOlderKey)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    const tqx500::SerialEndpoint b = bench_.plug("TQX500-B-", "B");
    auto controller = bench_.controller();
    // The order of these two connects matters: it gives an engine order that differs from the
    // sorted one. If both orders gave the same key, the test would pass without the older key
    // being read, which the check on olderKey below rules out.
    ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(b.port)));
    ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(a.port)));
    QByteArray engineOrder;
    std::string input;
    for (const ChannelDescriptor& channel : controller->channels()) {
        if (channel.calculated)
            continue;
        // The hash covers these exact bytes: each id ends in a newline, the last one included, so
        // ids x and y give x, newline, y, newline. A missing final newline would give a different
        // key and the stored definition would not be found.
        engineOrder += QByteArray::fromStdString(channel.id) + '\n';
        if (input.empty())
            input = channel.id;
    }
    const QString olderKey =
        "mathChannels/" +
        QString::fromLatin1(QCryptographicHash::hash(engineOrder, QCryptographicHash::Sha256).toHex());
    ASSERT_NE(olderKey, controller->mathSettingsKey()); // the engine does not list the ids sorted
    // The device leaves before the definition is stored, so that adding it again is what brings
    // back this channel set and triggers the restore.
    ASSERT_TRUE(controller->disconnectTqx500(QString::fromStdString(a.port)));
    {
        QSettings settings;
        // The definition takes the first measured channel as its input, an id that really exists
        // once both devices are connected.
        settings.setValue(olderKey, QByteArray::fromStdString(R"([{"id":"math/twice","name":"twice","inputX":")" +
                                                              input + R"(","expression":"x*2","enabled":true}])"));
    }

    ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(a.port)));
    ASSERT_EQ(controller->mathDefinitions().size(), 1U);
    EXPECT_EQ(controller->mathDefinitions().front().id, "math/twice");
    // The restored definition must also have produced its channel; a definition that was only read
    // back would not be enough.
    EXPECT_NE(channelById(controller->channels(), "math/twice"), nullptr);
}

} // namespace
} // namespace mirast::desktop::testing
