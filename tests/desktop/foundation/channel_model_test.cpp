/*
 * Checks the table model behind the channel list by reading it the way a view does, through
 * indexes and roles. Descriptors enter through setChannels, readings through setSnapshot and
 * export candidates through resetExportChannels; the tests then compare cell texts, tooltips,
 * alignments, fonts and check states, or count the signals the calls send. The second argument of
 * setChannels turns export checkboxes on, the third turns unit hints on; setSnapshot's second
 * argument marks replay, and its optional third says whether a view shows the model. A snapshot
 * finds its rows by channel id, so channels are set before the readings that belong to them.
 * Expected texts are Chinese, so the tests depend on the interface language being zh_CN.
 */
#include "desktop/foundation/channel_model.h"

#include "desktop/foundation/i18n.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBrush>
#include <QFont>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace mirast::desktop {
namespace {

// Builds a descriptor with a valid scale, so the unit column shows the sensor unit N and not raw
// counts. The simulated flag also switches device id and name, because tooltips and status texts
// differ between real and simulated devices. A test overrides just the fields it is about.
ChannelDescriptor channelNamed(std::string id, bool simulated = false)
{
    ChannelDescriptor channel;
    channel.id = id;
    channel.name = "力 1";
    channel.deviceId = simulated ? "sim-bridge" : "tqx500/0042";
    channel.deviceName = simulated ? "TQX500（模拟）" : "TQX500 · ttyACM0 · SN 0042";
    channel.simulated = simulated;
    channel.sensor.unit = "N";
    channel.scale.valid = true;
    return channel;
}

// The sample count is nonzero so that the value counts as a reading; with a default count the
// model shows a dash. In the tests below flag 1 shows as a measurement alarm and flag 8 as over
// range, unless the entry brings a status text on a calculated or voltage channel, which then
// takes over.
ChannelSnapshot entryFor(const std::string& id, double value, std::uint32_t flags = 0, std::string status = {})
{
    ChannelSnapshot entry;
    entry.id = id;
    entry.sampleCount = 10;
    entry.value = value;
    entry.flags = flags;
    entry.status = std::move(status);
    return entry;
}

// Samples counted, but the display history was cleared since: nothing to read.
ChannelSnapshot clearedEntryFor(const std::string& id)
{
    // The sample count stays well above zero, so noReadings alone must turn the value cell into a
    // dash. Without it the cell would show 0.000 as if it had been measured.
    ChannelSnapshot entry = entryFor(id, 0.0);
    entry.sampleCount = 1020;
    entry.noReadings = true;
    return entry;
}

// Gives each test a fresh model watched by Qt's model tester, which aborts the run as soon as the
// model breaks a rule of the item model interface, for example by wrong row signals. The tester
// keeps a pointer to the model, so the model is declared first and destroyed last.
class ChannelTable : public ::testing::Test {
protected:
    ChannelModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

    // Asks the model directly, without a view. An invalid QVariant means the model has nothing for
    // that role, which the tests tell apart from an empty text; text() loses that difference, so
    // absence is checked through cell().
    QVariant cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return model.data(model.index(row, column), role);
    }
    QString text(int row, int column, int role = Qt::DisplayRole) const { return cell(row, column, role).toString(); }
};

TEST_F(ChannelTable, EmptyModelHasTwelveTitledColumnsAndReportsNoCellChanges)
{
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 12);
    const char* const titles[] = {"通道", "设备",   "测量类型", "输入量程", "激励电压", "物理量",
                                  "单位", "采样率", "低通滤波", "当前值",   "状态",     "设置"};
    for (int section = 0; section < 12; ++section) {
        EXPECT_EQ(model.headerData(section, Qt::Horizontal).toString(), QString::fromUtf8(titles[section]));
        const int alignment = model.headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
        // Centred are unit (6), sample rate (7) and current value (9); the remaining titles are
        // left-aligned. A column inserted before these shifts the numbers here and in the tests
        // below.
        const bool centred = section == 6 || section == 7 || section == 9;
        EXPECT_EQ(alignment, centred ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter)) << section;
    }
    EXPECT_FALSE(model.headerData(12, Qt::Horizontal).isValid());
    // Row headers count from one, so section 4 reads 5, and they answer even though the table has
    // no rows.
    EXPECT_EQ(model.headerData(4, Qt::Vertical).toInt(), 5);
    EXPECT_FALSE(model.headerData(4, Qt::Vertical, Qt::TextAlignmentRole).isValid());

    // With no rows there is no cell to report, yet a new candidate set still announces itself:
    // candidates are kept by id and need no row. That is why the two spies expect different
    // counts.
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy selection(&model, &ChannelModel::exportSelectionChanged);
    model.setSnapshot(EngineSnapshot{}, false);
    model.resetExportChannels({"a"});
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(selection.count(), 1);
    EXPECT_EQ(model.channel(0), nullptr);
    EXPECT_EQ(model.rowOf("a"), -1);
}

TEST_F(ChannelTable, RowsDescribeTheChannelAndItsId)
{
    ChannelDescriptor bridge = channelNamed("tqx500/0042/ch1");
    bridge.bridgeType = BridgeType::half;
    bridge.bridgeLimitMvPerV = 2.0;
    bridge.bridgeExcitationVolts = 5.0;
    // The rate is a fraction: 12000 / 7 = 1714.2857, shown with four decimals.
    bridge.rate = SampleRate{12000, 7};
    ChannelDescriptor iepe = channelNamed("sim/ch2", true);
    iepe.input = InputKind::iepe;
    iepe.name = "我的通道 · 低通";
    // An invalid scale means the readings are raw counts, so quantity and unit turn into 计数 and
    // count although sensor.unit still says N.
    iepe.scale.valid = false;
    model.setChannels({bridge, iepe}, false, false);

    EXPECT_EQ(text(0, 0), QStringLiteral("力 1"));
    // The port name ttyACM0 in the device name is dropped from the cell; device and serial number
    // remain. The simulated name below has no port and is shown whole.
    EXPECT_EQ(text(0, 1), QStringLiteral("TQX500 · SN 0042"));
    EXPECT_EQ(text(0, 2), QStringLiteral("桥路 · 1/2桥"));
    EXPECT_EQ(text(0, 3), QStringLiteral("±2 mV/V"));
    EXPECT_EQ(text(0, 4), QStringLiteral("5 V"));
    EXPECT_EQ(text(0, 5), QStringLiteral("力"));
    EXPECT_EQ(text(0, 6), QStringLiteral("N"));
    EXPECT_EQ(text(0, 7), QStringLiteral("1714.2857 SPS"));
    // The low-pass and settings columns carry no display text here.
    EXPECT_FALSE(cell(0, 8).isValid());
    EXPECT_FALSE(cell(0, 11).isValid());
    EXPECT_EQ(text(0, 3, Qt::ToolTipRole), text(0, 3));
    // The id role answers in any column, as the second check shows with column 8, so a caller can
    // get from a clicked cell to its channel.
    EXPECT_EQ(text(0, 0, ChannelModel::channelIdRole), QStringLiteral("tqx500/0042/ch1"));
    EXPECT_EQ(text(1, 8, ChannelModel::channelIdRole), QStringLiteral("sim/ch2"));
    EXPECT_EQ(cell(0, 6, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    EXPECT_FALSE(cell(0, 5, Qt::TextAlignmentRole).isValid());
    // Export mode is off in this setup, so not even the name column offers a checkbox.
    EXPECT_FALSE(cell(0, 0, Qt::CheckStateRole).isValid());
    EXPECT_FALSE(cell(0, 0, Qt::DecorationRole).isValid());

    EXPECT_EQ(text(1, 0), QStringLiteral("我的通道 · 低通"));
    EXPECT_EQ(text(1, 1), QStringLiteral("TQX500（模拟）"));
    EXPECT_EQ(text(1, 2), QStringLiteral("IEPE"));
    EXPECT_EQ(text(1, 3), QStringLiteral("—"));
    EXPECT_EQ(text(1, 4), QStringLiteral("—"));
    EXPECT_EQ(text(1, 5), QStringLiteral("计数"));
    EXPECT_EQ(text(1, 6), QStringLiteral("count"));

    EXPECT_EQ(model.rowOf("sim/ch2"), 1);
    ASSERT_NE(model.channel(1), nullptr);
    EXPECT_EQ(model.channel(1)->id, "sim/ch2");
    // Row numbers outside the table give a null pointer on both sides of the range, so callers can
    // pass an unchecked row and test the result.
    EXPECT_EQ(model.channel(2), nullptr);
    EXPECT_EQ(model.channel(-1), nullptr);
    EXPECT_FALSE(model.index(0, 0).flags() & Qt::ItemIsEditable);
}

TEST_F(ChannelTable, MeasurementAndRangeTipsExplainWhereTheyComeFrom)
{
    // The input kind is set to engineering while the capabilities name bridge as the current type.
    // The cell must follow the capabilities, which is why it reads 桥路 with the quarter-bridge
    // suffix.
    ChannelDescriptor switchable = channelNamed("tqx500/0042/ch1");
    switchable.input = InputKind::engineering;
    switchable.capabilities =
        MeasurementCapabilities{MeasurementType::bridge, {MeasurementType::voltage, MeasurementType::iepe,
                                                          MeasurementType::bridge}};
    switchable.bridgeType = BridgeType::quarter;
    ChannelDescriptor simulatedSwitchable = switchable;
    simulatedSwitchable.simulated = true;
    // The current type need not be among the supported ones: the cell shows TTL, while the tooltip
    // lists the three supported types. For a simulated device the list comes without the words
    // about firmware.
    simulatedSwitchable.capabilities->current = MeasurementType::ttl;
    // A real channel without capabilities is treated as older firmware and shown as a bridge. Its
    // gain of 64 alone gives no computed range: the cell and its tooltip read 原始量程 until six-wire
    // is set as well.
    ChannelDescriptor legacy = channelNamed("tqx500/0042/ch2");
    legacy.gain = 64;
    ChannelDescriptor sixWire = legacy;
    sixWire.sixWire = true;
    ChannelDescriptor simulatedBridge = channelNamed("sim-bridge/ch1", true);
    simulatedBridge.gain = 128;
    ChannelDescriptor otherBridge = channelNamed("other/ch1");
    otherBridge.deviceId = "other";
    ChannelDescriptor math = channelNamed("math/sum");
    math.calculated = true;
    math.deviceId = "math";
    model.setChannels({switchable, simulatedSwitchable, legacy, sixWire, simulatedBridge, otherBridge, math}, false,
                      false);

    EXPECT_EQ(text(0, 2), QStringLiteral("桥路 · 1/4桥"));
    EXPECT_EQ(text(0, 2, Qt::ToolTipRole), QStringLiteral("固件支持的测量类型：电压, IEPE, 桥路"));
    EXPECT_EQ(text(1, 2), QStringLiteral("TTL"));
    EXPECT_EQ(text(1, 2, Qt::ToolTipRole), QStringLiteral("电压, IEPE, 桥路"));
    EXPECT_EQ(text(2, 2), QStringLiteral("桥路"));
    EXPECT_EQ(text(2, 2, Qt::ToolTipRole), QStringLiteral("旧版固件：按 TQX500 桥路能力显示"));
    EXPECT_EQ(text(4, 2, Qt::ToolTipRole), QStringLiteral("桥路"));
    EXPECT_EQ(text(6, 2), QStringLiteral("数字运算"));

    EXPECT_EQ(text(2, 3), QStringLiteral("原始量程"));
    EXPECT_EQ(text(2, 3, Qt::ToolTipRole), QStringLiteral("原始量程"));
    // The theoretical full scale is 1000 / gain in mV/V: 1000 / 64 = 15.625 for the six-wire
    // channel and 1000 / 128 = 7.8125 for the simulated one, which needs no six-wire setting.
    EXPECT_EQ(text(3, 3, Qt::ToolTipRole), QStringLiteral("ADC 理论满量程 ±15.625 mV/V（PGA 64）"));
    EXPECT_EQ(text(4, 3, Qt::ToolTipRole), QStringLiteral("ADC 理论满量程 ±7.8125 mV/V（PGA 128）"));
    // A bridge of some other device and a calculated channel have no range to derive, so both show
    // a dash.
    EXPECT_EQ(text(5, 3), QStringLiteral("—"));
    EXPECT_EQ(text(6, 3), QStringLiteral("—"));
}

TEST_F(ChannelTable, UnitHintShowsTheProposedUnit)
{
    // The chosen quantity is force but the output is still in psi, which is no force unit. With
    // hints on, the cell therefore proposes N and the tooltip names the unit in use until the
    // nameplate calibration is applied.
    ChannelDescriptor psi = channelNamed("tqx500/0042/ch1");
    psi.sensor.unit = "psi";
    psi.sensor.bridgeSettings = BridgeSensorSettings{13, 2.0, 100.0, true};
    psi.physicalQuantity = PhysicalQuantity{"force", {}, true};
    // kN already is a unit of force, so it stays as it is and the tooltip only repeats the cell.
    ChannelDescriptor kiloNewton = psi;
    kiloNewton.sensor.unit = "kN";
    kiloNewton.sensor.bridgeSettings->unitCode = 47;
    ChannelDescriptor matching = psi;
    matching.sensor.unit = "N"; // nameplate still in psi, output already in N
    // A calculated channel gets no proposal, even with the same sensor settings and quantity: its
    // unit stays psi.
    ChannelDescriptor calculated = psi;
    calculated.calculated = true;

    model.setChannels({psi, kiloNewton, matching, calculated}, false, true);
    EXPECT_EQ(text(0, 6), QStringLiteral("N"));
    EXPECT_EQ(text(0, 6, Qt::ToolTipRole), QStringLiteral("铭牌标定应用前，当前输出单位为 psi"));
    EXPECT_EQ(text(1, 6), QStringLiteral("kN"));
    EXPECT_EQ(text(1, 6, Qt::ToolTipRole), QStringLiteral("kN"));
    EXPECT_EQ(text(2, 6, Qt::ToolTipRole), QStringLiteral("N"));
    EXPECT_EQ(text(3, 6), QStringLiteral("psi"));

    // The same channel with hints off shows its real output unit again, so the proposal is a
    // matter of display and leaves the descriptor alone.
    model.setChannels({psi}, false, false);
    EXPECT_EQ(text(0, 6), QStringLiteral("psi"));
}

// A device's fault shows on that device's rows only; a calculated channel
// belongs to the whole acquisition, and an error named for no device is
// every row's.
TEST_F(ChannelTable, AnErrorNamedForADeviceShowsOnItsRowsOnly)
{
    ChannelDescriptor failed = channelNamed("tqx500/0042/ch1");
    ChannelDescriptor beside = channelNamed("tqx500/0043/ch1");
    beside.deviceId = "tqx500/0043";
    ChannelDescriptor math = channelNamed("math/x");
    math.calculated = true;
    // The calculated channel is given the id of the healthy device on purpose. If the model
    // matched device ids alone, this row would look healthy; it must show the fault all the same.
    math.deviceId = "tqx500/0043";
    model.setChannels({failed, beside, math}, false, false);

    const struct {
        const char* label;
        std::string errorDevice;
        std::vector<ChannelSnapshot> entries;
        const char* statuses[3];
    } cases[] = {
        {"named, with readings", "tqx500/0042",
         {entryFor("tqx500/0042/ch1", 1.0), entryFor("tqx500/0043/ch1", 2.0), entryFor("math/x", 3.0)},
         {"采集异常", "已停止 · 最后值", "采集异常"}},
        {"named, nothing read", "tqx500/0042", {}, {"采集异常", "真实设备已连接", "采集异常"}},
        {"named for no device", "", {entryFor("tqx500/0043/ch1", 2.0)}, {"采集异常", "采集异常", "采集异常"}},
    };
    for (const auto& c : cases) {
        // The snapshot is not running, so the healthy device's row reads as stopped with its last
        // value when it has an entry, and as merely connected when it has none.
        EngineSnapshot snapshot;
        snapshot.error = "TQX500 连续 5 秒未收到有效采样";
        snapshot.errorDevice = c.errorDevice;
        snapshot.channels = c.entries;
        model.setSnapshot(snapshot, false);
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(text(row, 10), QString::fromUtf8(c.statuses[row])) << c.label << " row " << row;
    }
}

// Walks through the order in which conditions win. An engine error hides the running state but
// keeps the last value; an alarm or over range replaces the normal status; an entry's own error
// text replaces both the status and the number.
TEST_F(ChannelTable, ValueAndStatusFollowTheSnapshot)
{
    ChannelDescriptor real = channelNamed("tqx500/0042/ch1");
    ChannelDescriptor simulated = channelNamed("sim/ch1", true);
    ChannelDescriptor math = channelNamed("math/x");
    math.calculated = true;
    ChannelDescriptor electrical = channelNamed("tqx500/0042/ch1/voltage");
    electrical.deviceCalculated = true;
    ChannelDescriptor voltageScaled = channelNamed("tqx500/0042/ch2");
    voltageScaled.scale.voltageInput = true;
    model.setChannels({real, simulated, math, electrical, voltageScaled}, false, false);

    // Values are rounded to three decimals, so 1.23456 reads 1.235. The live dot is expected just
    // for a running channel with a plain reading: an error, an alarm, over range or a missing
    // reading turns it off. In the last two cases the kind of channel decides the wording, not the
    // flag: flag 8 on a device-calculated channel and flag 16 on a voltage-scaled one both read
    // 电气电压无效, whereas flag 16 on a calculated channel reads 无效运算.
    const struct {
        const char* label;
        bool running;
        std::string error;
        std::vector<ChannelSnapshot> entries;
        int row;
        const char* value;
        const char* status;
        bool live;
    } cases[] = {
        {"no entry, real", false, "", {}, 0, "—", "真实设备已连接", false},
        {"no entry, simulated", true, "", {}, 1, "—", "模拟就绪", false},
        {"no entry with error", false, "设备断开", {}, 0, "—", "采集异常", false},
        {"running value", true, "", {entryFor("tqx500/0042/ch1", 1.23456)}, 0, "1.235", "真实设备采集中", true},
        {"running simulated", true, "", {entryFor("sim/ch1", -2.0)}, 1, "-2.000", "模拟采集中", true},
        {"stopped", false, "", {entryFor("tqx500/0042/ch1", 3.0)}, 0, "3.000", "已停止 · 最后值", false},
        {"no samples yet", true, "", {ChannelSnapshot{.id = "sim/ch1"}}, 1, "—", "模拟就绪", false},
        {"history cleared, nothing read since", true, "",
         {clearedEntryFor("sim/ch1")}, 1, "—", "模拟就绪", false},
        {"engine error", true, "设备断开", {entryFor("tqx500/0042/ch1", 3.0)}, 0, "3.000", "采集异常", false},
        {"alarm running", true, "", {entryFor("tqx500/0042/ch1", 3.0, 1)}, 0, "3.000", "采集中 · 测量条件报警",
         false},
        {"alarm stopped", false, "", {entryFor("tqx500/0042/ch1", 3.0, 1)}, 0, "3.000", "已停止 · 测量条件报警",
         false},
        {"over range", true, "", {entryFor("tqx500/0042/ch1", 3.0, 8)}, 0, "3.000", "⚠ 超量程", false},
        {"math error", true, "", {entryFor("math/x", 0.0, 16, "除数为零")}, 2, "无效运算", "除数为零", false},
        {"electrical error", true, "", {entryFor("tqx500/0042/ch1/voltage", 0.0, 8, "电压无效")}, 3, "电气电压无效",
         "电压无效", false},
        {"electrical error on a voltage-scaled channel", true, "",
         {entryFor("tqx500/0042/ch2", 0.0, 16, "电压无效")}, 4, "电气电压无效", "电压无效", false},
    };
    // The model is shared by the cases and each snapshot replaces the one before whole. A channel
    // missing from the new snapshot must fall back to a dash and not keep the value of an earlier
    // case.
    for (const auto& c : cases) {
        EngineSnapshot snapshot;
        snapshot.running = c.running;
        snapshot.error = c.error;
        snapshot.channels = c.entries;
        model.setSnapshot(snapshot, false);
        EXPECT_EQ(text(c.row, 9), QString::fromUtf8(c.value)) << c.label;
        EXPECT_EQ(text(c.row, 10), QString::fromUtf8(c.status)) << c.label;
        EXPECT_EQ(text(c.row, 10, Qt::ToolTipRole), QString::fromUtf8(c.status)) << c.label;
        EXPECT_EQ(cell(c.row, 10, ChannelModel::liveIndicatorRole).toBool(), c.live) << c.label;
        // The live role belongs to the status column; the value cell must not answer it, or a view
        // that paints the dot by this role would draw it twice.
        EXPECT_FALSE(cell(c.row, 9, ChannelModel::liveIndicatorRole).isValid()) << c.label;
    }
}

TEST_F(ChannelTable, OverRangeIsMarkedBoldRedInValueAndStatusOnly)
{
    model.setChannels({channelNamed("tqx500/0042/ch1")}, false, false);
    EngineSnapshot snapshot;
    snapshot.running = true;
    snapshot.channels = {entryFor("tqx500/0042/ch1", 3.0, 8)};
    model.setSnapshot(snapshot, false);
    for (const int column : {9, 10}) {
        EXPECT_EQ(cell(0, column, Qt::FontRole).value<QFont>().weight(), 700);
        EXPECT_EQ(cell(0, column, Qt::ForegroundRole).value<QBrush>().color(), QColor(QStringLiteral("#bf2026")));
    }
    // The neighbouring low-pass cell and the name cell stay unstyled, so the mark does not spread
    // over the row.
    EXPECT_FALSE(cell(0, 8, Qt::FontRole).isValid());
    EXPECT_FALSE(cell(0, 0, Qt::ForegroundRole).isValid());

    // The same snapshot, still marked as running, now counts as replay: the status gains the
    // replay prefix, over range stays visible, and the live dot goes out because nothing is being
    // measured.
    model.setSnapshot(snapshot, true);
    EXPECT_EQ(text(0, 10), QStringLiteral("回放 · ⚠ 超量程"));
    EXPECT_FALSE(cell(0, 10, ChannelModel::liveIndicatorRole).toBool());

    // With the flag gone the bold font must go too; the style follows the current snapshot and
    // does not stick to the cell.
    snapshot.channels = {entryFor("tqx500/0042/ch1", 3.0)};
    model.setSnapshot(snapshot, true);
    EXPECT_EQ(text(0, 10), QStringLiteral("回放 · 光标读数"));
    EXPECT_FALSE(cell(0, 10, Qt::FontRole).isValid());
    snapshot.channels.clear();
    model.setSnapshot(snapshot, true);
    EXPECT_EQ(text(0, 10), QStringLiteral("回放 · 无光标读数"));
}

TEST_F(ChannelTable, SnapshotsReportOnlyTheCellsWhoseContentChanged)
{
    model.setChannels({channelNamed("a"), channelNamed("b"), channelNamed("c")}, false, false);
    EngineSnapshot before;
    before.running = true;
    before.channels = {entryFor("a", 1.0), entryFor("b", 2.0), entryFor("c", 3.0)};
    // Every changed cell is reported on its own, as (row, column).
    using Cell = std::pair<int, int>;
    // The baseline readings are 1, 2 and 3. What counts is the shown content, not the stored
    // number: 2.0001 still reads 2.000 and reports nothing, while over range leaves the text at
    // 3.000 but changes font and colour, so the value cell is reported as well. An alarm has no
    // such mark and touches the status cell alone.
    const struct {
        const char* label;
        std::function<void(EngineSnapshot&)> change;
        bool replay;
        std::vector<Cell> reported;
    } cases[] = {
        {"same readings", [](EngineSnapshot&) {}, false, {}},
        {"a value below the shown decimals", [](EngineSnapshot& s) { s.channels[1].value = 2.0001; }, false, {}},
        {"one value", [](EngineSnapshot& s) { s.channels[1].value = 2.5; }, false, {{1, 9}}},
        {"first and last value", [](EngineSnapshot& s) { s.channels[0].value = s.channels[2].value = 9; }, false,
         {{0, 9}, {2, 9}}},
        {"over range: same value, marked cells", [](EngineSnapshot& s) { s.channels[2].flags = 8; }, false,
         {{2, 9}, {2, 10}}},
        {"alarm: status and live dot only", [](EngineSnapshot& s) { s.channels[0].flags = 1; }, false,
         {{0, 10}}},
        {"stopped: every status", [](EngineSnapshot& s) { s.running = false; }, false, {{0, 10}, {1, 10}, {2, 10}}},
        {"entry gone", [](EngineSnapshot& s) { s.channels.pop_back(); }, false, {{2, 9}, {2, 10}}},
        {"replay cursor readings", [](EngineSnapshot&) {}, true, {{0, 10}, {1, 10}, {2, 10}}},
    };
    for (const auto& c : cases) {
        // Back to the baseline before the spy exists: leaving the previous case changes cells too,
        // and those signals must not be counted for this one.
        model.setSnapshot(before, false);
        EngineSnapshot after = before;
        c.change(after);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.setSnapshot(after, c.replay);
        std::vector<Cell> reported;
        for (const QList<QVariant>& change : changes) {
            const auto first = change[0].value<QModelIndex>();
            // Equal corners mean a report of a single cell. Rows 0 and 2 changing together must
            // come as two signals, because one range from first to last would make the view
            // repaint row 1 as well.
            EXPECT_EQ(change[1].value<QModelIndex>(), first) << c.label;
            reported.emplace_back(first.row(), first.column());
            // The roles must be listed. Qt reads an empty role list as all roles changed, but this
            // check would fail on it.
            EXPECT_TRUE(change[2].value<QList<int>>().contains(Qt::DisplayRole)) << c.label;
        }
        EXPECT_EQ(reported, c.reported) << c.label;
    }
}

// A model no view shows keeps each snapshot without formatting or reporting
// it; asked for a cell it answers from the newest snapshot, and shown again
// it reports its value and status cells once, whole.
TEST_F(ChannelTable, UnshownSnapshotsAreKeptAndReportedWholeWhenShownAgain)
{
    model.setChannels({channelNamed("a"), channelNamed("b")}, false, false);
    EngineSnapshot snapshot;
    snapshot.running = true;
    snapshot.channels = {entryFor("a", 1.0), entryFor("b", 2.0)};
    model.setSnapshot(snapshot, false);
    const QString shownBefore = text(1, 9);

    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    snapshot.channels[1].value = 7.5;
    // The last argument false stands for a model no view shows. Two different values follow each
    // other so that the later check can tell the newest snapshot from the first one kept.
    model.setSnapshot(snapshot, false, false);
    snapshot.channels[1].value = 8.5;
    model.setSnapshot(snapshot, false, false);
    EXPECT_EQ(changes.count(), 0) << "nothing is reported while unshown";
    EXPECT_EQ(model.snapshot().channels[1].value, 8.5);

    // The snapshot is the one already stored, yet coming back into view still reports, since the
    // cells the view last drew are out of date. It is one range over both rows and columns 9 to
    // 10, including channel a, whose value never changed: nothing was compared while unshown.
    model.setSnapshot(snapshot, false, true);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].value<QModelIndex>(), model.index(0, 9));
    EXPECT_EQ(changes[0][1].value<QModelIndex>(), model.index(1, 10));
    EXPECT_NE(text(1, 9), shownBefore);
    model.setSnapshot(snapshot, false, true);
    EXPECT_EQ(changes.count(), 1) << "shown and unchanged: nothing more";

    snapshot.channels[0].value = 3.25;
    model.setSnapshot(snapshot, false, false);
    // The expected text comes from a second model that was shown all along, so the check holds
    // whatever the number format is. It proves that reading a cell does not depend on a report
    // having been sent first.
    EXPECT_EQ(text(0, 9), [&] {
        ChannelModel fresh;
        fresh.setChannels({channelNamed("a"), channelNamed("b")}, false, false);
        fresh.setSnapshot(snapshot, false);
        return fresh.index(0, 9).data().toString();
    }()) << "a cell asked for while unshown reads the newest snapshot";
}

TEST_F(ChannelTable, ExportSelectionIsCheckedPerCandidate)
{
    model.setChannels({channelNamed("a"), channelNamed("b"), channelNamed("c")}, true, false);
    QSignalSpy selection(&model, &ChannelModel::exportSelectionChanged);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // Three candidates, two of them with rows: "gone" has no channel, and channel c is no
    // candidate. The report covers column 0 down to the last row, because a row may gain or lose
    // its checkbox.
    model.resetExportChannels({"a", "b", "gone"});
    EXPECT_EQ(selection.count(), 1);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][1].value<QModelIndex>(), model.index(2, 0));

    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(model.index(2, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(cell(0, 0, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_FALSE(cell(2, 0, Qt::CheckStateRole).isValid());
    EXPECT_EQ(model.exportCheckState(), Qt::Unchecked);

    // Four refusals: a partial state, a row that is no candidate, a column without checkboxes and
    // a wrong role. Each returns false and the signal count stays at 1.
    EXPECT_FALSE(model.setData(model.index(0, 0), Qt::PartiallyChecked, Qt::CheckStateRole));
    EXPECT_FALSE(model.setData(model.index(2, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(model.setData(model.index(0, 1), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(model.setData(model.index(0, 0), Qt::Checked, Qt::DisplayRole));
    EXPECT_EQ(selection.count(), 1);

    EXPECT_TRUE(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(cell(0, 0, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model.exportCheckState(), Qt::PartiallyChecked);
    EXPECT_EQ(selection.count(), 2);
    // Checking a checked box succeeds but changes nothing, so setData returns true and no signal
    // follows.
    EXPECT_TRUE(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(selection.count(), 2);

    EXPECT_TRUE(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(model.exportCheckState(), Qt::PartiallyChecked); // "gone" is a candidate without a row
    // Checks the candidate without a row too, which is what finally lifts the overall state from
    // partial to checked. The count is now 4: reset, a, b and this call.
    model.setAllExportChannelsChecked(true);
    EXPECT_EQ(model.exportCheckState(), Qt::Checked);
    EXPECT_EQ(selection.count(), 4);
    model.setAllExportChannelsChecked(true);
    EXPECT_EQ(selection.count(), 4);

    // Checks are held by channel id and outlive a new channel list: a stays checked, and replacing
    // the list sends no selection signal, since the count goes from 4 to 5 only with the
    // unchecking below.
    model.setChannels({channelNamed("a")}, true, false);
    EXPECT_EQ(cell(0, 0, Qt::CheckStateRole).toInt(), Qt::Checked);
    model.setAllExportChannelsChecked(false);
    EXPECT_EQ(model.exportCheckState(), Qt::Unchecked);
    EXPECT_EQ(selection.count(), 5);
    model.setAllExportChannelsChecked(false);
    EXPECT_EQ(selection.count(), 5);
}

TEST_F(ChannelTable, ExportChecksNeedExportMode)
{
    model.setChannels({channelNamed("a")}, false, false);
    model.resetExportChannels({"a"});
    // Created after the reset, whose own signal would otherwise be counted. From here on nothing
    // may change: outside export mode both ways of checking are refused, even though a is a
    // candidate.
    QSignalSpy selection(&model, &ChannelModel::exportSelectionChanged);
    EXPECT_FALSE(cell(0, 0, Qt::CheckStateRole).isValid());
    EXPECT_FALSE(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    model.setAllExportChannelsChecked(true);
    EXPECT_EQ(selection.count(), 0);
    EXPECT_EQ(model.exportCheckState(), Qt::Unchecked);
}

// Texts are translated when a cell is read or the channels are set, including the channel name: 力
// 1 becomes Force 1.
TEST_F(ChannelTable, TextsFollowTheInterfaceLanguage)
{
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    installLanguage(app, QStringLiteral("en"));
    model.setChannels({channelNamed("a", true)}, false, false);
    EXPECT_EQ(text(0, 0), QStringLiteral("Force 1"));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Channel"));
    EXPECT_EQ(text(0, 10), QStringLiteral("Simulation ready"));
    // The language belongs to the whole application, so it must be set back or later tests in the
    // same process would compare Chinese texts with English ones. The checks above are EXPECTs,
    // which do not leave the test on failure, so this line is still reached.
    installLanguage(app, QStringLiteral("zh_CN"));
}

} // namespace
} // namespace mirast::desktop
