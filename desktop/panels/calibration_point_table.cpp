/*
 * Works out the target of each calibration point and fills the point table with them.
 * calibrationPointRows() turns a plan into rows without touching a widget. generate() checks the
 * input, saves changed parameters and only then lets fillPointTable() discard the old captures and
 * write new rows. The captures vector runs parallel to the table, one slot per row, so both must
 * be resized together.
 */
#include "desktop/panels/calibration_point_table.h"
#include "desktop/panels/calibration_panel.h"

#include "core/sensor_units.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>

namespace mirast::desktop {
namespace {

using Kind = CalibrationPointPlan::Kind;
using Method = CalibrationPanel::Method;

// Both ends are exact: a reference range such as 1 to 2 must not end at 1.9999999.
double voltageTarget(int i, int n, double lower, double upper)
{
    // i runs from 0 to n - 1 and n must be at least 2. From -10 to 10 with n = 5, i = 2 gives t =
    // 0.5 and a target of 0.
    const double t = static_cast<double>(i) / (n - 1);
    const bool sameSign = (lower > 0 && upper > 0) || (lower < 0 && upper < 0);
    if (!sameSign)
        return t * upper + (1 - t) * lower;
    if (i == n - 1)
        return upper;
    const double x = lower + t * (upper - lower);
    // Rounding must not carry an inner point past the upper end. The limit is a minimum for a
    // rising range and a maximum for a falling one.
    return upper > lower ? std::min(x, upper) : std::max(x, upper);
}

// Rows 0 to n - 1 climb from zero to the upper limit, and later rows go down from the shared zero.
// With upper 100, lower 50 and n = 6, row 5 is 100, row 6 is -10 and row 10 is -50.
CalibrationPointRow bridgeRow(const CalibrationPointPlan& plan, int i)
{
    const int n = plan.pointCount;
    CalibrationPointRow row;
    if (i < n)
        row.target = plan.upper * i / (n - 1);
    else
        row.target = -plan.lower * (i - n + 1) / (n - 1);
    if (i == 0)
        row.label = plan.bothDirections ? uiText("共用零点（正 / 反）") : uiText("零加载点");
    else if (i < n)
        row.label = uiText("正向 ") + QString::number(i);
    else
        row.label = uiText("反向 ") + QString::number(i - n + 1);
    // Only the text is rounded. A third of 10 shows as 3.3 with one decimal, while row.target
    // keeps the full value.
    row.targetText = QString::number(row.target, 'f', plan.decimals);
    return row;
}

QString symbolOf(std::uint8_t code)
{
    const std::string_view symbol = voltageSensorUnit(code);
    return QString::fromUtf8(symbol.data(), qsizetype(symbol.size()));
}

QString methodHint(Method method, bool hardware)
{
    if (method == Method::voltage)
        return uiText("开始预览后逐点采集稳定电压。采齐后停止预览，再保存标定。");
    if (method == Method::iepe)
        return uiText("开始标定预览，按表逐点施加稳定的参考 RMS。采齐后停止预览，再保存标定。");
    if (hardware)
        return uiText("稳定后采集固件校准电压。设备需具备斩波开、关两组电气表，加载曲线可用于各采样档。");
    return uiText("先开始预览。按表中载荷逐点加载，稳定后点击采集或按 Enter；每点采集约 1 秒的原始数据。");
}

// Clears just the editable flag, so the cell can still be selected. The table owns the new item
// and deletes the one it replaces.
void setReadOnlyItem(QTableWidget& table, int row, int column, const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table.setItem(row, column, item);
}

} // namespace

std::vector<CalibrationPointRow> calibrationPointRows(const CalibrationPointPlan& plan)
{
    const int n = plan.pointCount;
    // Both directions share the zero point: 6 points each way make 11 rows, not 12. The other
    // kinds ignore bothDirections.
    const int count = plan.kind == Kind::bridge && plan.bothDirections ? 2 * n - 1 : n;
    std::vector<CalibrationPointRow> rows;
    for (int i = 0; i < count; ++i) {
        CalibrationPointRow row;
        if (plan.kind == Kind::bridge) {
            row = bridgeRow(plan, i);
        } else if (plan.kind == Kind::iepe) {
            row.label = QString::number(i + 1);
            // RMS points leave out zero: an upper end of 10 with 5 points gives 2, 4, 6, 8 and 10.
            row.target = plan.upper * (i + 1) / n;
            row.targetText = QString::number(row.target, 'g', 9);
        } else {
            row.label = QString::number(i + 1);
            // Adding 0.0 turns a negative zero into a plain one, which would otherwise print as
            // -0.000.
            row.target = voltageTarget(i, n, plan.lower, plan.upper) + 0.0;
            row.targetText = QString::number(row.target, 'f', 3);
        }
        rows.push_back(row);
    }
    return rows;
}

void CalibrationPanel::generate()
{
    const ChannelDescriptor* c = controller->selectedChannel();
    if (!c || !generateCalibration->isEnabled())
        return;
    // A voltage table needs a known input limit, a calibration revision and a lower end strictly
    // below the upper; equal ends are refused.
    if (c->input == InputKind::voltage &&
        (!c->voltageLimit || c->inputCalibrationRevision.empty() ||
         !(negativeCalibrationCapacity->value() < positiveCalibrationCapacity->value()))) {
        showStatus(uiText("请检查电压输入量程和参考范围，下限必须小于上限。"));
        return;
    }
    // Asked before anything is changed, so a refusal leaves the current table and its captures in
    // place.
    if (!mayDiscardAcceptedPoints())
        return;
    const auto differs = [this] {
        const MultipointParameters p = editedLoadingParameters();
        return p.unitCode != storedParameters.unitCode || p.range != storedParameters.range ||
               p.referenceFrequencyHz != storedParameters.referenceFrequencyHz;
    };
    // The comparison runs again after saving. If the fields still differ from the stored values,
    // the save did not take effect and no table is built on them.
    if (differs()) {
        saveParameters();
        if (differs())
            return;
    }
    if (c->input == InputKind::iepe && controller->simulatedIepeRms() &&
        !controller->setSimulatedIepeRms(simulatedCalibrationIepeRms->value(), calibrationReferenceFrequency->value()))
        return;
    // Filling cells would otherwise call editPoint() for each of them. The earlier blocking state
    // is put back, not just switched off, in case a caller had already blocked the signals.
    const bool wasBlocked = calibrationPoints->blockSignals(true);
    fillPointTable(*c);
    refresh();
    calibrationPoints->blockSignals(wasBlocked);
}

void CalibrationPanel::fillPointTable(const ChannelDescriptor& c)
{
    const Method method = methodOf(&c);
    // A natural zero and captures taken for the old table say nothing about the new rows, so all
    // of them are reset here.
    naturalZero.reset();
    parametersSaved = false;
    captureTarget = -1;
    CalibrationPointPlan plan;
    plan.kind = c.input == InputKind::iepe ? Kind::iepe : c.input == InputKind::voltage ? Kind::voltage : Kind::bridge;
    plan.pointCount = calibrationPointCount->value();
    plan.bothDirections = calibrationBothDirections->isChecked();
    plan.upper = positiveCalibrationCapacity->value();
    plan.lower = negativeCalibrationCapacity->value();
    plan.decimals = calibrationDecimals->value();
    const std::vector<CalibrationPointRow> rows = calibrationPointRows(plan);
    // An empty slot marks a point that has not been captured yet.
    captures.assign(rows.size(), std::nullopt);
    calibrationDirty = plan.kind != Kind::iepe;
    // Records the rate, gain and wiring that the channel had when this table was made.
    tableInputSettings = InputSettings{c.rate, c.gain, c.sixWire};
    calibrationPoints->setRowCount(static_cast<int>(rows.size()));
    setCapturePointHeaders(c, {});
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        setReadOnlyItem(*calibrationPoints, i, 0, rows[i].label);
        // The target is the one cell the user may edit; the other four are read-only.
        calibrationPoints->setItem(i, 1, new QTableWidgetItem(rows[i].targetText));
        setReadOnlyItem(*calibrationPoints, i, 2, QStringLiteral("—"));
        setReadOnlyItem(*calibrationPoints, i, 3, QStringLiteral("—"));
        setReadOnlyItem(*calibrationPoints, i, 4, uiText("待采集"));
    }
    calibrationPoints->selectRow(0);
    const bool hardware = controller->hardwareMode();
    showStatus(methodHint(method, hardware));
    // This warning replaces the hint just shown, but the table stays. With a limit of 10, 11 rows
    // trigger it, while 5 points each way give 9 and do not.
    if (plan.kind == Kind::bridge && hardware &&
        rows.size() > static_cast<std::size_t>(controller->calibrationPointLimit()))
        showStatus(uiText("加载点表已生成。当前设备固件最多保存 10 点；双向每方向 6 点需升级到 0.17.8 后才能保存。"));
}

void CalibrationPanel::setCapturePointHeaders(const ChannelDescriptor& channel, QString unit)
{
    // An empty unit means taking the symbol from the parameters now in the editors, as
    // fillPointTable() asks for.
    if (unit.isEmpty())
        unit = symbolOf(editedLoadingParameters().unitCode);
    QStringList headers;
    if (channel.input == InputKind::voltage) {
        const char* reference = "参考值（%1）";
        if (voltageVariantOf(channel) == VoltageVariant::referenceVoltage)
            reference = "参考电压（%1）";
        else if (voltageVariantOf(channel) == VoltageVariant::lvdt)
            reference = "参考位移（%1）";
        headers = {uiText("标定点"), uiText(reference).arg(unit), uiText("实测电压均值（V）"), uiText("噪声 σ（V）"),
                   uiText("样本数 / 状态")};
    } else if (channel.input == InputKind::iepe) {
        headers = {uiText("标定点"), uiText("参考 RMS（%1）").arg(unit), uiText("实测交流电压（V RMS）"),
                   uiText("直流分量（V）"), uiText("样本数 / 状态")};
    } else {
        // Bridge readings are in microvolts on a device and raw converter counts in simulation, so
        // the titles follow the mode. Each branch supplies five titles, one for each column.
        const bool hardware = controller->hardwareMode();
        headers = {uiText("方向 / 加载点"),
                   unit.isEmpty() ? uiText("目标载荷") : uiText("目标载荷（") + unit + uiText("）"),
                   hardware ? uiText("校准电压均值（µV）") : uiText("ADC 原始码均值"),
                   hardware ? uiText("噪声 σ（µV）") : uiText("噪声 σ（count）"), uiText("样本数 / 状态")};
    }
    calibrationPoints->setHorizontalHeaderLabels(headers);
}

} // namespace mirast::desktop
