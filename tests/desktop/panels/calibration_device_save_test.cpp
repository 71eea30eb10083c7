/*
 * Runs calibration and sensor parameter saves against an emulated device and checks what the page
 * shows between the start of a write and its answer. DeviceBench plugs in the emulator and makes
 * the controller, and script() sets how the emulator answers one operation. Each test starts a
 * write, looks at the busy state straight away, then waits with eventually() for the write to end
 * and checks the outcome. The script has to be set before the write it is meant for, and the
 * controller is destroyed before its emulator is unplugged.
 */
#include "desktop/controller/device_bench.h"

#include "desktop/controller/calibration_store.h"
#include "desktop/foundation/i18n.h"
#include "desktop/panels/calibration_controls.h"
#include "desktop/panels/calibration_panel.h"
#include "desktop/panels/calibration_saving.h"
#include "desktop/panels/multipoint_session.h"
#include "tqx500/protocol.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace mirast::desktop::testing {
namespace {

using mirast::testing::Tqx500Answer;

// Builds a finished capture with all 10 of its 10 samples and the given mean, so that a draft can
// be filled without streaming data.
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
    // The connection attempt sits inside the condition, so it is repeated on each try until the
    // controller reports hardware mode.
    ASSERT_TRUE(eventually([&] {
        controller->autoConnectTqx500();
        return controller->hardwareMode();
    }));
    // Calculated channels are passed over, as the calibration belongs to a measured bridge input.
    // Should several match, the last one stays selected.
    for (const ChannelDescriptor& channel : controller->channels())
        if (channel.input == InputKind::bridge && !channel.calculated)
            controller->selectChannel(channel.id);
    ASSERT_NE(controller->selectedChannel(), nullptr);

    QStringList statuses;
    MultipointSession session(*controller, [&](const QString& text) { statuses << text; });
    // The session learns the outcome through finishDeviceSave(), which this connection calls when
    // the controller reports the end of the write. The wait for savingToDevice() to clear depends
    // on it.
    QObject::connect(controller.get(), &Controller::calibrationWriteFinished,
                     [&](bool written) { session.finishDeviceSave(written); });
    // One capture for each of the three targets passed to the save below: codes 0, 1500 and 3000
    // against loads 0, 50 and 100, a straight line of 30 codes per unit of load.
    session.draft.captures = {captured(0.0), captured(1500.0), captured(3000.0)};
    session.draft.calibrationDirty = true;
    session.draft.parametersSaved = true;
    bench.emulator(endpoint)->script(tqx500::kOpCommitPortable, Tqx500Answer::answerLost);

    // The result is false although the write has begun, because nothing is saved yet.
    // savingToDevice() is what tells a pending save from a refused one.
    EXPECT_FALSE(session.saveCalibration({"0", "50", "100"}, false, false, MultipointParameters{4, 100.0, 0.0}));
    EXPECT_TRUE(session.savingToDevice());
    EXPECT_EQ(statuses.back(), uiText("正在将标定写入采集器并读回核对…"));
    // canConfigure and deviceRequest are read from the controller while the write runs; the other
    // fields describe a complete three-point table with its parameters saved.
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
    EXPECT_FALSE(shown.cancel) << "the points stay with the save until it has answered";

    ASSERT_TRUE(eventually([&] { return !session.savingToDevice(); }));
    EXPECT_FALSE(session.draft.calibrationDirty);
    // The expected wording depends on whether the channel's scale now holds points, so it is
    // worked out from the channel and not fixed here.
    EXPECT_EQ(statuses.back(), bridgeSavedText(!controller->selectedChannel()->scale.points.empty()));
    EXPECT_TRUE(controller->canConfigure());
    // Destroying the controller also ends the signal connection, whose lambda refers to the
    // session; the session is still alive at this point.
    controller.reset();
    bench.unplug(endpoint);
}

// 启用多点标定 and 启用灵敏度换算 write the device's calibration beside the
// window: the page tells the wait with its buttons off, and the outcome once
// the answer, whose commit was lost, has come and the image was read back.
TEST_F(CalibrationFolderTest, TheCalibrationSwitchesShowTheWaitUntilTheirAnswerComes)
{
    struct Case {
        const char* button;
        bool enable;
        // Only the start of the status line; the check below uses startsWith, so more text may
        // follow it.
        const char* told;
    };
    for (const Case& c : {Case{"enableLoadingCalibration", true, "已启用多点标定；铭牌参数和原始点表均保留。"},
                          Case{"applyNameplateScale", false, "已应用灵敏度换算；此操作不覆盖设备多点标定"}}) {
        SCOPED_TRACE(c.button);
        DeviceBench bench;
        const tqx500::SerialEndpoint endpoint = bench.plugUnderName("USB-1", DeviceBench::loadCell("EMU-SW"));
        auto controller = bench.controller();
        controller->setDeviceClock(bench.hurriedClock());
        ASSERT_TRUE(controller->connectTqx500(QString()));
        for (const ChannelDescriptor& channel : controller->channels())
            if (channel.input == InputKind::bridge && !channel.calculated)
                controller->selectChannel(channel.id);
        ASSERT_NE(controller->selectedChannel(), nullptr);
        // Enabling starts from a table saved not enabled; the nameplate from one in force.
        ASSERT_TRUE(controller->saveLoadingCalibration(
            {{0.0, 0.0}, {1000.0, 50.0}, {2000.0, 100.0}}, 2, std::nullopt,
            c.enable ? std::optional(MultipointParameters{4, 100.0, 0.0}) : std::nullopt));
        CalibrationPanel panel(controller.get(), nullptr, nullptr, nullptr);
        panel.refresh();
        auto* button = panel.findChild<QPushButton*>(QString::fromLatin1(c.button));
        auto* status = panel.findChild<QLabel*>(QStringLiteral("calibrationStatus"));
        ASSERT_TRUE(button && status);
        // The button has to be live first. Otherwise the click would do nothing and finding it
        // disabled afterwards would prove nothing.
        ASSERT_TRUE(button->isEnabled());
        // Scripted only now, after the table was saved above, so that the lost answer meets the
        // commit of the switch and not that of the preparation.
        bench.emulator(endpoint)->script(tqx500::kOpCommitPortable, Tqx500Answer::answerLost);

        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(controller->calibrationWriteRunning());
        EXPECT_EQ(status->text(), uiText("正在将标定写入采集器并读回核对…"));
        for (const char* name : {"enableLoadingCalibration", "applyNameplateScale", "saveLoadingCalibration",
                                 "recallLoadingCalibration", "cancelCalibration"})
            EXPECT_FALSE(panel.findChild<QPushButton*>(QString::fromLatin1(name))->isEnabled()) << name;

        ASSERT_TRUE(eventually([&] { return !controller->calibrationWriteRunning(); }));
        EXPECT_TRUE(status->text().startsWith(uiText(c.told))) << status->text().toStdString();
        EXPECT_NE(status->property("tone").toString(), QStringLiteral("error"));
        // Enabling must leave points in the scale and the nameplate must leave none: with c.enable
        // true, empty() has to be false.
        EXPECT_EQ(controller->selectedChannel()->scale.points.empty(), !c.enable);
        controller.reset();
        bench.unplug(endpoint);
    }
}

// The sensor serial saved on its own goes to the device beside the window:
// the status line tells the wait, then the outcome; the typed serial stays
// until the device has taken it, and stays when the device refuses it.
TEST_F(CalibrationFolderTest, ASerialSavedToTheDeviceStaysTypedUntilItsAnswerComes)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the device refuses" : "the device takes it");
        DeviceBench bench;
        const tqx500::SerialEndpoint endpoint = bench.plugUnderName("USB-1", DeviceBench::loadCell("EMU-SN"));
        auto controller = bench.controller();
        controller->setDeviceClock(bench.hurriedClock());
        ASSERT_TRUE(controller->connectTqx500(QString()));
        for (const ChannelDescriptor& channel : controller->channels())
            if (channel.input == InputKind::bridge && !channel.calculated)
                controller->selectChannel(channel.id);
        ASSERT_NE(controller->selectedChannel(), nullptr);
        CalibrationPanel panel(controller.get(), nullptr, nullptr, nullptr);
        auto* serial = panel.findChild<QLineEdit*>(QStringLiteral("loadingSensorSerial"));
        auto* save = panel.findChild<QPushButton*>(QStringLiteral("saveLoadingSensorSerial"));
        auto* status = panel.findChild<QLabel*>(QStringLiteral("calibrationStatus"));
        ASSERT_TRUE(serial && save && status);
        serial->setFocus();
        // Replaces the text by key presses, as a user would. Unlike setText(), these also make the
        // line edit emit textEdited.
        serial->selectAll();
        QTest::keyClick(serial, Qt::Key_Backspace);
        QTest::keyClicks(serial, QStringLiteral("5150"));
        ASSERT_TRUE(save->isEnabled());
        if (refused)
            bench.emulator(endpoint)->script(tqx500::kOpWriteSensor, Tqx500Answer::reject);

        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_TRUE(controller->nameplateSaveRunning());
        EXPECT_EQ(status->text(), uiText("正在将铭牌参数写入采集器并读回…"));
        EXPECT_TRUE(panel.hasSensorSerialDraft());
        // The draft is still there, so it is the running write that keeps the button off.
        EXPECT_FALSE(save->isEnabled());

        ASSERT_TRUE(eventually([&] { return !controller->nameplateSaveRunning(); }));
        if (refused) {
            EXPECT_TRUE(panel.hasSensorSerialDraft());
            EXPECT_EQ(status->property("tone").toString(), QStringLiteral("error"));
            // After a refusal the channel must not show the typed serial, although the field still
            // holds it.
            EXPECT_NE(controller->selectedChannel()->sensor.serial, "5150");
        } else {
            EXPECT_FALSE(panel.hasSensorSerialDraft());
            EXPECT_EQ(status->text(), uiText("传感器 SN 与铭牌参数已保存至设备并读回"));
            EXPECT_EQ(controller->selectedChannel()->sensor.serial, "5150");
            // The emulator keeps the serial as a number while the channel keeps text, hence the
            // two forms of 5150.
            EXPECT_EQ(bench.emulator(endpoint)->sensor().serial, 5150u);
        }
        // What the controller says after the answer is no longer the save's.
        const QString told = status->text();
        emit controller->message(QStringLiteral("später"));
        EXPECT_EQ(status->text(), told);
        controller.reset();
        bench.unplug(endpoint);
    }
}

} // namespace
} // namespace mirast::desktop::testing
