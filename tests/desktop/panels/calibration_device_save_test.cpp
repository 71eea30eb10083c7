#include "desktop/controller/device_bench.h"

#include "desktop/controller/calibration_store.h"
#include "desktop/foundation/i18n.h"
#include "desktop/panels/calibration_controls.h"
#include "desktop/panels/calibration_saving.h"
#include "desktop/panels/multipoint_session.h"
#include "tqx500/protocol.h"

namespace mirast::desktop::testing {
namespace {

using mirast::testing::Tqx500Answer;

RawCapture captured(double mean)
{
    RawCapture capture;
    capture.done = true;
    capture.count = capture.target = 10;
    capture.mean = mean;
    return capture;
}

// A bridge calibration saved to a device whose answer to the commit is lost:
// the page says it waits, every calibration action is off while the device
// is written and read back, and the outcome is told when the answer comes.
TEST_F(CalibrationFolderTest, ASaveToTheDeviceShowsTheWaitUntilItsAnswerComes)
{
    DeviceBench bench;
    const tqx500::SerialEndpoint endpoint = bench.plugUnderName("USB-1", DeviceBench::loadCell("EMU-CAL"));
    auto controller = bench.controller();
    controller->setDeviceClock(bench.hurriedClock());
    controller->setAutoConnectionEnabled(true);
    ASSERT_TRUE(eventually([&] {
        controller->autoConnectTqx500();
        return controller->hardwareMode();
    }));
    for (const ChannelDescriptor& channel : controller->channels())
        if (channel.input == InputKind::bridge && !channel.calculated)
            controller->selectChannel(channel.id);
    ASSERT_NE(controller->selectedChannel(), nullptr);

    QStringList statuses;
    MultipointSession session(*controller, [&](const QString& text) { statuses << text; });
    QObject::connect(controller.get(), &Controller::calibrationWriteFinished,
                     [&](bool written) { session.finishDeviceSave(written); });
    session.draft.captures = {captured(0.0), captured(1500.0), captured(3000.0)};
    session.draft.calibrationDirty = true;
    session.draft.parametersSaved = true;
    bench.emulator(endpoint)->script(tqx500::kOpCommitPortable, Tqx500Answer::answerLost);

    EXPECT_FALSE(session.saveCalibration({"0", "50", "100"}, false, false, MultipointParameters{4, 100.0, 0.0}));
    EXPECT_TRUE(session.savingToDevice());
    EXPECT_EQ(statuses.back(), uiText("正在将标定写入采集器并读回核对…"));
    CalibrationControlInputs in;
    in.channel = controller->selectedChannel();
    in.canConfigure = controller->canConfigure();
    in.deviceRequest = controller->deviceRequestRunning();
    in.hardwareConnected = true;
    in.slotsExist = in.allCaptured = in.parametersSaved = in.parametersComplete = true;
    in.rowCount = 3;
    const CalibrationControls shown = calibrationControls(in);
    EXPECT_FALSE(shown.saveCalibration);
    EXPECT_FALSE(shown.saveParameters);
    EXPECT_FALSE(shown.recall);
    EXPECT_FALSE(shown.enableLoading);
    EXPECT_FALSE(shown.applyNameplate);
    EXPECT_FALSE(shown.generate);

    ASSERT_TRUE(eventually([&] { return !session.savingToDevice(); }));
    EXPECT_FALSE(session.draft.calibrationDirty);
    EXPECT_EQ(statuses.back(), bridgeSavedText(!controller->selectedChannel()->scale.points.empty()));
    EXPECT_TRUE(controller->canConfigure());
    controller.reset();
    bench.unplug(endpoint);
}

} // namespace
} // namespace mirast::desktop::testing
