/*
 * Checks calibrationControls(), which turns a plain CalibrationControlInputs value into the
 * enabled states, captions and step hint of the calibration page, so no window, controller or
 * device is needed. The tests fill in a ChannelDescriptor and the inputs, then change a field or
 * two at a time and call the function again. The inputs only point at the channel: the descriptor
 * must outlive them, and a change made to it in place shows in the next call.
 */
#include "desktop/panels/calibration_controls.h"

#include "desktop/foundation/i18n.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

ChannelDescriptor bridgeChannel()
{
    ChannelDescriptor c;
    c.id = "sim-bridge/ch1";
    c.input = InputKind::bridge;
    // Unit code 4 with a range of 1000. The scale below is valid but has no points, the state in
    // which the sensitivity conversion counts as the active method.
    c.sensor.bridgeSettings = BridgeSensorSettings{4, 2.0, 1000.0, true};
    c.scale.valid = true;
    return c;
}

ChannelDescriptor iepeChannel()
{
    ChannelDescriptor c;
    c.id = "sim/AI2";
    c.input = InputKind::iepe;
    c.voltageLimit = 5.0;
    // A non-empty revision stands for a calibrated voltage input. The IEPE test clears it and then
    // gets the refusal hint and a disabled generate button.
    c.inputCalibrationRevision = "input/1";
    return c;
}

// A bridge calibration under way on the simulator: preview runs, the table
// exists, nothing is being captured.
CalibrationControlInputs capturingReady(const ChannelDescriptor& channel)
{
    CalibrationControlInputs in;
    in.channel = &channel;
    in.canConfigure = false; // preview runs
    in.previewRunning = true;
    in.parametersComplete = true;
    in.slotsExist = true;
    in.rowCount = 6;
    return in;
}

TEST(CalibrationControls, CaptureNeedsPreviewAFreeStreamAndNoRunningCapture)
{
    const ChannelDescriptor bridge = bridgeChannel();
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(CalibrationControlInputs&);
        bool capture;
        bool preview;
    };
    // Each row after the first spoils one condition of the ready state, and each of them blocks
    // capture. Preview is blocked in only two rows, a finishing recording and a running task; with
    // the table missing or a serial unsaved it stays available.
    const std::vector<Case> cases{
        {"ready", [](CalibrationControlInputs&) {}, true, true},
        {"capture running", [](CalibrationControlInputs& in) { in.capturing = true; }, false, true},
        {"recording finishing", [](CalibrationControlInputs& in) { in.recordingBusy = true; }, false, false},
        {"task running", [](CalibrationControlInputs& in) { in.taskRunning = true; }, false, false},
        {"preview stopped", [](CalibrationControlInputs& in) { in.previewRunning = false; }, false, true},
        {"no table", [](CalibrationControlInputs& in) { in.slotsExist = false; }, false, true},
        {"unsaved SN", [](CalibrationControlInputs& in) { in.serialDraft = true; }, false, true},
        {"no unit", [](CalibrationControlInputs& in) { in.parametersComplete = false; }, false, true},
    };
    for (const Case& c : cases) {
        // Starts from fresh inputs for each row, so that the changes don't add up.
        CalibrationControlInputs in = capturingReady(bridge);
        c.change(in);
        const CalibrationControls out = calibrationControls(in);
        EXPECT_EQ(out.capture, c.capture) << c.name;
        EXPECT_EQ(out.preview, c.preview) << c.name;
    }
    CalibrationControlInputs in = capturingReady(bridge);
    // The ready state is not enough for the natural zero: useNaturalZero must be set as well.
    EXPECT_FALSE(calibrationControls(in).captureNaturalZero);
    in.useNaturalZero = true;
    EXPECT_TRUE(calibrationControls(in).captureNaturalZero);
    EXPECT_EQ(calibrationControls(in).previewText, uiText("停止标定预览"));
}

TEST(CalibrationControls, BridgeSaveNeedsSavedParametersAndTheDevicePointLimit)
{
    const ChannelDescriptor bridge = bridgeChannel();
    CalibrationControlInputs in;
    in.channel = &bridge;
    in.canConfigure = true;
    in.parametersComplete = true;
    in.slotsExist = true;
    in.allCaptured = true;
    in.calibrationDirty = true;
    // Eleven rows are tried against a limit of 10, which refuses the save, and of 11, which allows
    // it: a table exactly as long as the limit still fits.
    in.rowCount = 11;
    EXPECT_FALSE(calibrationControls(in).saveCalibration) << "parameters not saved after the captures";
    EXPECT_TRUE(calibrationControls(in).saveParameters) << "a complete bridge table may save its parameters";
    in.parametersSaved = true;
    EXPECT_TRUE(calibrationControls(in).saveCalibration) << "the simulator has no point limit here";
    in.hardwareConnected = true;
    in.calibrationPointLimit = 10;
    EXPECT_FALSE(calibrationControls(in).saveCalibration);
    in.calibrationPointLimit = 11;
    EXPECT_TRUE(calibrationControls(in).saveCalibration);
    in.capturing = true;
    EXPECT_FALSE(calibrationControls(in).saveCalibration);
}

TEST(CalibrationControls, ActiveMethodCaptionsFollowTheScale)
{
    ChannelDescriptor bridge = bridgeChannel();
    CalibrationControlInputs in;
    in.channel = &bridge;
    in.canConfigure = true;
    CalibrationControls out = calibrationControls(in);
    EXPECT_TRUE(out.sensitivityActive);
    EXPECT_EQ(out.applyNameplateText, uiText("灵敏度换算已启用"));
    EXPECT_FALSE(out.applyNameplate);
    EXPECT_EQ(out.enableLoadingText, uiText("启用多点标定"));
    EXPECT_TRUE(out.enableLoading);

    // The inputs hold the address of this descriptor, so adding points here is enough to make
    // multipoint the active method in the next call.
    bridge.scale.points = {{0, 0}, {1, 1}};
    out = calibrationControls(in);
    EXPECT_TRUE(out.multipointActive);
    EXPECT_FALSE(out.enableLoading);
    EXPECT_EQ(out.enableLoadingText, uiText("多点标定已启用"));
    EXPECT_TRUE(out.applyNameplate);
    in.nameplateDraftPending = true;
    EXPECT_FALSE(calibrationControls(in).applyNameplate);
    in.nameplateDraftPending = false;
    in.calibrationDirty = true;
    EXPECT_FALSE(calibrationControls(in).enableLoading);
}

TEST(CalibrationControls, IepeStepHintWalksThroughTheCalibration)
{
    const ChannelDescriptor iepe = iepeChannel();
    CalibrationControlInputs in;
    in.channel = &iepe;
    in.canConfigure = true;
    in.parametersComplete = true;
    EXPECT_EQ(calibrationControls(in).iepeStep, uiText("点击「生成标定点表」，当前参数会一并保存。"));
    in.rowCount = 4;
    in.slotsExist = true;
    in.previewRunning = true;
    EXPECT_EQ(calibrationControls(in).iepeStep, uiText("施加参考信号后，点击「采集选中点」。"));
    in.capturing = true;
    EXPECT_EQ(calibrationControls(in).iepeStep, uiText("正在采集选中点。可用「停止标定预览」中止采集。"));
    in.capturing = false;
    in.calibrationDirty = true;
    in.allCaptured = true;
    EXPECT_EQ(calibrationControls(in).iepeStep, uiText("标定点已齐。请停止预览，再保存标定。"));
    // The other inputs still describe a complete, unsaved table, so this shows that a recording
    // being finished takes precedence over the save hint.
    in.recordingBusy = true;
    EXPECT_EQ(calibrationControls(in).iepeStep, uiText("请先停止记录，等待文件保存完成。"));
    in.recordingBusy = false;
    in.calibrationDirty = false;
    EXPECT_EQ(calibrationControls(in).iepeStep, uiText("标定已保存。可点击「启用多点标定」。"));

    ChannelDescriptor uncalibrated = iepe;
    uncalibrated.inputCalibrationRevision.clear();
    in.channel = &uncalibrated;
    EXPECT_EQ(calibrationControls(in).iepeStep, uiText("IEPE 多点标定需要已校准的电压输入。"));
    EXPECT_FALSE(calibrationControls(in).generate);

    const ChannelDescriptor bridge = bridgeChannel();
    in.channel = &bridge;
    EXPECT_FALSE(calibrationControls(in).iepeStep);
}

} // namespace
} // namespace mirast::desktop
