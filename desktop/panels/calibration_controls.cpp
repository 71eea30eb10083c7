/*
 * Works out which calibration controls are enabled and what they say, from one set of inputs and
 * without keeping any state. calibrationControls finds the channel's method, combines the inputs
 * into a few shared conditions and derives each control from them. markActiveMethods has to run
 * before the IEPE step text, which needs to know whether the multipoint curve is active. The
 * helpers rely on a method other than none implying that the channel exists.
 */
#include "desktop/panels/calibration_controls.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/physical_quantity.h"

#include "core/sensor_units.h"

namespace mirast::desktop {
namespace {

using Method = CalibrationMethod;

// What must hold before points can be generated or captured. A bridge must have no SN draft open;
// IEPE and voltage need an input that is itself calibrated, with a known voltage limit. For none
// this is false, which switches off all that depends on it.
bool prerequisiteMet(Method method, const CalibrationControlInputs& in)
{
    switch (method) {
    case Method::bridge:
        return !in.serialDraft;
    case Method::iepe:
    case Method::voltage:
        return in.channel->voltageLimit.has_value() && !in.channel->inputCalibrationRevision.empty();
    case Method::none:
        break;
    }
    return false;
}

bool nameplateReady(Method method, const ChannelDescriptor* channel)
{
    // The method is tested first, so a null channel never reaches the dereference.
    if (method != Method::bridge || !channel->sensor.bridgeSettings)
        return false;
    const BridgeSensorSettings& s = *channel->sensor.bridgeSettings;
    return s.valid && sensorUnit(s.unitCode) != nullptr && s.sensitivityMvPerV != 0.0 && s.range > 0.0;
}

bool sensitivityAvailable(Method method, const CalibrationControlInputs& in)
{
    if (!in.channel)
        return false;
    if (method == Method::bridge)
        return nameplateReady(method, in.channel) && !in.nameplateDraftPending && !in.serialDraft;
    const auto& nameplate = in.channel->sensor.voltageNameplate;
    // The stored nameplate is usable only while its unit matches the channel's present calibration
    // unit; after a change of unit it has to be saved again.
    return nameplate && nameplate->unitCode == voltageCalibrationUnitCode(*in.channel);
}

QString serialTip(bool ready, const CalibrationControlInputs& in)
{
    // A draft that is not a usable SN gets the hint about the largest value. An unfinished
    // nameplate comes before that, since the SN cannot be saved without it.
    if (ready && !in.nameplateDraftPending)
        return in.serialDraft && !in.pendingSerial ? uiText("传感器 SN 最大为 4294967295。")
                                                   : uiText("将传感器 SN 保存到所选设备。");
    return uiText("请先在灵敏度换算中保存单位、灵敏度和量程，可一并保存 SN。");
}

QString sensorTypeTip(const CalibrationControlInputs& in)
{
    if (in.calibrationDirty || in.capturing)
        return uiText("请先保存或取消当前标定，再切换传感器类型。");
    if (!in.canConfigure)
        return uiText("请先停止采集和记录再切换传感器类型。");
    return {};
}

bool saveCalibrationEnabled(bool pointMode, const CalibrationControlInputs& in)
{
    if (!in.allCaptured || !in.canConfigure || in.capturing)
        return false;
    // Saved parameters and the point limit concern only the bridge. With a limit of 11, a table of
    // 12 rows can be saved without hardware but not with it connected.
    if (pointMode)
        return true;
    return in.parametersSaved && (!in.hardwareConnected || in.rowCount <= in.calibrationPointLimit);
}

// The first condition that holds decides the text, so the order is the priority: what blocks the
// user comes first, then the next step of the work.
QString iepeStepText(bool prerequisite, bool multipointActive, const CalibrationControlInputs& in)
{
    if (in.recordingBusy)
        return uiText("请先停止记录，等待文件保存完成。");
    if (in.capturing)
        return uiText("正在采集选中点。可用「停止标定预览」中止采集。");
    if (!prerequisite)
        return uiText("IEPE 多点标定需要已校准的电压输入。");
    if (!in.parametersComplete)
        return uiText("请先填写传感器单位、量程和参考频率。");
    // Must come before the slot checks: a saved table shown without capture slots would otherwise
    // ask the user to generate a new one.
    if (!in.calibrationDirty && in.rowCount >= 1 && (!in.slotsExist || in.allCaptured))
        return multipointActive ? uiText("多点标定已启用") : uiText("标定已保存。可点击「启用多点标定」。");
    if (!in.slotsExist)
        return in.previewRunning ? uiText("请先停止预览，再生成标定点表。")
                                 : uiText("点击「生成标定点表」，当前参数会一并保存。");
    if (in.allCaptured)
        return in.previewRunning ? uiText("标定点已齐。请停止预览，再保存标定。")
                                 : uiText("标定点已齐。请保存标定，再启用多点标定。");
    return in.previewRunning ? uiText("施加参考信号后，点击「采集选中点」。")
                             : uiText("点击「开始标定预览」，再逐点采集。");
}

void markActiveMethods(Method method, const CalibrationControlInputs& in, CalibrationControls& out)
{
    const bool available = sensitivityAvailable(method, in);
    // An invalid scale leaves both flags false, so neither method is shown as active. Otherwise
    // points decide: a scale with points is multipoint, one without is sensitivity. IEPE and
    // voltage also need a matching nameplate for the latter.
    if (in.channel && in.channel->scale.valid) {
        const bool points = !in.channel->scale.points.empty();
        out.sensitivityActive = !points && (method == Method::bridge || available);
        out.multipointActive = points;
    }
    out.applyNameplateText = out.sensitivityActive ? uiText("灵敏度换算已启用") : uiText("启用灵敏度换算");
    out.applyNameplate =
        available && in.canConfigure && !in.capturing && !out.sensitivityActive && !in.nameplateDraftPending;
    out.enableLoadingText = out.multipointActive ? uiText("多点标定已启用") : uiText("启用多点标定");
    out.enableLoading = method != Method::none && in.canConfigure && !in.capturing && !in.calibrationDirty &&
                        !out.multipointActive;
}

} // namespace

CalibrationMethod calibrationMethod(const ChannelDescriptor* channel)
{
    if (!channel || channel->calculated)
        return Method::none;
    switch (channel->input) {
    case InputKind::bridge:
        return Method::bridge;
    case InputKind::iepe:
        return Method::iepe;
    case InputKind::voltage:
        return Method::voltage;
    // Engineering channels end here as none, unlike in CalibrationPanel::methodOf, which has a
    // method for them.
    default:
        return Method::none;
    }
}

CalibrationControls calibrationControls(const CalibrationControlInputs& in)
{
    const Method method = calibrationMethod(in.channel);
    const bool bridge = method == Method::bridge;
    const bool iepe = method == Method::iepe;
    const bool voltage = method == Method::voltage;
    const bool pointMode = iepe || voltage;
    const bool prerequisite = prerequisiteMet(method, in);
    const bool ready = prerequisite && in.parametersComplete;
    const bool freeToEdit = in.canConfigure && !in.capturing && !in.calibrationDirty;
    // True for the other methods at all times. An IEPE draft with unsaved points therefore blocks
    // generating, recalling and the table settings until it is saved or cancelled, while a bridge
    // or voltage table can be generated anew.
    const bool iepeIdle = !iepe || (!in.capturing && !in.calibrationDirty);
    const bool nameplate = nameplateReady(method, in.channel);
    const bool streamFree = !in.taskRunning && !in.recordingBusy;

    CalibrationControls out;
    out.serialEditors = freeToEdit && bridge;
    out.sensorUnit = freeToEdit && method != Method::none;
    out.sensorRange = out.sensorUnit;
    out.referenceFrequency = freeToEdit && iepe;
    out.saveSerial = freeToEdit && nameplate && in.pendingSerial && !in.nameplateDraftPending;
    out.saveSerialTip = serialTip(nameplate, in);
    out.nameplateType = freeToEdit && in.nameplateTypeItems;
    out.loadingType = freeToEdit && in.loadingTypeItems;
    out.sensorTypeTip = sensorTypeTip(in);
    out.table = !in.capturing;
    out.generate = ready && in.canConfigure && !in.capturing && iepeIdle;
    // A running preview can be stopped even when the prerequisites have since failed. Starting one
    // needs them, and for IEPE also a generated table.
    out.preview = streamFree && (in.previewRunning || (ready && (!iepe || in.slotsExist)));
    out.previewText = in.previewRunning ? uiText("停止标定预览") : uiText("开始标定预览");
    out.capture = ready && streamFree && in.previewRunning && in.slotsExist && !in.capturing;
    out.captureNaturalZero = ready && bridge && streamFree && in.previewRunning && in.useNaturalZero && !in.capturing;
    // A bridge whose points are all captured is dirty, so freeToEdit is false. The second way in
    // lets its parameters be saved then, which saveCalibrationEnabled demands before the curve.
    out.saveParameters = method != Method::none && in.parametersComplete && !in.capturing && !in.recordingBusy &&
                         !in.deviceRequest &&
                         (freeToEdit || (bridge && in.allCaptured));
    out.saveCalibration = saveCalibrationEnabled(pointMode, in);
    out.recall = method != Method::none && in.canConfigure && !in.capturing && iepeIdle;
    // A save under way keeps the points it was given until it has answered.
    out.cancel = !in.deviceRequest && (iepe ? !in.capturing && in.slotsExist : !in.capturing);
    out.tableSettings = in.canConfigure && !in.capturing && iepeIdle;
    // A voltage table always has a lower limit; the other methods use one only when both
    // directions are chosen.
    out.negativeLimit = in.canConfigure && !in.capturing && (voltage || in.bothDirections);
    const bool stimulusFree = !in.capturing && !in.recordingBusy && !in.captureRecordActive;
    out.simulatedVoltage = voltage && stimulusFree;
    out.simulatedIepe = iepe && stimulusFree;
    markActiveMethods(method, in, out);
    if (iepe)
        out.iepeStep = iepeStepText(prerequisite, out.multipointActive, in);
    return out;
}

} // namespace mirast::desktop
