/*
 * Checks how a calibration plan becomes rows of target values, first through direct calls and then
 * through the panel's widgets. The row tests pass a plan to calibrationPointRows and compare
 * labels, target texts and target values. The panel tests build channels, fill in the parameter
 * widgets found by object name, call generate() and read the table, its headers and the status
 * line back. Whether rows appear depends on the selected channel and its parameters, so the tests
 * set these first and also check the refusals, where the table must stay empty.
 */
#include "desktop/panels/calibration_point_table.h"

#include "calibration_panel_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

namespace mirast::desktop::testing {
namespace {

// Initialising this pointer registers the environment before main runs. Googletest takes ownership
// of the object, so nothing here may delete it.
[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

using Kind = CalibrationPointPlan::Kind;

// Reads one column from top to bottom. item() returns null for a cell that was not filled, so each
// row needs an item in the column asked for.
QStringList column(const QTableWidget& table, int index)
{
    QStringList texts;
    for (int row = 0; row < table.rowCount(); ++row)
        texts << table.item(row, index)->text();
    return texts;
}

QStringList texts(const std::vector<CalibrationPointRow>& rows, bool labels)
{
    QStringList result;
    for (const CalibrationPointRow& row : rows)
        result << (labels ? row.label : row.targetText);
    return result;
}

TEST(CalibrationPointRows, LabelsAndTargetsFollowTheMethod)
{
    // A plan lists the kind, the point count, whether both directions are loaded, the positive or
    // upper end, the negative or lower end, and the decimals.
    struct Case {
        const char* name;
        CalibrationPointPlan plan;
        QStringList labels;
        QStringList targets;
    };
    // A bridge counts the zero as a point: 6 points give 100 / 5 = 20 per step forwards and 80 / 5
    // = 16 backwards, 11 rows with the shared zero. IEPE has no zero row, so 4 points up to 2 step
    // by 2 / 4 = 0.5, and its texts drop trailing zeros despite the 3 decimals. Voltage runs from
    // the fifth field to the fourth, even when that means falling from 3 to -2.
    const Case cases[] = {
        {"bridge both directions",
         {Kind::bridge, 6, true, 100, 80, 1},
         {"共用零点（正 / 反）", "正向 1", "正向 2", "正向 3", "正向 4", "正向 5", "反向 1", "反向 2", "反向 3", "反向 4",
          "反向 5"},
         {"0.0", "20.0", "40.0", "60.0", "80.0", "100.0", "-16.0", "-32.0", "-48.0", "-64.0", "-80.0"}},
        {"bridge two points", {Kind::bridge, 2, false, 50, 50, 3}, {"零加载点", "正向 1"}, {"0.000", "50.000"}},
        {"bridge without decimals", {Kind::bridge, 3, false, 10, 10, 0}, {"零加载点", "正向 1", "正向 2"},
         {"0", "5", "10"}},
        {"iepe", {Kind::iepe, 4, false, 2, 0, 3}, {"1", "2", "3", "4"}, {"0.5", "1", "1.5", "2"}},
        {"voltage across zero", {Kind::voltage, 3, false, 5, -5, 3}, {"1", "2", "3"}, {"-5.000", "0.000", "5.000"}},
        {"voltage falling", {Kind::voltage, 2, false, -2, 3, 3}, {"1", "2"}, {"3.000", "-2.000"}},
    };
    for (const Case& c : cases) {
        const auto rows = calibrationPointRows(c.plan);
        EXPECT_EQ(texts(rows, true), c.labels) << c.name;
        EXPECT_EQ(texts(rows, false), c.targets) << c.name;
    }
}

TEST(CalibrationPointRows, VoltageEndsAreExactOnOneSideOfZero)
{
    // Steps such as (0.7 - 0.1) / 10 have no exact binary form, so adding them up could miss the
    // end by a rounding error. The ends are therefore compared exactly, not with a tolerance.
    for (const auto& [lower, upper] : {std::pair{1.0, 2.0}, std::pair{0.1, 0.7}, std::pair{-0.7, -0.1}}) {
        // The plan takes the upper end before the lower one, the reverse of the pair.
        const auto rows = calibrationPointRows({Kind::voltage, 11, false, upper, lower, 3});
        // This has to stop the test on failure, because front() and back() on an empty vector are
        // undefined.
        ASSERT_EQ(rows.size(), 11u);
        EXPECT_EQ(rows.front().target, lower);
        EXPECT_EQ(rows.back().target, upper);
        for (const CalibrationPointRow& row : rows)
            EXPECT_LE(row.target, std::max(lower, upper));
    }
}

TEST_F(CalibrationPanelTest, GeneratesTheBridgeTableIntoThePanel)
{
    build({channelOf("a", InputKind::bridge)}, "a");
    // Index -1 leaves the combo box without a choice, which is the incomplete state checked below.
    part<QComboBox>("loadingSensorUnit")->setCurrentIndex(-1);
    part<QCheckBox>("calibrationBothDirections")->setChecked(true);
    part<QDoubleSpinBox>("loadingSensorRange")->setValue(100);
    part<QDoubleSpinBox>("negativeCalibrationCapacity")->setValue(80);
    part<QSpinBox>("calibrationDecimals")->setValue(1);
    auto* table = part<QTableWidget>("calibrationPoints");
    // Without a unit the parameters are incomplete: generating does nothing.
    EXPECT_FALSE(part<QPushButton>("generateCalibration")->isEnabled());
    // Called directly because a disabled button would swallow a click: the panel itself has to
    // refuse, not just its button.
    panel->generate();
    EXPECT_EQ(table->rowCount(), 0);

    part<QComboBox>("loadingSensorUnit")->setCurrentIndex(part<QComboBox>("loadingSensorUnit")->findData(47u));
    // Both capacities are entered again after the unit, so the expected rows do not depend on what
    // a unit change does to them.
    part<QDoubleSpinBox>("loadingSensorRange")->setValue(100);
    part<QDoubleSpinBox>("negativeCalibrationCapacity")->setValue(80);
    panel->generate();
    // The point count was not set in this test. Eleven rows follow from a count of 6: one shared
    // zero plus five points each way.
    ASSERT_EQ(table->rowCount(), 11);
    EXPECT_EQ(column(*table, 1).front(), "0.0");
    EXPECT_EQ(column(*table, 1).back(), "-80.0");
    EXPECT_EQ(column(*table, 2), QStringList(11, "—"));
    EXPECT_EQ(column(*table, 4), QStringList(11, "待采集"));
    // The label cell is fixed, while the target cell stays editable so that the load really
    // applied can be entered.
    EXPECT_FALSE(table->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(table->item(0, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(table->currentRow(), 0);
    // A generated bridge table counts as an unsaved draft at once, unlike the IEPE table further
    // down.
    EXPECT_TRUE(panel->calibrationDirty);
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "目标载荷（kN）");
    EXPECT_EQ(part<QLabel>("calibrationStatus")->text(),
              "先开始预览。按表中载荷逐点加载，稳定后点击采集或按 Enter；每点采集约 1 秒的原始数据。");
}

TEST_F(CalibrationPanelTest, RefusesAVoltageTableWithoutAUsableReferenceRange)
{
    ChannelDescriptor uncalibrated = channelOf("raw", InputKind::voltage);
    uncalibrated.voltageLimit = 10.0;
    build({calibratedVoltage("v"), uncalibrated}, "v");
    const QString refused = "请检查电压输入量程和参考范围，下限必须小于上限。";
    auto* table = part<QTableWidget>("calibrationPoints");
    // Equal ends are the boundary case: 2.0 to 2.0 has no width and must be refused just like a
    // reversed range.
    part<QDoubleSpinBox>("positiveCalibrationCapacity")->setValue(2.0);
    part<QDoubleSpinBox>("negativeCalibrationCapacity")->setValue(2.0);
    panel->generate();
    EXPECT_EQ(part<QLabel>("calibrationStatus")->text(), refused);
    EXPECT_EQ(table->rowCount(), 0);

    part<QSpinBox>("calibrationPointCount")->setValue(11);
    // Lowering one end to 1.0 makes the range usable; 11 points then run from 1.000 to 2.000 in
    // steps of 0.1.
    part<QDoubleSpinBox>("negativeCalibrationCapacity")->setValue(1.0);
    panel->generate();
    ASSERT_EQ(table->rowCount(), 11);
    EXPECT_EQ(table->item(0, 1)->text(), "1.000");
    EXPECT_EQ(table->item(10, 1)->text(), "2.000");
    EXPECT_EQ(table->item(0, 0)->text(), "1");

    // Without a calibrated voltage input the generate button stays disabled
    // and generating does nothing.
    select("raw");
    EXPECT_FALSE(part<QPushButton>("generateCalibration")->isEnabled());
    panel->generate();
    // Zero rows also shows that the 11 rows made for the previous channel are gone after the
    // selection.
    EXPECT_EQ(table->rowCount(), 0);
}

TEST_F(CalibrationPanelTest, AnIepeTableHasNoZeroRowAndStartsClean)
{
    ChannelDescriptor iepe = channelOf("i", InputKind::iepe);
    iepe.voltageLimit = 5.0;
    iepe.inputCalibrationRevision = "iepe-cal";
    build({iepe}, "i");
    part<QSpinBox>("calibrationPointCount")->setValue(4);
    part<QDoubleSpinBox>("positiveCalibrationCapacity")->setValue(2.0);
    // Set by hand so that the check for false below proves that generate() cleared the flag, not
    // that it was never set.
    panel->calibrationDirty = true;
    panel->generate();
    auto* table = part<QTableWidget>("calibrationPoints");
    // The status text is printed on failure because it carries the panel's reason for refusing.
    ASSERT_EQ(table->rowCount(), 4) << part<QLabel>("calibrationStatus")->text().toStdString();
    EXPECT_EQ(column(*table, 1), (QStringList{"0.5", "1", "1.5", "2"}));
    EXPECT_FALSE(panel->calibrationDirty);
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "实测交流电压（V RMS）");
}

TEST_F(CalibrationPanelTest, HeadersFollowTheMethodAndTheEditedUnit)
{
    ChannelDescriptor lvdt = calibratedVoltage("lvdt");
    ChannelDescriptor iepe = channelOf("i", InputKind::iepe);
    build({channelOf("a", InputKind::bridge), lvdt, iepe}, "a");
    auto* table = part<QTableWidget>("calibrationPoints");
    auto* unit = part<QComboBox>("loadingSensorUnit");

    unit->setCurrentIndex(-1);
    // Without a unit the bridge header drops its brackets altogether; the displacement and RMS
    // headers below keep an empty pair.
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "目标载荷");
    unit->setCurrentIndex(unit->findData(47u));
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "目标载荷（kN）");

    select("lvdt");
    ASSERT_TRUE(controller->selectCalibrationSensorQuantity("displacement"));
    EXPECT_EQ(part<QLabel>("loadingCalibrationMethod")->text(), "LVDT 电压 → 位移");
    // Cleared after the channel and the quantity are chosen, so that a unit left by those steps
    // cannot reach the headers.
    unit->setCurrentIndex(-1);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "标定点");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "参考位移（）");
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "实测电压均值（V）");

    select("i");
    unit->setCurrentIndex(-1);
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "参考 RMS（）");
    EXPECT_EQ(table->horizontalHeaderItem(3)->text(), "直流分量（V）");
}

} // namespace
} // namespace mirast::desktop::testing
