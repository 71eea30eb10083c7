/*
 * Checks the wording of the device selector, the status card and the inspector on hand-built
 * values, with no window and no device. Connection records and channel descriptors go in; list
 * rows, status pages, state lines, card texts and inspector values come out. A page joins a device
 * to its channel through the device id, and the state line is then worked out from that page and
 * an engine snapshot. Several tests are tables in which the order of the rules matters, so a case
 * often meets more than one condition and shows which one wins.
 */
#include "desktop/mainwindow/device_scenario_model.h"
#include "desktop/mainwindow/device_status_card.h"
#include "desktop/mainwindow/inspector_text.h"

#include "desktop/foundation/i18n.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

// Only the language is set up, because the expected texts are Chinese literals.
class DeviceStatusText : public ::testing::Test {
protected:
    void SetUp() override { installLanguage(*qApp, QStringLiteral("zh_CN")); }
};

// The id ties a connection to the channels whose deviceId is the same. It stays empty by default,
// as for a device that is not connected and has no channels.
Tqx500ConnectionInfo device(const char* port, const char* usbSerial, const char* label, bool connected,
                            const char* id = "")
{
    Tqx500ConnectionInfo info;
    info.endpoint = {port, usbSerial};
    info.label = label;
    info.connected = connected;
    info.id = id;
    return info;
}

// The id doubles as the name and the device id as the device name, which is enough for tests that
// look at grouping and state.
ChannelDescriptor channel(const char* id, const char* deviceId, bool simulated, bool calculated = false)
{
    ChannelDescriptor c;
    c.id = id;
    c.name = id;
    c.deviceId = deviceId;
    c.deviceName = deviceId;
    c.simulated = simulated;
    c.calculated = calculated;
    return c;
}

TEST_F(DeviceStatusText, ScenarioRowsCarryPortSerialAndConnectionOfEachDevice)
{
    DeviceScenarioModel model;
    model.setRows(DeviceScenarioModel::rowsFor(
        {device("ttyACM0", "TQX500-SN-1", "SN-1", true), device("ttyACM1", "", "", false)}));
    ASSERT_EQ(model.rowCount(), 5);
    // The list is flat: a row has no children, so asking for the row count below one gives zero.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("TQX500 单通道（模拟）"));
    EXPECT_EQ(model.index(0, 0).data(Qt::EditRole).toString(), QStringLiteral("TQX500 单通道（模拟）"));
    // Qt's combo box recognises a separator by this text in the accessible description role. The
    // row also has no flags, so it cannot be chosen.
    EXPECT_EQ(model.index(1, 0).data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("separator"));
    EXPECT_FALSE(model.index(1, 0).data().isValid());
    EXPECT_EQ(model.flags(model.index(1, 0)), Qt::NoItemFlags);
    EXPECT_EQ(model.flags(model.index(2, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(model.index(2, 0).data().toString(), QStringLiteral("全部真实设备"));
    // The missing port tells the row for all devices apart from the row of one device.
    EXPECT_FALSE(model.index(2, 0).data(DeviceScenarioModel::portRole).isValid());

    const QModelIndex first = model.index(3, 0);
    EXPECT_EQ(first.data().toString(), QStringLiteral("TQX500 · SN SN-1"));
    EXPECT_EQ(first.data(DeviceScenarioModel::portRole).toString(), QStringLiteral("ttyACM0"));
    EXPECT_EQ(first.data(DeviceScenarioModel::usbSerialRole).toString(), QStringLiteral("TQX500-SN-1"));
    EXPECT_TRUE(first.data(DeviceScenarioModel::connectedRole).toBool());
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), QStringLiteral("ttyACM0"));
    // Without a label the port name stands in, marked as not yet identified.
    EXPECT_EQ(model.index(4, 0).data().toString(), QStringLiteral("TQX500 · ttyACM1（待识别）"));
    EXPECT_FALSE(model.index(4, 0).data(DeviceScenarioModel::connectedRole).toBool());
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
}

TEST_F(DeviceStatusText, PagesListSimulatedDevicesOnceThenEveryAttachedDevice)
{
    // The channels s1 and s2 share sim-a and so make one page, the calculated channel m makes
    // none, and s3 makes the second. The real channel d1 gets no page of its own; it is attached
    // to its device below.
    const std::vector<ChannelDescriptor> visible{channel("s1", "sim-a", true), channel("s2", "sim-a", true),
                                                 channel("m", "math", true, true), channel("s3", "sim-b", true),
                                                 channel("d1", "dev-1", false)};
    const auto pages = deviceStatusPages(
        visible, {device("ttyACM0", "U0", "SN-0", true, "dev-1"), device("ttyACM1", "U1", "", false)});
    ASSERT_EQ(pages.size(), 4U);
    EXPECT_EQ(pages[0].key, QStringLiteral("sim:sim-a"));
    EXPECT_EQ(pages[0].channel->id, "s1");
    EXPECT_EQ(pages[1].key, QStringLiteral("sim:sim-b"));
    // The key holds both port and USB serial, so another device on the same port gets a different
    // key.
    EXPECT_EQ(pages[2].key, QStringLiteral("tqx:ttyACM0\nU0"));
    EXPECT_EQ(pages[2].title, QStringLiteral("TQX500 · SN SN-0"));
    // The channel was found by the id dev-1, which the connection and the channel have in common.
    EXPECT_EQ(pages[2].channel->id, "d1");
    EXPECT_FALSE(pages[3].channel.has_value()) << "a device that is not connected has no channel";
    EXPECT_TRUE(pages[3].device.has_value());
}

TEST_F(DeviceStatusText, StateLineFollowsTheFirstRuleThatApplies)
{
    const ChannelDescriptor ch = channel("c", "dev", false);
    DeviceStatusPage connectedPage{"tqx:a", "A", ch, device("a", "", "", true, "dev")};
    // Copied from the connected page with only the presence changed, so it stands for a device
    // that counts as connected but has dropped out.
    DeviceStatusPage absentPage = connectedPage;
    absentPage.device->present = false;
    DeviceStatusPage unconnectedPage{"tqx:b", "B", std::nullopt, device("b", "", "", false)};
    auto snapshot = [](bool running, std::uint64_t samples, std::uint32_t flags, const char* status = "",
                       const char* error = "") {
        EngineSnapshot s;
        s.running = running;
        s.error = error;
        // The largest 64-bit value is a marker here: it leaves the snapshot without an entry for
        // the channel, which differs from an entry with zero samples.
        if (samples != ~0ULL) {
            ChannelSnapshot entry;
            entry.id = "c";
            entry.sampleCount = samples;
            entry.flags = flags;
            entry.status = status;
            s.channels.push_back(entry);
        }
        return s;
    };
    // Names the device that an error belongs to. Without a name the error counts for the page
    // shown.
    auto ofDevice = [](EngineSnapshot s, const char* device) {
        s.errorDevice = device;
        return s;
    };
    struct Case {
        const char* name;
        QString power;
        // A null page stands for the simulator, whose stopped text lacks the word for connected.
        const DeviceStatusPage* page;
        EngineSnapshot snapshot;
        const char* subtitle;
        const char* colour;
    };
    // Each snapshot tends to meet later rules too. The sleeping case is also running with samples,
    // and the fault case has none yet still reads as a fault. For the flags, 1 | 8 gives the
    // general alarm, 8 alone gives out of range, and 2 changes nothing.
    const Case cases[] = {
        {"asleep", uiText("系统休眠"), &connectedPage, snapshot(true, 5, 0), "系统休眠", "#b6c7df"},
        {"not connected", {}, &unconnectedPage, snapshot(true, 5, 0), "设备未连接", "#b6c7df"},
        {"connected, missing", {}, &absentPage, snapshot(true, 5, 0), "设备连接中断", "#ff9b9b"},
        {"engine error", {}, &connectedPage, snapshot(true, 5, 0, "", "boom"), "采集异常", "#ff9b9b"},
        {"this device's error", {}, &connectedPage, ofDevice(snapshot(false, 5, 0, "", "boom"), "dev"), "采集异常",
         "#ff9b9b"},
        {"another device's error", {}, &connectedPage, ofDevice(snapshot(false, 5, 0, "", "boom"), "other"),
         "已连接 · 采集停止", "#b6c7df"},
        {"no entry", {}, &connectedPage, snapshot(true, ~0ULL, 0), "等待采样数据", "#ffd184"},
        {"channel fault", {}, &connectedPage, snapshot(true, 0, 0, "fault"), "通道异常", "#ff9b9b"},
        {"no samples", {}, &connectedPage, snapshot(true, 0, 0), "等待采样数据", "#ffd184"},
        {"invalid condition", {}, &connectedPage, snapshot(true, 5, 1 | 8), "采集中 · 测量条件报警", "#ffd184"},
        {"out of range", {}, &connectedPage, snapshot(true, 5, 8), "⚠ 超量程", "#ffd184"},
        {"running", {}, &connectedPage, snapshot(true, 5, 2), "采集中", "#64dab3"},
        {"stopped device", {}, &connectedPage, snapshot(false, 5, 0), "已连接 · 采集停止", "#b6c7df"},
        {"stopped simulator", {}, nullptr, snapshot(false, 5, 0), "采集停止", "#b6c7df"},
    };
    for (const Case& c : cases) {
        DeviceStatusCard card;
        describeDeviceState({c.power, c.page, &ch, &c.snapshot}, card);
        EXPECT_EQ(card.subtitle, QString::fromUtf8(c.subtitle)) << c.name;
        EXPECT_EQ(card.colour, QString::fromLatin1(c.colour)) << c.name;
    }
}

TEST_F(DeviceStatusText, CardEscapesItsTextsAndSkipsEmptyLines)
{
    // The empty detail and calibration problem must leave no blank line between the state and the
    // recording line.
    DeviceStatusCard card{"<b>A&B</b>", "采集中", "#64dab3", {}, "记录中"};
    EXPECT_EQ(deviceStatusCardHtml(card),
              QStringLiteral("&lt;b&gt;A&amp;B&lt;/b&gt;<br><span style=\"color:#64dab3\">●</span> 采集中<br>记录中"));
    // The plain form goes where no markup is read, so the title keeps its characters as they are.
    EXPECT_EQ(deviceStatusCardPlain(card), QStringLiteral("<b>A&B</b>\n采集中\n记录中"));
    card.detail = QStringLiteral("4800 SPS");
    card.calibrationProblem = QStringLiteral("<CRC>");
    EXPECT_EQ(deviceStatusCardHtml(card),
              QStringLiteral("&lt;b&gt;A&amp;B&lt;/b&gt;<br><span style=\"color:#64dab3\">●</span> 采集中<br>4800 SPS"
                             "<br>⚠ 设备内的标定数据不可用（&lt;CRC&gt;）<br>记录中"));

    ChannelDescriptor ch = channel("c", "dev", false);
    // 38400 / 7 is 5485.71428..., shown with four decimals as 5485.7143.
    ch.rate = {38400, 7};
    EXPECT_TRUE(channelRateAndInput(ch).startsWith(QStringLiteral("5485.7143 SPS · ")));
    ch.rate = {0, 1};
    EXPECT_TRUE(channelRateAndInput(ch).startsWith(QStringLiteral("— SPS · "))) << "an invalid rate never throws";

    // State 9 is not a known one and gives an empty text, which the card then leaves out.
    const std::pair<int, const char*> states[] = {
        {0, "未记录"}, {1, "记录中"}, {2, "正在结束记录"}, {3, "记录已保存"}, {4, "记录失败 · 文件不完整"}, {9, ""}};
    for (const auto& [state, text] : states) {
        RecordingStatus status;
        status.state = state;
        // One written block makes state 3 read as saved and state 4 as incomplete; with none, both
        // can read differently.
        status.blocksWritten = 1;
        EXPECT_EQ(recordingStateText(status), QString::fromUtf8(text)) << state;
    }
    RecordingStatus empty;
    empty.state = 3;
    EXPECT_EQ(recordingStateText(empty), QString::fromUtf8("记录中没有任何样本")) << "a file without a sample is not saved";
}

// A failed recording tells what its file holds as the failure notice does:
// nothing readable only once the writer has let go of a file without a page.
TEST_F(DeviceStatusText, AFailedRecordingSaysWhenNothingReadableWasKept)
{
    // The first case meets all the conditions: a path, no blocks and a closed file. The other
    // three each change one of them, and each falls back to the incomplete wording.
    const struct {
        const char* path;
        std::uint64_t blocks;
        bool closed;
        const char* text;
    } cases[] = {
        {"/data/run.mra", 0, true, "记录失败 · 没有可读取的数据"},
        {"/data/run.mra", 3, true, "记录失败 · 文件不完整"},
        {"/data/run.mra", 0, false, "记录失败 · 文件不完整"},
        {"", 0, true, "记录失败 · 文件不完整"},
    };
    for (const auto& c : cases) {
        RecordingStatus status;
        status.state = 4;
        status.path = c.path;
        status.blocksWritten = c.blocks;
        status.closed = c.closed;
        EXPECT_EQ(recordingStateText(status), QString::fromUtf8(c.text)) << c.path << ' ' << c.blocks << ' ' << c.closed;
    }
}

TEST_F(DeviceStatusText, InspectorSensorTextDropsPlaceholderNamesAndKeepsTheSerial)
{
    struct Case {
        const char* name;
        const char* serial;
        bool calculated;
        bool deviceCalculated;
        const char* text;
    };
    // The placeholder names and the serial "unknown" count as not set. A value calculated in the
    // device shows its name without the serial, and a calculated channel shows the bare serial
    // without the SN prefix.
    const Case cases[] = {
        {"未设置传感器参数", "12345", false, false, "SN 12345"},
        {"未设置传感器参数", "", false, false, "未设置"},
        {"手动配置传感器", "unknown", false, false, "未设置"},
        {"LC-1", "77", false, false, "LC-1\nSN 77"},
        {"LC-1", "77", false, true, "LC-1"},
        {"", "88", true, false, "88"},
    };
    for (const Case& c : cases) {
        ChannelDescriptor ch = channel("c", "dev", false, c.calculated);
        ch.deviceCalculated = c.deviceCalculated;
        ch.sensor.name = c.name;
        ch.sensor.serial = c.serial;
        EXPECT_EQ(inspectorSensorText(ch), QString::fromUtf8(c.text)) << c.name << " " << c.serial;
    }
}

TEST_F(DeviceStatusText, InspectorValuesPreferTheScaleRangeAndSurviveAnUnusableFilter)
{
    ChannelDescriptor ch = channel("c", "dev", false);
    ch.rate = {100, 1};
    ch.sensor.unit = "kN";
    ch.scale.outputRange = 50.0;
    ch.scale.valid = true;
    ch.sensor.bridgeSettings = BridgeSensorSettings{1, 2.0, 20.0, true};
    ch.bridgeExcitationVolts = 5.0;
    // Both ranges are present, 50 from the scale and 20 from the bridge settings, and the scale's
    // range is shown. The 10 Hz filter fits a rate of 100 SPS.
    InspectorValues values = inspectorValues(ch, false, LowPassSettings{1, 10.0});
    EXPECT_EQ(values[2], QStringLiteral("100 SPS"));
    EXPECT_EQ(values[3], QStringLiteral("50 kN"));
    EXPECT_EQ(values[4], QStringLiteral("10 Hz"));
    EXPECT_EQ(values[5], QStringLiteral("已换算 · 真实设备"));
    EXPECT_TRUE(values[1].endsWith(QStringLiteral(" · 激励 5 V"))) << values[1].toStdString();

    // With the scale's range gone, the 20 from the bridge settings is what remains to show.
    ch.scale.outputRange.reset();
    ch.scale.valid = false;
    values = inspectorValues(ch, false, LowPassSettings{1, 400.0});
    EXPECT_EQ(values[3], QStringLiteral("20 kN"));
    EXPECT_EQ(values[4], QStringLiteral("—")) << "a cutoff above the rate's limit";
    EXPECT_EQ(values[5], QStringLiteral("未标定 · ADC 原始码"));
    // A stored calibration set aside is named on the calibration row, never on the replay page.
    ch.input = InputKind::bridge;
    EXPECT_EQ(inspectorValues(ch, false, std::nullopt, QStringLiteral("设备写入标定失败"))[5],
              QStringLiteral("未标定 · ADC 原始码\n设备内的标定数据不可用（设备写入标定失败）"));
    EXPECT_EQ(inspectorValues(ch, true, std::nullopt, QStringLiteral("设备写入标定失败"))[5],
              QStringLiteral("未标定 · ADC 原始码"));
    EXPECT_EQ(inspectorValues(ch, false, std::nullopt)[4], QStringLiteral("关闭"));
    // On the replay page the filter passed in is not shown, as the recording brings its own
    // settings.
    EXPECT_EQ(inspectorValues(ch, true, LowPassSettings{1, 10.0})[4], QStringLiteral("使用记录配置快照"));

    ch.sensor.bridgeSettings.reset();
    // A nameplate filled with zeros gives no usable range, so the row reads as not set and not as
    // 0 kN.
    ch.sensor.voltageNameplate = VoltageNameplateSettings{10.0, 0.0, 0, 0.0};
    EXPECT_EQ(inspectorValues(ch, false, std::nullopt)[3], QStringLiteral("未设置"));
    // A simulated channel says so in place of any calibration state.
    ch.simulated = true;
    EXPECT_EQ(inspectorValues(ch, false, std::nullopt)[5], QStringLiteral("模拟数据专用"));
}

} // namespace
} // namespace mirast::desktop
