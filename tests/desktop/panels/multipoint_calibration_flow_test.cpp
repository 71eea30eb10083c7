// The emulator names a member `emit`; the device bench brings it in before
// Qt's keyword macro exists, so it comes first.
#include "desktop/controller/device_bench.h"

#include "desktop/foundation/i18n.h"
#include "desktop/panels/multipoint_session.h"
#include "support/window_thread_pending.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace mirast::desktop::testing {
namespace {

constexpr std::size_t kPoints = 5;

std::string bridgeId(const Controller& controller)
{
    for (const ChannelDescriptor& channel : controller.channels())
        if (channel.input == InputKind::bridge && !channel.calculated && !channel.deviceCalculated)
            return channel.id;
    return {};
}

// Five points captured on the selected bridge channel through the
// controller, saved, and found again by a controller started afresh.
class MultipointCalibrationFlow : public CalibrationFolderTest {
protected:
    // Captures every row while preview runs; each capture is followed on
    // the controller's polls until the engine ends it.
    void captureAll(Controller& controller, MultipointSession& session)
    {
        session.draft.captures.assign(kPoints, std::nullopt);
        ASSERT_TRUE(controller.startPreview());
        for (std::size_t row = 0; row < kPoints; ++row) {
            ASSERT_EQ(session.capture(false, static_cast<int>(row), 0.0), MultipointSession::CaptureStart::started)
                << statuses_.join("|").toStdString();
            // The one poll before returning shows the capture running, or
            // already ended when a stalled test machine let enough samples in.
            std::optional<MultipointSession::Finished> finished;
            if (!controller.snapshot().captureActive)
                finished = session.collect(false);
            ASSERT_TRUE(controller.snapshot().captureActive || finished.has_value());
            ASSERT_TRUE(finished || eventually([&] {
                controller.poll();
                finished = session.collect(false);
                return finished.has_value();
            }));
            ASSERT_TRUE(finished->accepted) << finished->shown.status.toStdString();
        }
    }

    // Loads as the user would have applied them: proportional to what each
    // row measured, the first row being the zero load.
    QStringList targets(const MultipointSession& session, double range) const
    {
        const double zero = session.draft.captures[0]->mean;
        double span = 0.0;
        for (const auto& c : session.draft.captures)
            span = std::max(span, std::abs(c->mean - zero));
        QStringList texts;
        for (const auto& c : session.draft.captures)
            texts << QString::number((c->mean - zero) / span * range * 0.9, 'f', 3);
        return texts;
    }

    // Saves parameters (which stops preview once the table is complete), then
    // the calibration, and puts it into use.
    void save(Controller& controller, MultipointSession& session, double range)
    {
        const MultipointParameters parameters = controller.multipointParameters();
        ASSERT_TRUE(session.saveParameters(parameters, false)) << statuses_.join("|").toStdString();
        // The device's worker ends the preview after the stop has returned.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            controller.poll();
            return !controller.snapshot().running;
        }));
        EXPECT_TRUE(session.draft.parametersSaved);
        // A save to a device is answered later, while the window turns.
        const QMetaObject::Connection answered = QObject::connect(
            &controller, &Controller::calibrationWriteFinished, [&](bool written) { session.finishDeviceSave(written); });
        const bool saved = session.saveCalibration(targets(session, range), false, false, parameters);
        if (!saved && session.savingToDevice())
            EXPECT_TRUE(eventually([&] { return !session.savingToDevice(); }));
        QObject::disconnect(answered);
        ASSERT_TRUE(saved || !session.draft.calibrationDirty) << statuses_.join("|").toStdString();
        EXPECT_FALSE(session.draft.calibrationDirty);
        // A calibration under its own parameters is stored first and put into
        // use by the enable action.
        EXPECT_EQ(statuses_.back(), bridgeSavedText(false));
        EXPECT_TRUE(controller.selectedChannel()->scale.points.empty());
        ASSERT_TRUE(mirast::testing::enableSwitchStillOnWindowThread([&] { return session.enable(); }))
            << statuses_.join("|").toStdString();
        EXPECT_TRUE(statuses_.back().startsWith(uiText("已启用多点标定；铭牌参数和原始点表均保留。")));
    }

    std::unique_ptr<MultipointSession> session(Controller& controller)
    {
        return std::make_unique<MultipointSession>(controller, [this](const QString& text) { statuses_ << text; });
    }

    bool folderHoldsFiles() const { return !QDir(folder_.path()).entryList(QDir::Files).isEmpty(); }
    QStringList statuses_;
    DeviceBench bench_;
};

TEST_F(MultipointCalibrationFlow, SimulatorBridgeCalibrationSurvivesARestart)
{
    std::vector<CalibrationPoint> saved;
    {
        auto controller = simulatorController();
        ASSERT_TRUE(controller->applySensorSettings({4, 2.0, 1000.0, true}, std::nullopt));
        ASSERT_EQ(controller->selectedChannel()->input, InputKind::bridge);
        auto flow = session(*controller);
        captureAll(*controller, *flow);
        save(*controller, *flow, 1000.0);
        saved = controller->selectedChannel()->scale.points;
        ASSERT_EQ(saved.size(), kPoints);
        EXPECT_TRUE(QFile::exists(controller->calibrationPath()));
    }
    auto restarted = simulatorController();
    EXPECT_EQ(restarted->selectedChannel()->scale.points, saved);
    EXPECT_TRUE(QFile::exists(restarted->calibrationPath()));
    EXPECT_TRUE(folderHoldsFiles());

    // Read back, the saved table replaces the draft and shows raw codes.
    auto flow = session(*restarted);
    const std::optional<RecalledTable> table = flow->recall();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rows.size(), kPoints);
    EXPECT_EQ(table->rows[0][4], uiText("已读回 / 修正码"));
    EXPECT_FALSE(flow->draft.slotsExist());
}



TEST_F(MultipointCalibrationFlow, DeviceBridgeCalibrationTravelsInThePortableImage)
{
    const tqx500::SerialEndpoint endpoint = bench_.plug("USB-1", DeviceBench::loadCell("EMU-CAL"));
    std::vector<CalibrationPoint> saved;
    {
        auto controller = bench_.controller();
        ASSERT_TRUE(controller->connectTqx500(QString()));
        controller->selectChannel(bridgeId(*controller));
        ASSERT_TRUE(controller->hardwareMode());
        auto flow = session(*controller);
        captureAll(*controller, *flow);
        EXPECT_EQ(statuses_.at(statuses_.size() - 2), uiText("正在采集固件校准电压，请保持载荷稳定……"));
        save(*controller, *flow, 100.0);
        const ScaleModel scale = controller->selectedChannel()->scale;
        EXPECT_TRUE(scale.voltageInput) << "the curve takes firmware-calibrated microvolts";
        saved = scale.points;
        ASSERT_EQ(saved.size(), kPoints);
        ASSERT_TRUE(bench_.emulator(endpoint)->portableImage());
    }
    auto restarted = bench_.controller();
    ASSERT_TRUE(restarted->connectTqx500(QString()));
    restarted->selectChannel(bridgeId(*restarted));
    EXPECT_EQ(restarted->selectedChannel()->scale.points, saved);
    EXPECT_TRUE(folderHoldsFiles()) << "a local backup beside the device image";

    auto flow = session(*restarted);
    const std::optional<RecalledTable> table = flow->recall();
    ASSERT_TRUE(table) << statuses_.join("|").toStdString();
    EXPECT_EQ(table->rows.size(), kPoints);
    EXPECT_EQ(table->headers.at(2), uiText("校准电压（µV）"));
    EXPECT_EQ(table->rows[0][4], uiText("设备曲线"));
}

} // namespace
} // namespace mirast::desktop::testing
