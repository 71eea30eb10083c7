#include "device_bench.h"

#include "core/scale_model.h"
#include "desktop/controller/calibration_json.h"
#include "desktop/controller/calibration_store.h"
#include "desktop/controller/file_failure.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"
#include "tqx500/portable_calibration.h"
#include "tqx500/protocol.h"
#include "support/portable_calibration_sample.h"
#include "support/teds_load_cell_sample.h"
#include "tqx500/teds_codec.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>

#include <cerrno>
#include <functional>

namespace mirast::desktop::testing {
namespace {

using mirast::testing::Tqx500Answer;
using mirast::testing::Tqx500EmulatorConfig;
namespace wire = mirast::testing::wire;

constexpr std::uint32_t kTedsSerial = 4711;

// The basic TEDS and the template stream with their bits flipped: the chip
// answers, but nothing in it can be trusted.
std::vector<std::uint8_t> damagedImage()
{
    std::vector<std::uint8_t> image = mirast::testing::loadCellTedsImage(kTedsSerial);
    for (std::size_t i = 0; i < 48; ++i)
        image[i] ^= 0x5A;
    return image;
}

wire::TedsHeader tedsHeader()
{
    wire::TedsHeader header;
    header.manufacturerId = 14000;
    header.serial = kTedsSerial;
    header.romId = 0x2D;
    return header;
}

Tqx500EmulatorConfig configuredDevice()
{
    return DeviceBench::loadCell("EMU-CAL");
}

// One hot-plug tick, its device reads done and their result applied. A
// tick that meets a check still reading starts none until that one has
// ended; so does this.
void runHotplugCheck(Controller& controller)
{
    QTimer* timer = controller.findChild<QTimer*>("tedsHotplugTimer");
    ASSERT_TRUE(eventually([&] {
        return QMetaObject::invokeMethod(timer, "timeout") && controller.tedsHotplugCheckRunning();
    }));
    ASSERT_TRUE(eventually([&] { return !controller.tedsHotplugCheckRunning(); }));
}

QString connectedText(const QString& label)
{
    return uiText("已连接 ") + label + uiText("。开始预览时开启激励，停止时关闭激励。");
}

class DeviceCalibration : public CalibrationFolderTest {
protected:

    std::unique_ptr<Controller> connect()
    {
        auto controller = bench_.controller();
        controller->setDeviceClock(bench_.hurriedClock());
        messages_ = std::make_unique<Messages>(*controller);
        notices_ = std::make_unique<Messages>(*controller, &Controller::lastingNotice);
        notes_ = std::make_unique<Messages>(*controller, &Controller::lastingNote);
        tedsApplied_ = std::make_unique<QSignalSpy>(controller.get(), &Controller::tedsApplied);
        EXPECT_TRUE(controller->connectTqx500(QString()));
        return controller;
    }

    static std::string bridgeId(const Controller& controller)
    {
        for (const ChannelDescriptor& channel : controller.channels())
            if (channel.input == InputKind::bridge && !channel.calculated)
                return channel.id;
        return {};
    }

    // Automatic connection of whatever is plugged in, as the window runs it.
    std::unique_ptr<Controller> connectAutomatically()
    {
        auto controller = bench_.controller();
        controller->setDeviceClock(bench_.hurriedClock());
        messages_ = std::make_unique<Messages>(*controller);
        notices_ = std::make_unique<Messages>(*controller, &Controller::lastingNotice);
        notes_ = std::make_unique<Messages>(*controller, &Controller::lastingNote);
        tedsApplied_ = std::make_unique<QSignalSpy>(controller.get(), &Controller::tedsApplied);
        controller->setAutoConnectionEnabled(true);
        EXPECT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
        return controller;
    }

    template <typename Condition> static bool ticksUntil(Controller& controller, Condition condition)
    {
        return eventually([&] {
            controller.autoConnectTqx500();
            return condition();
        });
    }

    // A device whose line was found lost, opened anew on its new line.
    static void awaitReconnection(Controller& controller, const std::shared_ptr<std::atomic<bool>>& lostLine)
    {
        ASSERT_TRUE(lostLine->load());
        controller.poll();
        ASSERT_TRUE(ticksUntil(controller, [&] {
            const auto& contexts = controller.hardwareContexts();
            return contexts.size() == 1 && contexts.front().lineLost != lostLine && !contexts.front().lineLost->load();
        }));
    }

    // Unplugged and back at once while the preview runs: the preview finds
    // the line gone and the device is connected anew without a click.
    void replugDuringPreview(Controller& controller, const tqx500::SerialEndpoint& endpoint,
                             const std::function<void()>& whilePluggedOut = {})
    {
        const auto line = controller.hardwareContexts().front().lineLost;
        if (!controller.snapshot().running)
            ASSERT_TRUE(controller.startPreview());
        ASSERT_TRUE(eventually([&] { return bench_.emulator(endpoint)->samplesSent() > 0; }));
        bench_.replug(endpoint);
        if (whilePluggedOut)
            whilePluggedOut();
        ASSERT_TRUE(eventually([&] { return !controller.snapshot().running && line->load(); }));
        awaitReconnection(controller, line);
    }

    DeviceBench bench_;
    std::unique_ptr<Messages> messages_;
    // What the window keeps until seen: a reconnection's notes.
    std::unique_ptr<Messages> notices_;
    // Those that change nothing the user made.
    std::unique_ptr<Messages> notes_;
    std::unique_ptr<QSignalSpy> tedsApplied_;
};

TEST_F(DeviceCalibration, TedsReadOnConnectionReplacesTheNameplateOnlyWhenItIsSound)
{
    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> memory; // none: no chip on the line
        int status;
        bool hasTemplate;
        bool applied;
    };
    const Case cases[] = {
        {"load cell image", mirast::testing::loadCellTedsImage(kTedsSerial), 0, true, true},
        {"no TEDS chip", std::nullopt, 2, false, false},
        {"damaged image", damagedImage(), 0, false, false},
    };
    ASSERT_FALSE(tqx500::decodeTedsBridgeTemplate(damagedImage()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tqx500::SerialEndpoint endpoint = bench_.plug(std::string("USB-") + c.name, configuredDevice());
        if (c.memory)
            bench_.emulator(endpoint)->setTeds(tedsHeader(), *c.memory);
        auto controller = connect();
        const std::string id = bridgeId(*controller);
        ASSERT_FALSE(id.empty());
        controller->selectChannel(id);
        const ChannelDescriptor* channel = controller->selectedChannel();
        ASSERT_NE(channel, nullptr);

        const auto reads = linesOf(*controller, "teds_auto_read");
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads.front().value("channel").toString(), QString::fromStdString(id));
        EXPECT_EQ(reads.front().value("status").toInt(), c.status);
        EXPECT_EQ(reads.front().value("hasTemplate").toBool(), c.hasTemplate);
        EXPECT_EQ(controller->tedsReadouts().count(id), 1u);
        EXPECT_EQ(controller->hasTedsOverride(id), c.applied);
        EXPECT_EQ(tedsApplied_->count(), c.applied ? 1 : 0);

        const QString label = controller->connectionLabel();
        ASSERT_TRUE(channel->sensor.bridgeSettings);
        if (c.applied) {
            EXPECT_EQ(messages_->last(), connectedText(label) + uiText("已自动读取 TEDS 并启用灵敏度换算。"));
            EXPECT_EQ(channel->sensor.serial, std::to_string(kTedsSerial));
            EXPECT_EQ(channel->sensor.name, "MIRAST · LC-5");
            EXPECT_EQ(channel->sensor.bridgeSettings->unitCode, 47);
        } else {
            // The device's own nameplate stays in force.
            EXPECT_EQ(messages_->last(), connectedText(label));
            EXPECT_EQ(channel->sensor.serial, "123");
            EXPECT_EQ(channel->sensor.bridgeSettings->unitCode, 4);
            EXPECT_DOUBLE_EQ(channel->sensor.bridgeSettings->sensitivityMvPerV, 2.0);
        }
        EXPECT_TRUE(linesOf(*controller, "teds_auto_read_failed").empty());
        controller.reset();
        bench_.unplug(endpoint);
    }
}

// The connection notice joins translated sentences as they are; in English
// each one ends with its own space, so the TEDS sentence does not run on.
TEST_F(DeviceCalibration, EnglishConnectionNoticeSeparatesItsSentences)
{
    installLanguage(*qApp, QStringLiteral("en"));
    const auto restore = qScopeGuard([] { installLanguage(*qApp, QStringLiteral("zh_CN")); });
    for (const char* name : {"USB-A", "USB-B"}) {
        SCOPED_TRACE(name);
        const tqx500::SerialEndpoint endpoint = bench_.plug(name, configuredDevice());
        bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
        auto controller = connect();
        const QString notice = messages_->last();
        EXPECT_TRUE(notice.endsWith(QStringLiteral("stops. TEDS read automatically and sensitivity scaling enabled.")))
            << notice.toStdString();
    }
}

TEST_F(DeviceCalibration, ReadingTedsOnRequestAppliesItAndALostChipRestoresTheDevice)
{
    const tqx500::SerialEndpoint endpoint = bench_.plug("USB-1", configuredDevice());
    auto controller = connect();
    const std::string id = bridgeId(*controller);
    controller->selectChannel(id);
    EXPECT_TRUE(controller->supportsTeds());
    EXPECT_FALSE(controller->hasTedsOverride());

    // No chip yet: nothing to apply and nothing to undo.
    EXPECT_FALSE(controller->readTeds());
    EXPECT_EQ(messages_->last(), uiText("未读到有效 TEDS：%1。").arg(uiText("未检测到 TEDS 芯片（可能未接传感器或传感器不带 TEDS）")));

    bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
    EXPECT_TRUE(controller->readTeds());
    EXPECT_TRUE(controller->hasTedsOverride());
    EXPECT_EQ(controller->selectedChannel()->sensor.serial, std::to_string(kTedsSerial));
    EXPECT_EQ(messages_->last(), uiText("已读取 TEDS（SN %1，灵敏度 %2 mV/V，量程 %3 %4），已自动填充并启用灵敏度换算。")
                                     .arg("4711", "2.0000", "5", "kN"));
    const auto read = controller->tedsReadout();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->memory, mirast::testing::loadCellTedsImage(kTedsSerial));

    bench_.emulator(endpoint)->setTedsError(2);
    EXPECT_FALSE(controller->readTeds());
    EXPECT_FALSE(controller->hasTedsOverride());
    EXPECT_EQ(controller->selectedChannel()->sensor.serial, "123");
    EXPECT_EQ(messages_->last(), uiText("未读到有效 TEDS（%1），已恢复设备原有传感器参数。")
                                     .arg(uiText("未检测到 TEDS 芯片（可能未接传感器或传感器不带 TEDS）")));
}

const std::vector<CalibrationPoint> kPoints{{0.0, 0.0}, {1000.0, 50.0}, {2000.0, 100.0}};

const ChannelDescriptor* channelOf(const std::vector<ChannelDescriptor>& channels, const std::string& id)
{
    for (const ChannelDescriptor& channel : channels)
        if (channel.id == id)
            return &channel;
    return nullptr;
}

TEST_F(DeviceCalibration, PortableCalibrationIsWrittenToTheDeviceAndARefusedCommitKeepsThePrevious)
{
    const tqx500::SerialEndpoint endpoint = bench_.plug("USB-1", configuredDevice());
    auto controller = connect();
    controller->selectChannel(bridgeId(*controller));
    const auto device = bench_.emulator(endpoint);
    ASSERT_FALSE(device->portableImage());

    ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
    EXPECT_EQ(messages_->last(), uiText("标定已写入采集器并读回确认，换电脑连接后自动使用，无需本机档案"));
    const auto stored = device->portableImage();
    ASSERT_TRUE(stored);
    const ScaleModel scale = controller->selectedChannel()->scale;
    ASSERT_EQ(scale.points.size(), kPoints.size());
    EXPECT_TRUE(scale.revision.starts_with("voltage-loading/"));

    // The device refuses to commit the next image: the previous one stays on
    // the device and in force, and the user hears why.
    device->script(tqx500::kOpCommitPortable, Tqx500Answer::errorAck);
    const std::size_t errors = linesOf(*controller, "operation_error").size();
    EXPECT_FALSE(controller->saveLoadingCalibration({{0.0, 0.0}, {1500.0, 90.0}}, 2, std::nullopt, std::nullopt));
    EXPECT_EQ(linesOf(*controller, "operation_error").size(), errors + 1);
    EXPECT_EQ(device->portableImage(), stored);
    EXPECT_EQ(controller->selectedChannel()->scale.points, scale.points);
    EXPECT_EQ(controller->selectedChannel()->scale.revision, scale.revision);
    EXPECT_EQ(device->commandCount(tqx500::kOpAbandonPortable), 1u);
}

// A stored image the device cannot vouch for is set aside at connection: the
// user is told why in the window's language, the event log keeps the
// device's own reason, and the device keeps saying why until a calibration
// is saved to it (a refused save is none). Saving stores a sound one again.
TEST_F(DeviceCalibration, AnUnusableStoredCalibrationConnectsUncalibratedUntilSavedAgain)
{
    struct Case {
        const char* name;
        std::uint8_t commitState;
        const char* reason;
        const char* shown;
    };
    const Case cases[] = {
        {"commit pending", 1, "Portable calibration commit is pending", "设备内标定尚未提交完成"},
        {"commit failed", 3, "Portable calibration device commit failed", "设备提交标定失败"},
    };
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    const QString unusable = uiText("设备内的标定数据不可用（%1），已按未标定连接；重新保存标定即可修复。");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceBench bench;
        const tqx500::SerialEndpoint endpoint = bench.plug("USB-1", configuredDevice());
        const auto device = bench.emulator(endpoint);
        device->setPortableImage(tqx500::encodePortableCalibration(mirast::testing::samplePortableCalibration("123")),
                                 c.commitState);
        auto controller = bench.controller();
        Messages messages(*controller);
        ASSERT_TRUE(controller->connectTqx500(QString()));
        EXPECT_EQ(messages.last(), unusable.arg(uiText(c.shown)));
        const auto logged = linesOf(*controller, "stored_calibration_unusable");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].value("reason").toString(), QString::fromLatin1(c.reason));
        EXPECT_EQ(logged[0].value("port").toString(), QString::fromStdString(endpoint.port));
        controller->selectChannel(bridgeId(*controller));
        const std::string deviceId = controller->selectedChannel()->deviceId;
        EXPECT_TRUE(controller->selectedChannel()->scale.points.empty());
        EXPECT_EQ(controller->storedCalibrationProblem(deviceId), uiText(c.shown));

        device->script(tqx500::kOpCommitPortable, Tqx500Answer::errorAck);
        EXPECT_FALSE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
        EXPECT_EQ(controller->storedCalibrationProblem(deviceId), uiText(c.shown));
        device->script(tqx500::kOpCommitPortable, Tqx500Answer::normal);
        ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
        EXPECT_TRUE(controller->storedCalibrationProblem(deviceId).isEmpty());
        ASSERT_TRUE(controller->setScenario(false));
        messages.clear();
        ASSERT_TRUE(controller->connectTqx500(QString()));
        for (const QString& text : messages.all())
            EXPECT_FALSE(text.startsWith(unusable.left(8))) << text.toStdString();
        controller->selectChannel(bridgeId(*controller));
        EXPECT_EQ(controller->selectedChannel()->scale.points.size(), kPoints.size());
    }
}

// The device refuses a new rate: the channel is read back from the device,
// and an enabled calibration kept on this computer must be laid on it again,
// with the device's own sensor as with a TEDS sensor.
TEST_F(DeviceCalibration, ARefusedRateKeepsTheEnabledCalibration)
{
    for (const bool teds : {false, true}) {
        SCOPED_TRACE(teds ? "TEDS sensor" : "device sensor");
        DeviceBench bench;
        const tqx500::SerialEndpoint endpoint = bench.plug("USB-1", configuredDevice());
        const auto device = bench.emulator(endpoint);
        if (teds)
            device->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
        auto controller = bench.controller();
        Messages messages(*controller);
        ASSERT_TRUE(controller->connectTqx500(QString()));
        controller->selectChannel(bridgeId(*controller));
        ASSERT_EQ(controller->hasTedsOverride(), teds);
        ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, MultipointParameters{4, 100.0, 0.0}));
        ASSERT_TRUE(controller->useLoadingScale()) << messages.last().toStdString();
        const ScaleModel calibrated = controller->selectedChannel()->scale;
        ASSERT_TRUE(calibrated.revision.starts_with("multipoint/"));

        device->script(tqx500::kOpSetRate, Tqx500Answer::reject);
        const ChannelDescriptor before = *controller->selectedChannel();
        EXPECT_FALSE(controller->applySettings({{1200, 1}, before.gain, before.sixWire}));

        const std::vector<ChannelDescriptor> engineChannels = controller->engine().channels();
        const ChannelDescriptor* engineChannel = channelOf(engineChannels, before.id);
        ASSERT_NE(engineChannel, nullptr);
        EXPECT_EQ(engineChannel->scale.revision, calibrated.revision);
        EXPECT_EQ(engineChannel->scale.points, calibrated.points);
        EXPECT_EQ(controller->selectedChannel()->scale.revision, calibrated.revision);
        EXPECT_EQ(controller->hasTedsOverride(), teds);
    }
}

// A sensor plugged into each of two devices while a third channel is
// selected: the one whose calibration was taken with that very sensor gets
// it back and keeps the nameplate saved for it, and the channel list shows
// what the engine measures with.
TEST_F(DeviceCalibration, HotplugAppliesEachNewSensorOnceAndReinstallsItsCalibration)
{
    // Devices are taken in the order of their ports: ports of their own
    // names put A first, whatever terminal numbers the system has free.
    const tqx500::SerialEndpoint a = bench_.plugUnderName("USB-A", configuredDevice());
    Tqx500EmulatorConfig calibrated = configuredDevice();
    calibrated.version.deviceSerial = "EMU-CAL2";
    calibrated.sensor.serial = kTedsSerial;
    const tqx500::SerialEndpoint b = bench_.plugUnderName("USB-B", calibrated);
    auto controller = bench_.controller();
    messages_ = std::make_unique<Messages>(*controller);
    ASSERT_TRUE(controller->setTqx500Connections({a.port, b.port}));
    const std::string idA = "tqx500/USB-A/ch1";
    const std::string idB = "tqx500/USB-B/ch1";
    ASSERT_NE(channelOf(controller->channels(), idA), nullptr);
    ASSERT_NE(channelOf(controller->channels(), idB), nullptr);

    controller->selectChannel(idB);
    ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, MultipointParameters{4, 100.0, 0.0}));
    ASSERT_TRUE(controller->useLoadingScale()) << messages_->last().toStdString();
    controller->selectChannel(idA);

    bench_.emulator(a)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
    bench_.emulator(b)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
    QTimer* timer = controller->findChild<QTimer*>("tedsHotplugTimer");
    ASSERT_NE(timer, nullptr);
    QSignalSpy applied(controller.get(), &Controller::tedsApplied);
    messages_->clear();
    runHotplugCheck(*controller);

    ASSERT_EQ(applied.count(), 2);
    EXPECT_EQ(applied.at(0).at(0).toString(), QString::fromStdString(idA));
    EXPECT_EQ(applied.at(1).at(0).toString(), QString::fromStdString(idB));
    EXPECT_EQ(controller->selectedChannelId(), idA);
    const ChannelDescriptor& sensorB = *channelOf(controller->channels(), idB);
    EXPECT_EQ(messages_->all(),
              std::vector<QString>{uiText("检测到 TEDS 传感器接入（SN %1），采集器中为此传感器存储的铭牌参数继续生效（灵敏度 %2 mV/V，量程 %3 %4），未启用 TEDS 参数。")
                                       .arg("4711", "2.0000", "100", QString::fromStdString(sensorB.sensor.unit))});
    EXPECT_EQ(linesOf(*controller, "teds_hotplug_read").size(), 2u);
    EXPECT_TRUE(controller->hasTedsOverride(idA));
    EXPECT_FALSE(controller->hasTedsOverride(idB));
    EXPECT_EQ(channelOf(controller->channels(), idA)->scale.revision, "teds-template33-v1");
    const std::vector<ChannelDescriptor> engineChannels = controller->engine().channels();
    ASSERT_NE(channelOf(engineChannels, idB), nullptr);
    const ScaleModel measured = channelOf(engineChannels, idB)->scale;
    EXPECT_EQ(measured.points.size(), kPoints.size());
    EXPECT_TRUE(measured.revision.starts_with("multipoint/"));
    EXPECT_EQ(channelOf(controller->channels(), idB)->scale.revision, measured.revision);
    EXPECT_EQ(channelOf(controller->channels(), idB)->scale.points, measured.points);

    // The same sensors on the next tick change nothing.
    runHotplugCheck(*controller);
    EXPECT_EQ(applied.count(), 2);
    EXPECT_EQ(messages_->all().size(), 1u);
}

// The hot-plug check selects each channel it applies a sensor to for a while;
// the selected channel must come back with its own recalled calibration, not
// with the table of the last channel the check touched.
TEST_F(DeviceCalibration, HotplugLeavesTheSelectedChannelItsOwnRecalledCalibration)
{
    const std::vector<CalibrationPoint> pointsA{{0.0, 0.0}, {3000.0, 7.0}, {6000.0, 14.0}};
    struct Case {
        const char* name;
        bool sensorOnA;
    };
    for (const Case c : {Case{"new sensor on the other channel only", false}, Case{"new sensors on both", true}}) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        DeviceBench bench;
        Tqx500EmulatorConfig configA = configuredDevice();
        configA.version.deviceSerial = std::string("EMU-A-") + (c.sensorOnA ? "1" : "0");
        configA.sensor.serial = kTedsSerial;
        Tqx500EmulatorConfig configB = configuredDevice();
        configB.version.deviceSerial = std::string("EMU-B-") + (c.sensorOnA ? "1" : "0");
        configB.sensor.serial = kTedsSerial;
        const tqx500::SerialEndpoint a = bench.plug("USB-A", configA);
        const tqx500::SerialEndpoint b = bench.plug("USB-B", configB);
        auto controller = bench.controller();
        Messages messages(*controller);
        ASSERT_TRUE(controller->setTqx500Connections({a.port, b.port}));
        const std::string idA = "tqx500/USB-A/ch1";
        const std::string idB = "tqx500/USB-B/ch1";

        controller->selectChannel(idB);
        ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, MultipointParameters{4, 100.0, 0.0}))
            << messages.last().toStdString();
        ASSERT_TRUE(controller->useLoadingScale()) << messages.last().toStdString();
        controller->selectChannel(idA);
        ASSERT_TRUE(controller->saveLoadingCalibration(pointsA, 2, std::nullopt, MultipointParameters{4, 100.0, 0.0}))
            << messages.last().toStdString();
        ASSERT_TRUE(controller->useLoadingScale()) << messages.last().toStdString();
        ASSERT_TRUE(controller->recallLoadingCalibration());
        ASSERT_TRUE(controller->calibrationReadback());

        if (c.sensorOnA)
            bench.emulator(a)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
        bench.emulator(b)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
        QSignalSpy applied(controller.get(), &Controller::tedsApplied);
        runHotplugCheck(*controller);
        ASSERT_EQ(applied.count(), c.sensorOnA ? 2 : 1);

        EXPECT_EQ(controller->selectedChannelId(), idA);
        ASSERT_TRUE(controller->calibrationReadback());
        EXPECT_EQ(controller->calibrationReadback()->points, pointsA);
    }
}

// Reading the TEDS by hand fills the nameplate as connection does, and a
// multipoint calibration in force stays in force: the same input reads the
// same load before and after.
TEST_F(DeviceCalibration, ReadingTedsByHandKeepsAMultipointCalibrationInForce)
{
    const tqx500::SerialEndpoint endpoint = bench_.plug("USB-1", configuredDevice());
    bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
    auto controller = connect();
    controller->selectChannel(bridgeId(*controller));
    ASSERT_TRUE(controller->hasTedsOverride());
    ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, MultipointParameters{4, 100.0, 0.0}));
    ASSERT_TRUE(controller->useLoadingScale()) << messages_->last().toStdString();
    const ScaleModel calibrated = controller->selectedChannel()->scale;
    ASSERT_EQ(calibrated.points.size(), kPoints.size());
    const double before = scaledValue(1500.0, calibrated);

    EXPECT_TRUE(controller->readTeds());
    const ScaleModel after = controller->selectedChannel()->scale;
    EXPECT_EQ(after.revision, calibrated.revision);
    EXPECT_EQ(after.points, calibrated.points);
    EXPECT_DOUBLE_EQ(scaledValue(1500.0, after), before);
    const std::vector<ChannelDescriptor> engineChannels = controller->engine().channels();
    const ChannelDescriptor* measured = channelOf(engineChannels, controller->selectedChannelId());
    ASSERT_NE(measured, nullptr);
    EXPECT_DOUBLE_EQ(scaledValue(1500.0, measured->scale), before);
    EXPECT_TRUE(controller->hasTedsOverride());
    EXPECT_EQ(controller->selectedChannel()->sensor.serial, std::to_string(kTedsSerial));
    EXPECT_EQ(messages_->last(),
              uiText("已读取 TEDS（SN %1，灵敏度 %2 mV/V，量程 %3 %4），已自动填充铭牌参数；多点标定仍在使用。")
                  .arg("4711", "2.0000", "5", "kN"));
    ASSERT_TRUE(controller->calibrationReadback());
    EXPECT_EQ(controller->calibrationReadback()->points, calibrated.points);
}

// The device took the calibration and read it back, but the copy on this
// computer could not be written: the user hears both, as a failure, with the
// system's reason, whether the folder or the file cannot be made.
TEST_F(DeviceCalibration, ARefusedBackupAfterADeviceSaveIsTold)
{
    struct Case {
        const char* name;
        bool folderInTheFilesPlace; // else a file where the folder would go
    };
    const Case cases[] = {{"file in the folder's place", false}, {"folder in the file's place", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("MIRAST_CALIBRATION_DIR", folder_.path().toUtf8());
        const tqx500::SerialEndpoint endpoint = bench_.plug(std::string("USB-") + c.name, configuredDevice());
        auto controller = connect();
        controller->selectChannel(bridgeId(*controller));
        QString expected;
        if (c.folderInTheFilesPlace) {
            const QString backup = controller->calibrationPath() + QStringLiteral(".voltage.json");
            ASSERT_TRUE(QDir().mkpath(backup));
            expected = fileFailureText(uiText("标定文件保存失败"), EISDIR, QFileInfo(backup).absolutePath());
        } else {
            QFile blocker(folder_.filePath(QStringLiteral("blocker")));
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            const QString unreachable = blocker.fileName() + QStringLiteral("/calibrations");
            qputenv("MIRAST_CALIBRATION_DIR", unreachable.toUtf8());
            expected = fileFailureText(uiText("无法创建标定文件夹"), ENOTDIR, unreachable);
        }
        QSignalSpy failures(controller.get(), &Controller::failure);

        EXPECT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
        EXPECT_TRUE(bench_.emulator(endpoint)->portableImage());
        EXPECT_EQ(controller->selectedChannel()->scale.points.size(), kPoints.size());
        expected = uiText("标定已写入采集器并读回确认，但本机备份副本未保存：%1").arg(expected);
        EXPECT_EQ(messages_->last(), expected);
        ASSERT_EQ(failures.count(), 1);
        EXPECT_EQ(failures.at(0).at(0).toString(), expected);
        EXPECT_EQ(linesOf(*controller, "calibration_backup_failed").size(), 1u);
        controller.reset();
        bench_.unplug(endpoint);
    }
}

QString unusableFileLine(const QString& reason, const QString& path);

// A device that keeps no calibration itself explains its table with this
// computer's file. A damaged file is told at connection, where the user
// looks, and left exactly as it was; the channel keeps the scaling it has.
TEST_F(DeviceCalibration, ADamagedLocalCalibrationFileIsToldAtConnectionAndLeftAlone)
{
    Tqx500EmulatorConfig config = configuredDevice();
    config.version.patch = 12;
    const QByteArray sound = QJsonDocument(QJsonObject{{"format", 1},
                                                       {"enabled", true},
                                                       {"valueEncoding", "milli-unit"},
                                                       {"points", QJsonArray{QJsonObject{{"raw", 0}, {"value", 0}}}}})
                                 .toJson();
    QByteArray flipped = sound;
    flipped[0] = static_cast<char>(flipped[0] ^ 0x20);
    struct Case {
        const char* name;
        std::optional<QByteArray> bytes; // none: a folder in the file's place
        const char* reason;
    };
    const Case cases[] = {
        {"truncated", sound.left(sound.size() / 2), "内容已损坏"},
        {"byte flipped", flipped, "内容已损坏"},
        {"empty", QByteArray(), "文件为空"},
        {"folder", std::nullopt, "不是普通文件"},
        {"over 64 KiB", QByteArray(65537, ' '), "大于 64 KiB"},
    };
    QString path;
    std::string deviceId;
    {
        const tqx500::SerialEndpoint endpoint = bench_.plug("USB-0", config);
        auto controller = connect();
        controller->selectChannel(bridgeId(*controller));
        path = controller->calibrationPath();
        deviceId = controller->selectedChannel()->deviceId;
        EXPECT_TRUE(controller->calibrationFileProblem(deviceId).isEmpty()) << "no file, nothing to tell";
        controller.reset();
        bench_.unplug(endpoint);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        QDir(path).removeRecursively();
        if (c.bytes) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(*c.bytes), c.bytes->size());
        } else {
            ASSERT_TRUE(QDir().mkpath(path));
        }
        const QDateTime written = QFileInfo(path).lastModified();
        const tqx500::SerialEndpoint endpoint = bench_.plug("USB-0", config);
        auto controller = bench_.controller();
        Messages messages(*controller);
        QSignalSpy failures(controller.get(), &Controller::failure);
        ASSERT_TRUE(controller->connectTqx500(QString()));
        controller->selectChannel(bridgeId(*controller));

        const QString line = unusableFileLine(uiText(c.reason), path);
        EXPECT_EQ(controller->calibrationFileProblem(controller->selectedChannel()->deviceId), line);
        ASSERT_EQ(failures.count(), 1);
        EXPECT_EQ(failures.at(0).at(0).toString(), line);
        const std::vector<QString> shown = messages.all();
        EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end());
        EXPECT_EQ(linesOf(*controller, "calibration_file_unusable").size(), 1u);
        EXPECT_TRUE(controller->selectedChannel()->scale.points.empty());
        if (c.bytes) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), *c.bytes);
        } else {
            EXPECT_TRUE(QFileInfo(path).isDir());
        }
        EXPECT_EQ(QFileInfo(path).lastModified(), written);
        controller.reset();
        bench_.unplug(endpoint);
    }
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QString unusableFileLine(const QString& reason, const QString& path)
{
    return uiText("本机标定文件不可用（%1），未用于换算，文件未改动：%2。此设备的固件不能保存新标定：请把该文件移出标定文件夹，或换回完好的副本，再重新连接。")
        .arg(reason, QDir::toNativeSeparators(path));
}

// Older firmware keeps no calibration itself and explains its channel with
// this computer's copy of one. A save on a device that keeps calibrations
// leaves such a copy for the device's own sensor; the copy for the TEDS
// sensor is the same calibration bound to that sensor as the older firmware
// sees it (it shows the 5 kN cell in N).
class LocalCalibrationCopies : public DeviceCalibration {
protected:
    // The channels' ids, and with them the files' names, follow the USB serial.
    static constexpr const char* kUsbSerial = "USB-OLD";
    static constexpr const char* kDeviceSerial = "EMU-OLD";

    void SetUp() override
    {
        DeviceCalibration::SetUp();
        {
            const tqx500::SerialEndpoint endpoint = bench_.plug(kUsbSerial, DeviceBench::loadCell(kDeviceSerial));
            auto controller = connect();
            controller->selectChannel(bridgeId(*controller));
            ASSERT_TRUE(controller->saveLoadingCalibration(kTwoPoints, 2, std::nullopt, std::nullopt));
            ownPath_ = controller->calibrationPath() + QStringLiteral(".voltage.json");
            controller.reset();
            bench_.unplug(endpoint);
        }
        own_ = fileBytes(ownPath_);
        ASSERT_FALSE(own_.isEmpty());
        const tqx500::SerialEndpoint endpoint = plugOlder(true);
        auto controller = connect();
        controller->selectChannel(bridgeId(*controller));
        ASSERT_TRUE(controller->hasTedsOverride());
        tedsPath_ = controller->calibrationPath() + QStringLiteral(".voltage.json");
        QJsonObject copy = QJsonDocument::fromJson(own_).object();
        QJsonObject bound = binding(*controller->selectedChannel(), QString());
        bound.remove(QStringLiteral("rate"));
        bound[QStringLiteral("electricalRevision")] = copy.value("binding").toObject().value("electricalRevision");
        copy[QStringLiteral("binding")] = bound;
        teds_ = QJsonDocument(copy).toJson();
        controller.reset();
        bench_.unplug(endpoint);
        ASSERT_NE(ownPath_, tedsPath_);
        writeFile(tedsPath_, teds_);
    }

    static Tqx500EmulatorConfig olderDevice()
    {
        Tqx500EmulatorConfig config = DeviceBench::loadCell(kDeviceSerial);
        config.version.patch = 12;
        return config;
    }

    // Plugs in the older device, with the TEDS sensor on its bridge or without.
    tqx500::SerialEndpoint plugOlder(bool teds)
    {
        const tqx500::SerialEndpoint endpoint = bench_.plug(kUsbSerial, olderDevice());
        if (teds)
            bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
        return endpoint;
    }

    static QByteArray damaged(const QByteArray& sound, const std::function<void(QJsonObject&)>& edit)
    {
        QJsonObject file = QJsonDocument::fromJson(sound).object();
        edit(file);
        return QJsonDocument(file).toJson();
    }

    static inline const std::vector<CalibrationPoint> kTwoPoints{{0.0, 0.0}, {2000.0, 100.0}};

    QString ownPath_;
    QString tedsPath_;
    QByteArray own_;
    QByteArray teds_;
};

// One flipped bit can leave the JSON whole: such a file is told as the
// damage that breaks the syntax is, on the way the calibration would have
// come in, and is never used for scaling. The file stays as it was.
TEST_F(LocalCalibrationCopies, AFileThatParsesButCannotBeUsedIsToldWhereverItWouldBeInstalled)
{
    // The sound copies calibrate the older device, with the TEDS sensor and without.
    for (const bool teds : {false, true}) {
        SCOPED_TRACE(teds ? "sound, TEDS" : "sound, no TEDS");
        const tqx500::SerialEndpoint endpoint = plugOlder(teds);
        auto controller = connect();
        controller->selectChannel(bridgeId(*controller));
        EXPECT_EQ(controller->hasTedsOverride(), teds);
        EXPECT_EQ(controller->selectedChannel()->scale.points.size(), kTwoPoints.size());
        EXPECT_TRUE(controller->selectedChannel()->scale.voltageInput);
        EXPECT_TRUE(controller->calibrationFileProblem(controller->selectedChannel()->deviceId).isEmpty());
        controller.reset();
        bench_.unplug(endpoint);
    }

    const QString missing = uiText("字段“%1”缺失或无效");
    struct Damage {
        const char* name;
        std::function<void(QJsonObject&)> edit;
        QString reason;
    };
    const Damage damages[] = {
        {"format 2 to 3", [](QJsonObject& o) { o["format"] = 3; }, uiText("格式版本未知")},
        {"µV to µW", [](QJsonObject& o) { o["inputUnit"] = QStringLiteral("µW"); }, uiText("单位无效")},
        {"a point removed",
         [](QJsonObject& o) {
             QJsonArray points = o["points"].toArray();
             points.removeFirst();
             o["points"] = points;
         },
         uiText("标定点无效")},
        {"points out of order",
         [](QJsonObject& o) {
             const QJsonArray points = o["points"].toArray();
             o["points"] = QJsonArray{points.at(1), points.at(0)};
         },
         uiText("标定点无效")},
        {"points to pointr",
         [](QJsonObject& o) {
             o["pointr"] = o.take("points");
         },
         missing.arg("points")},
    };
    enum class Way { connection, connectionWithTeds, readingTeds, readingTedsFindsNone };
    struct Path {
        const char* name;
        Way way;
    };
    const Path paths[] = {
        {"connection without TEDS", Way::connection},
        {"connection with TEDS", Way::connectionWithTeds},
        {"读取 TEDS finds the sensor", Way::readingTeds},
        {"读取 TEDS finds none and the device's sensor is back", Way::readingTedsFindsNone},
    };
    for (const Path& path : paths) {
        // The file of the sensor the channel has once the path is done.
        const bool tedsFile = path.way == Way::connectionWithTeds || path.way == Way::readingTeds;
        const QString file = tedsFile ? tedsPath_ : ownPath_;
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(path.name) + ", " + d.name);
            writeFile(ownPath_, own_);
            writeFile(tedsPath_, teds_);
            const QByteArray bytes = damaged(tedsFile ? teds_ : own_, d.edit);
            writeFile(file, bytes);
            const QDateTime written = QFileInfo(file).lastModified();
            const bool tedsAtConnection = path.way == Way::connectionWithTeds || path.way == Way::readingTedsFindsNone;
            const tqx500::SerialEndpoint endpoint = plugOlder(tedsAtConnection);
            auto controller = bench_.controller();
            Messages messages(*controller);
            QSignalSpy failures(controller.get(), &Controller::failure);
            ASSERT_TRUE(controller->connectTqx500(QString())) << messages.last().toStdString();
            const std::string id = bridgeId(*controller);
            controller->selectChannel(id);
            const std::string deviceId = controller->selectedChannel()->deviceId;
            if (path.way == Way::readingTeds || path.way == Way::readingTedsFindsNone) {
                // Connected with the other, sound copy in force.
                EXPECT_EQ(controller->selectedChannel()->scale.points.size(), kTwoPoints.size());
                EXPECT_EQ(failures.count(), 0);
                if (path.way == Way::readingTeds)
                    bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
                else
                    bench_.emulator(endpoint)->setTedsError(2);
                EXPECT_EQ(controller->readTeds(), path.way == Way::readingTeds);
            }

            const QString line = unusableFileLine(d.reason, file);
            EXPECT_EQ(controller->calibrationFileProblem(deviceId), line);
            EXPECT_EQ(controller->calibrationFileReason(deviceId), d.reason);
            ASSERT_EQ(failures.count(), 1);
            EXPECT_EQ(failures.at(0).at(0).toString(), line);
            const std::vector<QString> shown = messages.all();
            EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end());
            const auto logged = linesOf(*controller, "calibration_file_unusable");
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged.front().value("path").toString(), file);
            EXPECT_EQ(controller->hasTedsOverride(), tedsFile);
            // Neither the panel's channel nor the engine's scales by the damaged file.
            EXPECT_TRUE(controller->selectedChannel()->scale.points.empty());
            const std::vector<ChannelDescriptor> engineChannels = controller->engine().channels();
            const ChannelDescriptor* measured = channelOf(engineChannels, id);
            ASSERT_NE(measured, nullptr);
            EXPECT_TRUE(measured->scale.points.empty());
            EXPECT_EQ(fileBytes(file), bytes);
            EXPECT_EQ(QFileInfo(file).lastModified(), written);
            controller.reset();
            bench_.unplug(endpoint);
        }
    }
}

// The line names the file the channel reads now: another sensor on the
// channel brings its own file, whose damage replaces the line and whose sound
// copy ends it, however the sensor came (读取 TEDS, hot-plug, a typed serial).
TEST_F(LocalCalibrationCopies, TheUnusableFileLineFollowsTheSensorOnTheChannel)
{
    const auto flipFormat = [](QJsonObject& o) { o["format"] = 3; };
    writeFile(tedsPath_, damaged(teds_, flipFormat));
    const tqx500::SerialEndpoint endpoint = plugOlder(true);
    auto controller = connect();
    controller->selectChannel(bridgeId(*controller));
    const std::string deviceId = controller->selectedChannel()->deviceId;
    QSignalSpy failures(controller.get(), &Controller::failure);
    const QString version = uiText("格式版本未知");
    EXPECT_EQ(controller->calibrationFileProblem(deviceId), unusableFileLine(version, tedsPath_));

    // The TEDS sensor leaves; the device's own sensor has a sound copy.
    bench_.emulator(endpoint)->setTedsError(2);
    EXPECT_FALSE(controller->readTeds());
    EXPECT_EQ(controller->selectedChannel()->sensor.serial, "123");
    EXPECT_TRUE(controller->calibrationFileProblem(deviceId).isEmpty());
    EXPECT_TRUE(controller->calibrationFileReason(deviceId).isEmpty());
    EXPECT_EQ(controller->selectedChannel()->scale.points.size(), kTwoPoints.size());
    EXPECT_EQ(failures.count(), 0);

    // Both damaged: each sensor's coming names its own file.
    writeFile(ownPath_, damaged(own_, [](QJsonObject& o) { o["inputUnit"] = QStringLiteral("µW"); }));
    bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
    EXPECT_TRUE(controller->readTeds());
    EXPECT_EQ(controller->calibrationFileProblem(deviceId), unusableFileLine(version, tedsPath_));
    EXPECT_EQ(failures.count(), 1);
    bench_.emulator(endpoint)->setTedsError(2);
    EXPECT_FALSE(controller->readTeds());
    EXPECT_EQ(controller->calibrationFileProblem(deviceId), unusableFileLine(uiText("单位无效"), ownPath_));
    EXPECT_EQ(failures.count(), 2);
    EXPECT_TRUE(controller->selectedChannel()->scale.points.empty());

    // The TEDS sensor plugged in again is found by the hot-plug check, told
    // once, and not again while it stays.
    bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
    runHotplugCheck(*controller);
    EXPECT_TRUE(controller->hasTedsOverride());
    EXPECT_EQ(controller->calibrationFileProblem(deviceId), unusableFileLine(version, tedsPath_));
    ASSERT_EQ(failures.count(), 3);
    EXPECT_EQ(failures.at(2).at(0).toString(), unusableFileLine(version, tedsPath_));
    EXPECT_TRUE(controller->selectedChannel()->scale.points.empty());
    runHotplugCheck(*controller);
    EXPECT_EQ(failures.count(), 3);
    EXPECT_EQ(linesOf(*controller, "calibration_file_unusable").size(), 4u);

    // Reading the saved calibration back tells the same, not a table it fails to explain.
    EXPECT_FALSE(controller->recallLoadingCalibration());
    ASSERT_EQ(failures.count(), 4);
    EXPECT_EQ(failures.at(3).at(0).toString(), unusableFileLine(version, tedsPath_));

    // A serial typed for another sensor, which has no file: the line goes.
    const BridgeSensorSettings nameplate = *controller->selectedChannel()->sensor.bridgeSettings;
    ASSERT_TRUE(controller->applySensorSettings(nameplate, 99u)) << messages_->last().toStdString();
    EXPECT_EQ(controller->selectedChannel()->sensor.serial, "99");
    EXPECT_TRUE(controller->calibrationFileProblem(deviceId).isEmpty());
    EXPECT_EQ(failures.count(), 4);

    // Neither file was touched.
    EXPECT_EQ(fileBytes(tedsPath_), damaged(teds_, flipFormat));
}

// An older device explains a calibration file of an earlier version with
// the table it stores itself. Whichever sensor 读取 TEDS leaves on the
// channel, the calibration reinstalled for it asks the device for that
// table, and the read asks it beside the window, never from its thread.
TEST_F(DeviceCalibration, ReadingTedsAsksAnOlderDeviceForItsStoredTableOffTheWindowsThread)
{
    Tqx500EmulatorConfig config = configuredDevice();
    config.version.patch = 12;
    const tqx500::SerialEndpoint endpoint = bench_.plug("USB-1", config);
    auto controller = connect();
    controller->selectChannel(bridgeId(*controller));
    ASSERT_FALSE(controller->hasTedsOverride());
    const QByteArray earlier = QJsonDocument(QJsonObject{{"format", 1},
                                                         {"enabled", true},
                                                         {"valueEncoding", "milli-unit"},
                                                         {"points", QJsonArray{QJsonObject{{"raw", 0}, {"value", 0}}}}})
                                   .toJson();
    ChannelDescriptor withTeds = *controller->selectedChannel();
    withTeds.sensor.serial = std::to_string(kTedsSerial);
    writeFile(controller->calibrationPath(), earlier);
    writeFile(calibrationFile(withTeds, QString()), earlier);
    struct Step {
        const char* name;
        bool sensorOn;
    };
    const Step steps[] = {{"the TEDS sensor is found", true}, {"the TEDS sensor has gone", false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.sensorOn)
            bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
        else
            bench_.emulator(endpoint)->setTedsError(2);
        bench_.forgetWrites();
        EXPECT_EQ(controller->readTeds(), step.sensorOn);
        EXPECT_EQ(controller->hasTedsOverride(), step.sensorOn);
        const std::vector<std::pair<std::thread::id, std::uint8_t>> writes = bench_.writes();
        EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                                [](const auto& write) {
                                    return write.second == tqx500::kOpReadCalibration10 ||
                                           write.second == tqx500::kOpReadCalibration11;
                                }),
                  1);
        for (const auto& [thread, op] : writes)
            EXPECT_NE(thread, std::this_thread::get_id()) << "op " << int(op) << " written on the window's thread";
    }
}

// An older device keeps its calibration points in a table of its own, which
// explains this computer's calibration file of the earlier format. Only this
// program writes that table, and never to a device it holds: it is read
// once, beside the window, as the device joins, and every later restore of
// the channel's calibration is answered from that read.
class OlderDeviceStoredTable : public DeviceCalibration {
protected:
    static constexpr const char* kUsbSerial = "USB-OLDER";

    void SetUp() override
    {
        DeviceCalibration::SetUp();
        const tqx500::SerialEndpoint endpoint = bench_.plug(kUsbSerial, olderDevice());
        auto controller = connect();
        controller->selectChannel(bridgeId(*controller));
        channel_ = *controller->selectedChannel();
        tag_ = controller->firmwareTag();
        path_ = controller->calibrationPath();
        controller.reset();
        bench_.unplug(endpoint);
    }

    static Tqx500EmulatorConfig olderDevice()
    {
        Tqx500EmulatorConfig config = configuredDevice();
        config.version.patch = 12;
        return config;
    }

    std::uint32_t rateMilliHz() const { return static_cast<std::uint32_t>(std::lround(channel_.rate.hertz() * 1000.0)); }

    // The table the device stores for the channel's gain and rate, its top
    // point at `topLoad` (in the unit's thousandths).
    wire::Calibration storedTable(std::int32_t topLoad) const
    {
        wire::Calibration table;
        table.state = 1;
        table.mode = 2;
        table.gain = channel_.gain;
        table.rateMilliHz = rateMilliHz();
        table.points = {{0, 0}, {200000, topLoad}};
        return table;
    }

    // This computer's enabled file, whose points are those of storedTable(100000).
    void writeLocalFile() const
    {
        QJsonObject bound = binding(channel_, tag_);
        bound["rate"] = rateJson(SampleRate{rateMilliHz(), 1000});
        const QJsonObject file{{"format", 1},
                               {"enabled", true},
                               {"binding", bound},
                               {"points", QJsonArray{QJsonObject{{"raw", 0}, {"value", 0}},
                                                     QJsonObject{{"raw", 200000}, {"value", 100}}}},
                               {"revision", "loading/20260101T000000Z"},
                               {"mode", 2},
                               {"valueEncoding", "milli-unit"}};
        writeFile(path_, QJsonDocument(file).toJson());
    }

    // A command of the device's written on the window's thread.
    std::vector<int> writtenOnWindowsThread() const
    {
        std::vector<int> ops;
        for (const auto& [thread, op] : bench_.writes())
            if (thread == std::this_thread::get_id())
                ops.push_back(op);
        return ops;
    }

    ChannelDescriptor channel_;
    QString tag_;
    QString path_;
};

TEST_F(OlderDeviceStoredTable, EveryRestoreOfTheChannelsCalibrationIsAnsweredWithoutTheWindowReachingTheDevice)
{
    enum class Flow { joining, rateApplied, userRecalls, userEnables, tedsOverrideCleared };
    struct Table {
        const char* name;
        std::int32_t topLoad;
        bool refused; // the device answers the table's read with an error
        QString restoreText; // what the restore tells, when it cannot install the file's calibration
    };
    const Table tables[] = {
        {"matching table", 100000, false, QString()},
        {"other table", 90000, false,
         uiText("采集器中的旧原始码点表已读出，但本机缺少匹配的单位及传感器档案，暂不能启用。需迁入原标定电脑的匹配档案，或按当前条件重新标定；设备点表未改动。")},
        {"read refused", 100000, true, localize(QStringLiteral("TQX500 拒绝命令 38，错误码 5"))},
    };
    const std::pair<Flow, const char*> flows[] = {{Flow::joining, "joining"},
                                                  {Flow::rateApplied, "rate applied"},
                                                  {Flow::userRecalls, "user recalls"},
                                                  {Flow::userEnables, "user enables"},
                                                  {Flow::tedsOverrideCleared, "TEDS override cleared"}};
    writeLocalFile();
    for (const Table& table : tables) {
        for (const auto& [flow, flowName] : flows) {
            SCOPED_TRACE(std::string(table.name) + ", " + flowName);
            const tqx500::SerialEndpoint endpoint = bench_.plug(kUsbSerial, olderDevice());
            const auto emulator = bench_.emulator(endpoint);
            emulator->setCalibration(storedTable(table.topLoad));
            // Refused at every read: the outcome is the same however often the table is asked for.
            for (int i = 0; table.refused && i < 4; ++i)
                emulator->script(tqx500::kOpReadCalibration11, Tqx500Answer::errorAck);
            if (flow == Flow::tedsOverrideCleared)
                emulator->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
            bench_.forgetWrites();
            auto controller = connect();
            controller->selectChannel(channel_.id);
            if (flow != Flow::joining) {
                bench_.forgetWrites();
                messages_->clear();
            }
            QString flowText;
            switch (flow) {
            case Flow::joining:
                flowText = connectedText(controller->connectionLabel());
                break;
            case Flow::rateApplied:
                ASSERT_TRUE(controller->beginApplySettings({SampleRate{1200, 1}, channel_.gain, channel_.sixWire}));
                ASSERT_TRUE(eventually([&] { return !controller->inputConfigurationRunning(); }));
                flowText = uiText("TQX500 配置已应用并从设备读回");
                break;
            case Flow::userRecalls:
                EXPECT_EQ(controller->recallLoadingCalibration(), !table.refused);
                if (table.restoreText.isEmpty())
                    flowText = uiText("已读取保存的点表；点击启用多点标定用于测量换算。");
                break;
            case Flow::userEnables:
                EXPECT_EQ(controller->useLoadingScale(), table.restoreText.isEmpty());
                if (table.restoreText.isEmpty())
                    flowText = uiText("已启用多点标定；铭牌参数和原始点表均保留。") +
                               uiText("已读取保存的点表；点击启用多点标定用于测量换算。");
                break;
            case Flow::tedsOverrideCleared:
                ASSERT_TRUE(controller->hasTedsOverride());
                ASSERT_TRUE(controller->clearTedsOverride());
                flowText = uiText("已清除 TEDS 临时参数并恢复设备原有传感器参数。");
                break;
            }
            std::vector<QString> told;
            for (const QString& text : {table.restoreText, flowText})
                if (!text.isEmpty())
                    told.push_back(text);
            EXPECT_EQ(messages_->all(), told);
            EXPECT_EQ(controller->selectedChannel()->scale.points.size(), table.restoreText.isEmpty() ? 2u : 0u);
            EXPECT_EQ(writtenOnWindowsThread(), std::vector<int>{});
            controller.reset();
            bench_.unplug(endpoint);
        }
    }
}

// A newer device that holds no calibration image is explained by the table
// it keeps too, read as it joined: the user's recall reaches no device from
// the window's thread, whether a table is there or not.
TEST_F(OlderDeviceStoredTable, ANewerDeviceWithoutAnImageIsAnsweredFromTheTableReadAsItJoined)
{
    struct Case {
        const char* name;
        bool stored;
        QString told;
    };
    const Case cases[] = {
        {"a table stored", true,
         uiText("采集器中的旧原始码点表已读出，但本机缺少匹配的单位及传感器档案，暂不能启用。需迁入原标定电脑的匹配档案，或按当前条件重新标定；设备点表未改动。")},
        {"no table", false, uiText("设备没有已保存的标定点")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tqx500::SerialEndpoint endpoint = bench_.plug(kUsbSerial, configuredDevice());
        if (c.stored)
            bench_.emulator(endpoint)->setCalibration(storedTable(90000));
        auto controller = connect();
        controller->selectChannel(bridgeId(*controller));
        bench_.forgetWrites();
        messages_->clear();
        EXPECT_EQ(controller->recallLoadingCalibration(), c.stored);
        EXPECT_EQ(messages_->last(), c.told);
        EXPECT_EQ(writtenOnWindowsThread(), std::vector<int>{});
        controller.reset();
        bench_.unplug(endpoint);
    }
}

// The copy stands for the device only while it is held: a device unplugged
// and back, or a table read again by 读取 TEDS, is explained by the table read
// last.
TEST_F(OlderDeviceStoredTable, TheTableReadLastIsTheOneUsed)
{
    writeLocalFile();
    const tqx500::SerialEndpoint endpoint = bench_.plugUnderName(kUsbSerial, olderDevice());
    bench_.emulator(endpoint)->setCalibration(storedTable(90000));
    auto controller = connectAutomatically();
    controller->selectChannel(channel_.id);
    ASSERT_TRUE(controller->selectedChannel()->scale.points.empty());

    replugDuringPreview(*controller, endpoint,
                        [&] { bench_.emulator(endpoint)->setCalibration(storedTable(100000)); });
    controller->selectChannel(channel_.id);
    EXPECT_EQ(controller->selectedChannel()->scale.points.size(), 2u) << "the table the device came back with";

    // The table changed behind the program's back is not seen until read again.
    bench_.emulator(endpoint)->setCalibration(storedTable(90000));
    ASSERT_TRUE(controller->applySettings({SampleRate{1200, 1}, channel_.gain, channel_.sixWire}));
    EXPECT_EQ(controller->selectedChannel()->scale.points.size(), 2u) << "the copy kept for the connection";

    bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
    ASSERT_TRUE(controller->readTeds());
    bench_.forgetWrites();
    messages_->clear();
    ASSERT_TRUE(controller->clearTedsOverride());
    EXPECT_TRUE(controller->selectedChannel()->scale.points.empty()) << "the table 读取 TEDS read";
    EXPECT_EQ(messages_->all().front(),
              uiText("采集器中的旧原始码点表已读出，但本机缺少匹配的单位及传感器档案，暂不能启用。需迁入原标定电脑的匹配档案，或按当前条件重新标定；设备点表未改动。"));
    EXPECT_EQ(writtenOnWindowsThread(), std::vector<int>{});
}

// A table the device left unanswered as it joined is said to be unread, at
// the connection and at every recall, and the device is not asked from the
// window's thread; the next device job the user starts reads it again, and
// the table read then is the one used.
TEST_F(OlderDeviceStoredTable, ATableUnreadAsTheDeviceJoinedIsReadByTheNextDeviceJob)
{
    enum class Job { inputConfiguration, nameplateSave };
    struct Case {
        const char* name;
        Job job;
        bool answered; // the device answers the read the job makes
    };
    const Case cases[] = {
        {"input configuration, answered", Job::inputConfiguration, true},
        {"nameplate save, answered", Job::nameplateSave, true},
        {"input configuration, unanswered again", Job::inputConfiguration, false},
    };
    writeLocalFile();
    const QString unread = uiText("采集器中保存的标定点表尚未读出；下次对此采集器进行操作时将再次读取。");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tqx500::SerialEndpoint endpoint = bench_.plug(kUsbSerial, olderDevice());
        const auto emulator = bench_.emulator(endpoint);
        emulator->setCalibration(storedTable(100000));
        emulator->script(tqx500::kOpReadCalibration11, Tqx500Answer::silent);
        if (!c.answered)
            emulator->script(tqx500::kOpReadCalibration11, Tqx500Answer::silent);
        auto controller = connect();
        controller->selectChannel(channel_.id);
        EXPECT_EQ(messages_->all(), (std::vector<QString>{unread, connectedText(controller->connectionLabel())}));
        EXPECT_TRUE(notes_->all().empty()) << "said once";
        EXPECT_TRUE(controller->selectedChannel()->scale.points.empty());

        const std::size_t reads = emulator->commandCount(tqx500::kOpReadCalibration11);
        bench_.forgetWrites();
        messages_->clear();
        EXPECT_FALSE(controller->recallLoadingCalibration());
        EXPECT_EQ(messages_->last(), unread);
        EXPECT_EQ(emulator->commandCount(tqx500::kOpReadCalibration11), reads) << "the device is not asked";

        switch (c.job) {
        case Job::inputConfiguration:
            ASSERT_TRUE(controller->beginApplySettings({channel_.rate, channel_.gain, channel_.sixWire}));
            ASSERT_TRUE(eventually([&] { return !controller->inputConfigurationRunning(); }));
            break;
        case Job::nameplateSave:
            ASSERT_TRUE(controller->beginApplySensorSettings(*channel_.sensor.bridgeSettings, std::nullopt));
            ASSERT_TRUE(eventually([&] { return !controller->nameplateSaveRunning(); }));
            break;
        }
        EXPECT_EQ(emulator->commandCount(tqx500::kOpReadCalibration11), reads + 1);
        EXPECT_EQ(controller->selectedChannel()->scale.points.size(), c.answered ? 2u : 0u);
        messages_->clear();
        EXPECT_EQ(controller->recallLoadingCalibration(), c.answered);
        EXPECT_EQ(messages_->last(), c.answered ? uiText("已读取保存的点表；点击启用多点标定用于测量换算。") : unread);
        EXPECT_EQ(writtenOnWindowsThread(), std::vector<int>{});
        controller.reset();
        bench_.unplug(endpoint);
    }
}

// Without a file of this computer's to explain, the table unread as the
// device joined is said once, with why, beside the connection.
TEST_F(OlderDeviceStoredTable, ATableUnreadAsTheDeviceJoinedIsSaidWithoutALocalFile)
{
    const tqx500::SerialEndpoint endpoint = bench_.plug(kUsbSerial, olderDevice());
    bench_.emulator(endpoint)->script(tqx500::kOpReadCalibration11, Tqx500Answer::silent);
    auto controller = connect();
    controller->selectChannel(channel_.id);
    EXPECT_EQ(messages_->all(), std::vector<QString>{connectedText(controller->connectionLabel())});
    const QString name = distinctChannelName(*controller->selectedChannel(), controller->channels());
    EXPECT_EQ(notes_->all(),
              (std::vector<QString>{uiText("%1：采集器中保存的标定点表未能读出（%2）。下次对此采集器进行操作时将再次读取。")
                                        .arg(name, localize(QStringLiteral("TQX500 应答超时，请检查 USB 连接或设备是否被占用")))}));
}

// Saving a TEDS sensor's nameplate to the device keeps the serial the user
// sees and the maker and model the TEDS gave.
TEST_F(DeviceCalibration, SavingATedsNameplateKeepsTheSensorsNameAndSerial)
{
    const tqx500::SerialEndpoint endpoint = bench_.plug("USB-1", configuredDevice());
    bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
    auto controller = connect();
    controller->selectChannel(bridgeId(*controller));
    ASSERT_TRUE(controller->hasTedsOverride());
    const BridgeSensorSettings nameplate = *controller->selectedChannel()->sensor.bridgeSettings;

    ASSERT_TRUE(controller->applySensorSettings(nameplate, std::nullopt)) << messages_->last().toStdString();
    EXPECT_FALSE(controller->hasTedsOverride());
    EXPECT_EQ(bench_.emulator(endpoint)->sensor().serial, kTedsSerial);
    const ChannelDescriptor& channel = *controller->selectedChannel();
    EXPECT_EQ(channel.sensor.serial, std::to_string(kTedsSerial));
    EXPECT_EQ(channel.sensor.name, "MIRAST · LC-5");
    EXPECT_EQ(channel.sensor.bridgeSettings->unitCode, nameplate.unitCode);

    // Another sensor on the channel is no longer the TEDS one.
    ASSERT_TRUE(controller->applySensorSettings(nameplate, 99u));
    EXPECT_EQ(controller->selectedChannel()->sensor.name, "手动配置传感器");
}


QJsonObject jsonFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The device took the calibration but went before it could be read back:
// the save is told as failed, with what may have happened, and once the
// device is back (replugged, or at the next start of the program) the user
// hears which calibration the device holds and uses, apart from the
// temporary connection notice; the backup follows the device only when it
// holds the one the user saved.
TEST_F(DeviceCalibration, ASaveLostBeforeItsReadbackIsSettledWhenTheDeviceIsBack)
{
    const std::vector<CalibrationPoint> newer{{0.0, 0.0}, {1500.0, 80.0}, {3000.0, 160.0}};
    struct Case {
        const char* name;
        bool deviceTookIt;
        bool restart;
    };
    const Case cases[] = {
        {"device holds the new one, replugged", true, false},
        {"device holds the old one, replugged", false, false},
        {"device holds the new one, program restarted", true, true},
        {"device holds the old one, program restarted", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        const tqx500::SerialEndpoint endpoint = bench_.plugUnderName(std::string("USB-") + c.name, configuredDevice());
        auto controller = connectAutomatically();
        controller->selectChannel(bridgeId(*controller));
        ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
        const QString backup = controller->calibrationPath() + QStringLiteral(".voltage.json");
        const QJsonObject older = jsonFile(backup);
        ASSERT_FALSE(older.isEmpty());
        const auto olderImage = bench_.emulator(endpoint)->portableImage();

        bench_.emulator(endpoint)->script(tqx500::kOpCommitPortable, Tqx500Answer::lostAfter);
        const auto line = controller->hardwareContexts().front().lineLost;
        QSignalSpy failures(controller.get(), &Controller::failure);
        EXPECT_FALSE(controller->saveLoadingCalibration(newer, 2, std::nullopt, std::nullopt));
        ASSERT_EQ(failures.count(), 1);
        const QString told = failures.at(0).at(0).toString();
        EXPECT_TRUE(told.startsWith(localize(QStringLiteral("TQX500 串口读取失败")))) << told.toStdString();
        EXPECT_TRUE(told.endsWith(
            uiText("%1。标定可能已写入采集器；采集器重新接入后将读回核对，并告知在用的标定。").arg(QString())))
            << told.toStdString();
        ASSERT_NE(bench_.emulator(endpoint)->portableImage(), olderImage) << "the device took the new one";
        if (!c.deviceTookIt)
            bench_.emulator(endpoint)->setPortableImage(olderImage);
        bench_.replug(endpoint);
        if (c.restart) {
            controller.reset();
            controller = connectAutomatically();
        } else {
            awaitReconnection(*controller, line);
        }

        controller->selectChannel(bridgeId(*controller));
        const std::vector<CalibrationPoint> inForce = controller->selectedChannel()->scale.points;
        ASSERT_EQ(inForce.size(), c.deviceTookIt ? newer.size() : kPoints.size());
        EXPECT_DOUBLE_EQ(inForce.back().value, c.deviceTookIt ? 160.0 : 100.0);
        const QString settled = c.deviceTookIt ? uiText("上次保存后未能读回确认的标定已在采集器中，现按此标定换算。") +
                                                     uiText("本机备份已更新。")
                                               : uiText("上次保存的标定未写入采集器，现按采集器中原有的标定换算。");
        EXPECT_EQ(messages_->last(), connectedText(controller->connectionLabel()));
        EXPECT_EQ(notices_->last(), settled);
        const QJsonObject backedUp = jsonFile(backup);
        EXPECT_EQ(backedUp, c.deviceTookIt ? controller->readCalibrationProfile() : older);
        EXPECT_EQ(QString::fromStdString(controller->selectedChannel()->scale.revision),
                  backedUp.value("revision").toString());
        EXPECT_EQ(linesOf(*controller, "calibration_unverified_settled").size(), 1u);

        // Settled once: the next reconnection tells nothing more.
        notices_->clear();
        replugDuringPreview(*controller, endpoint);
        EXPECT_EQ(messages_->last(), connectedText(controller->connectionLabel()));
        EXPECT_TRUE(notices_->all().empty());
        EXPECT_EQ(jsonFile(backup), backedUp);
        controller.reset();
        bench_.unplug(endpoint);
    }
}

// The device carries the commit out but its answer is lost while the line
// stays up, or it never takes the commit and says nothing: the device is
// read back at once, and the user hears which calibration is in force. When
// the device answers nothing more, not even the read-back, the save is
// settled at the next start of the program, as one cut by a lost line.
// Either way the channel scales with what the device holds, the backup
// follows it, and nothing is left to settle.
TEST_F(DeviceCalibration, ATimedOutSaveIsSettledAtOnceOrAtTheNextStart)
{
    const std::vector<CalibrationPoint> newer{{0.0, 0.0}, {1500.0, 80.0}, {3000.0, 160.0}};
    struct Case {
        const char* name;
        Tqx500Answer commit; // answerLost: carried out; silent: not
        bool silentAfter;    // nor the abandon nor the read-back is answered
    };
    const Case cases[] = {
        {"answer lost, device holds the new one", Tqx500Answer::answerLost, false},
        {"no answer, device holds the old one", Tqx500Answer::silent, false},
        {"answer lost, no read-back, restarted", Tqx500Answer::answerLost, true},
        {"no answer, no read-back, restarted", Tqx500Answer::silent, true},
    };
    const QString timedOut = localize(QStringLiteral("TQX500 应答超时，请检查 USB 连接或设备是否被占用"));
    const QString oldInForce = uiText("上次保存的标定未写入采集器，现按采集器中原有的标定换算。");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        const bool tookIt = c.commit == Tqx500Answer::answerLost;
        const tqx500::SerialEndpoint endpoint = bench_.plugUnderName(std::string("USB-") + c.name, configuredDevice());
        auto controller = connectAutomatically();
        const std::string id = bridgeId(*controller);
        controller->selectChannel(id);
        ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
        const QString backup = controller->calibrationPath() + QStringLiteral(".voltage.json");
        const QString note = controller->calibrationPath() + QStringLiteral(".unverified.json");
        const QJsonObject older = jsonFile(backup);
        ASSERT_FALSE(older.isEmpty());

        const auto emulator = bench_.emulator(endpoint);
        emulator->script(tqx500::kOpCommitPortable, c.commit);
        if (c.silentAfter) {
            emulator->script(tqx500::kOpAbandonPortable, Tqx500Answer::silent);
            emulator->script(tqx500::kOpReadPortableChunk, Tqx500Answer::silent);
        }
        QSignalSpy failures(controller.get(), &Controller::failure);
        const bool saved = controller->saveLoadingCalibration(newer, 2, std::nullopt, std::nullopt);
        ASSERT_FALSE(controller->hardwareContexts().front().lineLost->load()) << "the line stays up";
        if (c.silentAfter) {
            EXPECT_FALSE(saved);
            ASSERT_EQ(failures.count(), 1);
            // Which calibration scales the channel until the write is settled.
            EXPECT_EQ(failures.at(0).at(0).toString(),
                      uiText("%1。标定可能已写入采集器，立即读回核对未成功；核对之前本通道仍按保存前的多点标定换算。采集器下次连接时将再次核对。")
                          .arg(timedOut));
            EXPECT_DOUBLE_EQ(controller->selectedChannel()->scale.points.back().value, 100.0);
            EXPECT_TRUE(QFile::exists(note));
            controller.reset();
            controller = connectAutomatically();
            controller->selectChannel(id);
            EXPECT_EQ(notices_->last(), tookIt ? uiText("上次保存后未能读回确认的标定已在采集器中，现按此标定换算。") +
                                                     uiText("本机备份已更新。")
                                               : oldInForce);
        } else if (tookIt) {
            EXPECT_TRUE(saved);
            EXPECT_EQ(failures.count(), 0);
            EXPECT_EQ(messages_->last(), uiText("标定已写入采集器并读回确认，换电脑连接后自动使用，无需本机档案"));
        } else {
            EXPECT_FALSE(saved);
            ASSERT_EQ(failures.count(), 1);
            EXPECT_EQ(failures.at(0).at(0).toString(), uiText("%1。已立即读回核对：%2").arg(timedOut, oldInForce));
        }
        const ChannelDescriptor& channel = *controller->selectedChannel();
        ASSERT_FALSE(channel.scale.points.empty());
        EXPECT_DOUBLE_EQ(channel.scale.points.back().value, tookIt ? 160.0 : 100.0);
        EXPECT_EQ(jsonFile(backup), tookIt ? controller->readCalibrationProfile() : older);
        EXPECT_FALSE(QFile::exists(note));

        notices_->clear();
        replugDuringPreview(*controller, endpoint);
        EXPECT_TRUE(notices_->all().empty());
        controller.reset();
        bench_.unplug(endpoint);
    }
}

// Switching a calibration on ("启用多点标定") or off (back to the
// nameplate) writes the device's image again, and is settled as a save is:
// with its answer lost on a line still up, the device is read back at once
// and the channel scales by what it holds; with the line lost, the write is
// settled at the reconnection, which says what the device holds.
TEST_F(DeviceCalibration, SwitchingACalibrationOnOrOffIsSettledAsASaveIs)
{
    const MultipointParameters kilonewtons{47, 200.0, 0.0};
    struct Case {
        const char* name;
        bool enable; // else back to the nameplate
        Tqx500Answer commit;
    };
    const Case cases[] = {
        {"enable, answer lost", true, Tqx500Answer::answerLost},
        {"enable, line lost", true, Tqx500Answer::lostAfter},
        {"nameplate, answer lost", false, Tqx500Answer::answerLost},
        {"nameplate, line lost", false, Tqx500Answer::lostAfter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        const tqx500::SerialEndpoint endpoint = bench_.plugUnderName(std::string("USB-") + c.name, configuredDevice());
        auto controller = connectAutomatically();
        const std::string id = bridgeId(*controller);
        controller->selectChannel(id);
        // Enabling starts from a table saved not enabled; the nameplate from one in force.
        ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt,
                                                       c.enable ? std::optional(kilonewtons) : std::nullopt));
        ASSERT_EQ(controller->selectedChannel()->scale.points.empty(), c.enable);
        const QString note = controller->calibrationPath() + QStringLiteral(".unverified.json");
        const QString backup = controller->calibrationPath() + QStringLiteral(".voltage.json");

        bench_.emulator(endpoint)->script(tqx500::kOpCommitPortable, c.commit);
        const auto line = controller->hardwareContexts().front().lineLost;
        QSignalSpy failures(controller.get(), &Controller::failure);
        const bool done = c.enable ? controller->useLoadingScale() : controller->useNameplateScale();
        const auto held = bench_.emulator(endpoint)->portableImage();
        ASSERT_TRUE(held);
        ASSERT_EQ(tqx500::decodePortableCalibration(*held).enabled, c.enable) << "the device took the write";
        if (c.commit == Tqx500Answer::answerLost) {
            EXPECT_TRUE(done);
            EXPECT_EQ(failures.count(), 0);
            EXPECT_FALSE(QFile::exists(note));
        } else {
            EXPECT_FALSE(done);
            ASSERT_EQ(failures.count(), 1);
            EXPECT_TRUE(failures.at(0).at(0).toString().endsWith(
                uiText("%1。标定可能已写入采集器；采集器重新接入后将读回核对，并告知在用的标定。").arg(QString())));
            EXPECT_TRUE(QFile::exists(note));
            bench_.replug(endpoint);
            awaitReconnection(*controller, line);
            controller->selectChannel(id);
            EXPECT_EQ(notices_->last(),
                      (c.enable ? uiText("上次保存后未能读回确认的标定已在采集器中，现按此标定换算。")
                                : uiText("上次保存后未能读回确认的标定已在采集器中，但未启用。")) +
                          uiText("本机备份已更新。"));
            EXPECT_FALSE(QFile::exists(note));
            EXPECT_EQ(jsonFile(backup), controller->readCalibrationProfile());
        }
        // The channel scales by what the device holds.
        EXPECT_EQ(controller->selectedChannel()->scale.points.empty(), !c.enable);
        controller.reset();
        bench_.unplug(endpoint);
    }
}

// A write whose immediate read-back failed emptied what the connection knew
// of the device's image: reading the TEDS by hand settles nothing against
// that, the note stays, and the reconnection settles it against what the
// device holds.
TEST_F(DeviceCalibration, AFailedReadBackIsSettledOnlyByAReadOfTheDevice)
{
    const tqx500::SerialEndpoint endpoint = bench_.plugUnderName("USB-1", configuredDevice());
    bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
    auto controller = connectAutomatically();
    const std::string id = bridgeId(*controller);
    controller->selectChannel(id);
    const MultipointParameters kilonewtons{47, 200.0, 0.0};
    ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, kilonewtons));
    const QString note = controller->calibrationPath() + QStringLiteral(".unverified.json");
    const auto emulator = bench_.emulator(endpoint);
    emulator->script(tqx500::kOpCommitPortable, Tqx500Answer::answerLost);
    emulator->script(tqx500::kOpAbandonPortable, Tqx500Answer::silent);
    emulator->script(tqx500::kOpReadPortableChunk, Tqx500Answer::silent);
    const std::vector<CalibrationPoint> newer{{0.0, 0.0}, {1500.0, 80.0}, {3000.0, 160.0}};
    EXPECT_FALSE(controller->saveLoadingCalibration(newer, 2, std::nullopt, kilonewtons));
    ASSERT_TRUE(QFile::exists(note));

    notices_->clear();
    ASSERT_TRUE(controller->readTeds());
    EXPECT_TRUE(QFile::exists(note));
    for (const QString& told : notices_->all())
        EXPECT_FALSE(told.startsWith(uiText("上次保存的标定未写入采集器"))) << told.toStdString();
    EXPECT_TRUE(linesOf(*controller, "calibration_unverified_settled").empty());

    replugDuringPreview(*controller, endpoint, [&] {
        bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
    });
    controller->selectChannel(id);
    EXPECT_EQ(notices_->last(),
              uiText("上次保存后未能读回确认的标定已在采集器中，但未启用。") + uiText("本机备份已更新。"));
    EXPECT_FALSE(QFile::exists(note));
}

// A device's channel id names it by its USB identity, or by its serial
// while another device shares that identity. A note written under one form
// is found under the other, by device serial, channel number and sensor.
TEST_F(DeviceCalibration, ANoteIsFoundWhicheverFormTheChannelIdTakes)
{
    const tqx500::SerialEndpoint endpoint = bench_.plugUnderName("TQX500-X", configuredDevice());
    auto controller = connectAutomatically();
    const std::string id = bridgeId(*controller);
    controller->selectChannel(id);
    ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
    bench_.emulator(endpoint)->script(tqx500::kOpCommitPortable, Tqx500Answer::lostAfter);
    const std::vector<CalibrationPoint> newer{{0.0, 0.0}, {1500.0, 80.0}, {3000.0, 160.0}};
    EXPECT_FALSE(controller->saveLoadingCalibration(newer, 2, std::nullopt, std::nullopt));
    const QString note = controller->calibrationPath() + QStringLiteral(".unverified.json");
    ASSERT_TRUE(QFile::exists(note));
    // The note as a run that saw the device beside its twin wrote it.
    ChannelDescriptor twinForm = *controller->selectedChannel();
    twinForm.id = twinForm.deviceId + "/sn/" + QByteArray("EMU-CAL").toHex().toStdString() + "/ch1";
    QJsonObject written = jsonFile(note);
    QJsonObject calibration = written.value("calibration").toObject();
    QJsonObject bound = calibration.value("binding").toObject();
    bound["channel"] = QString::fromStdString(twinForm.id);
    calibration["binding"] = bound;
    written["calibration"] = calibration;
    const QString moved = calibrationFile(twinForm, QString()) + QStringLiteral(".unverified.json");
    writeJson(moved, written);
    ASSERT_TRUE(QFile::remove(note));

    controller.reset();
    bench_.replug(endpoint);
    controller = connectAutomatically();
    controller->selectChannel(id);
    EXPECT_EQ(notices_->last(), uiText("上次保存后未能读回确认的标定已在采集器中，现按此标定换算。") +
                                    uiText("本机备份已更新。"));
    EXPECT_DOUBLE_EQ(controller->selectedChannel()->scale.points.back().value, 160.0);
    EXPECT_FALSE(QFile::exists(moved));
    EXPECT_EQ(jsonFile(controller->calibrationPath() + QStringLiteral(".voltage.json")),
              controller->readCalibrationProfile());
}

// A write left pending by the device is told in the window's language,
// whichever it is: no driver text in English reaches a Chinese message.
TEST_F(DeviceCalibration, AWritePendingForGoodIsToldInTheWindowsLanguage)
{
    const tqx500::SerialEndpoint endpoint = bench_.plugUnderName("USB-1", configuredDevice());
    auto controller = connectAutomatically();
    controller->selectChannel(bridgeId(*controller));
    ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
    // The device acknowledges the commit and then stays at "storing".
    bench_.emulator(endpoint)->setCommitLatency(1.0e9);
    QSignalSpy failures(controller.get(), &Controller::failure);
    EXPECT_FALSE(controller->saveLoadingCalibration({{0.0, 0.0}, {1500.0, 80.0}}, 2, std::nullopt, std::nullopt));
    ASSERT_EQ(failures.count(), 1);
    const QString told = failures.at(0).at(0).toString();
    EXPECT_EQ(told, uiText("%1。标定可能已写入采集器，立即读回核对未成功；核对之前本通道仍按保存前的多点标定换算。采集器下次连接时将再次核对。")
                        .arg(uiText("采集器仍在存储标定，尚未确认完成")));
    EXPECT_FALSE(told.contains(QStringLiteral("Portable"))) << told.toStdString();
}

// The window's save writes the device and reads it back on a thread of its
// own, whatever the device does: the window's thread sends nothing to the
// device meanwhile, input is refused at once, and the answer is told when it
// comes. A close during the save ends it at once and leaves its note for the
// next connection.
TEST_F(DeviceCalibration, ASaveToTheDeviceRunsOffTheWindowsThread)
{
    const std::vector<CalibrationPoint> newer{{0.0, 0.0}, {1500.0, 80.0}, {3000.0, 160.0}};
    const QString timedOut = localize(QStringLiteral("TQX500 应答超时，请检查 USB 连接或设备是否被占用"));
    const QString unsettled = uiText(
        "%1。标定可能已写入采集器，立即读回核对未成功；核对之前本通道仍按保存前的多点标定换算。采集器下次连接时将再次核对。");
    enum class Device { answerLost, silentFromCommit, commitPending };
    struct Case {
        const char* name;
        Device device;
        bool closed;   // the window closes while the save goes on
        double lateMs; // each answer comes so late, within the answer time
        bool written;
        QString told;
    };
    const QString pending = unsettled.arg(uiText("采集器仍在存储标定，尚未确认完成"));
    const QString confirmed = uiText("标定已写入采集器并读回确认，换电脑连接后自动使用，无需本机档案");
    // The late cases follow a device left silent, as a busy machine's
    // answers come late: time passes no faster while an answer is on its way.
    const Case cases[] = {
        {"commit's answer lost", Device::answerLost, false, 0.0, true, confirmed},
        {"silent from the commit", Device::silentFromCommit, false, 0.0, false, unsettled.arg(timedOut)},
        {"commit pending", Device::commitPending, false, 0.0, false, pending},
        {"commit pending, answered late", Device::commitPending, false, 100.0, false, pending},
        {"commit's answer lost, answered late", Device::answerLost, false, 100.0, true, confirmed},
        {"silent from the commit, closed", Device::silentFromCommit, true, 0.0, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        const tqx500::SerialEndpoint endpoint = bench_.plugUnderName(std::string("USB-") + c.name, configuredDevice());
        auto controller = connectAutomatically();
        const std::string id = bridgeId(*controller);
        controller->selectChannel(id);
        // A note left by the case before is settled as the device joins.
        ASSERT_TRUE(eventually([&] { return controller->canConfigure(); }));
        QSignalSpy refused(controller.get(), &Controller::failure);
        ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt))
            << (refused.isEmpty() ? std::string() : refused.last().at(0).toString().toStdString());
        const QString note = controller->calibrationPath() + QStringLiteral(".unverified.json");
        const auto emulator = bench_.emulator(endpoint);
        switch (c.device) {
        case Device::answerLost:
            emulator->script(tqx500::kOpCommitPortable, Tqx500Answer::answerLost);
            break;
        case Device::silentFromCommit:
            emulator->script(tqx500::kOpCommitPortable, Tqx500Answer::silent);
            emulator->script(tqx500::kOpAbandonPortable, Tqx500Answer::silent);
            emulator->script(tqx500::kOpReadPortableChunk, Tqx500Answer::silent);
            break;
        case Device::commitPending:
            emulator->setCommitLatency(1.0e9);
            break;
        }
        bench_.answerLate(endpoint, c.lateMs);
        bench_.forgetWrites();
        QSignalSpy finished(controller.get(), &Controller::calibrationWriteFinished);
        QSignalSpy failures(controller.get(), &Controller::failure);
        ASSERT_TRUE(controller->beginSaveLoadingCalibration(newer, 2, std::nullopt, std::nullopt));
        EXPECT_TRUE(controller->calibrationWriteRunning());
        EXPECT_FALSE(controller->canConfigure());
        EXPECT_FALSE(controller->beginSaveLoadingCalibration(newer, 2, std::nullopt, std::nullopt));
        EXPECT_EQ(messages_->last(), uiText("正在将标定写入采集器并读回核对，请等待完成。"));
        EXPECT_FALSE(controller->readTeds());
        EXPECT_FALSE(controller->startPreview());
        std::vector<std::pair<std::thread::id, std::uint8_t>> writes;
        if (c.closed) {
            ASSERT_TRUE(eventually([&] { return emulator->keepsHostWaiting(); }));
            EXPECT_TRUE(QFile::exists(note)) << "noted before the image went out";
            writes = bench_.writes();
            controller.reset();
            EXPECT_TRUE(QFile::exists(note));
        } else {
            ASSERT_TRUE(eventually([&] { return finished.count() == 1; }));
            EXPECT_EQ(finished.at(0).at(0).toBool(), c.written);
            EXPECT_FALSE(controller->calibrationWriteRunning());
            if (c.written) {
                EXPECT_EQ(messages_->last(), c.told);
                EXPECT_DOUBLE_EQ(controller->selectedChannel()->scale.points.back().value, 160.0);
            } else {
                ASSERT_FALSE(failures.isEmpty());
                EXPECT_EQ(failures.last().at(0).toString(), c.told);
                EXPECT_DOUBLE_EQ(controller->selectedChannel()->scale.points.back().value, 100.0);
                // What the device holds is unknown until it is read back: the
                // user's recall says so, and nothing is asked of the device.
                // The hot-plug check the save's end made up, slower with a
                // device answering late, is over first.
                ASSERT_TRUE(eventually([&] { return !controller->tedsHotplugCheckRunning(); }));
                writes = bench_.writes();
                bench_.forgetWrites();
                EXPECT_FALSE(controller->recallLoadingCalibration());
                EXPECT_EQ(failures.last().at(0).toString(),
                          uiText("采集器中的标定尚未读回核对；采集器重新接入后将读回核对。"));
                EXPECT_TRUE(bench_.writes().empty());
            }
            if (c.written)
                writes = bench_.writes();
        }
        const auto gui = std::this_thread::get_id();
        EXPECT_FALSE(writes.empty());
        for (const auto& [thread, op] : writes)
            EXPECT_NE(thread, gui) << "op " << int(op) << " written on the window's thread";
        controller.reset();
        bench_.unplug(endpoint);
    }
}

// Switching a calibration on (启用多点标定) or back to the nameplate from
// the window writes the device's image on a thread of its own, as a save
// does: the call returns at once with the scale as it was, what the user
// asks of the devices meanwhile is refused with the save's wait text (a
// notice, not a failure), and the outcome is told when the answer comes.
TEST_F(DeviceCalibration, SwitchingACalibrationFromTheWindowRunsOffTheWindowsThread)
{
    const MultipointParameters kilonewtons{47, 200.0, 0.0};
    const QString waiting = uiText("正在将标定写入采集器并读回核对，请等待完成。");
    const QString timedOut = localize(QStringLiteral("TQX500 应答超时，请检查 USB 连接或设备是否被占用"));
    struct Case {
        const char* name;
        bool enable; // else back to the nameplate
        bool silent; // the device says nothing more from the commit on
        QString told;
    };
    const Case cases[] = {
        {"enable, answer lost", true, false, uiText("已启用多点标定；铭牌参数和原始点表均保留。")},
        {"enable, silent from the commit", true, true,
         uiText("%1。标定可能已写入采集器，立即读回核对未成功；核对之前本通道仍按铭牌参数换算。采集器下次连接时将再次核对。")
             .arg(timedOut)},
        {"nameplate, answer lost", false, false, uiText("已应用灵敏度换算；此操作不覆盖设备多点标定")},
        {"nameplate, silent from the commit", false, true,
         uiText("%1。标定可能已写入采集器，立即读回核对未成功；核对之前本通道仍按保存前的多点标定换算。采集器下次连接时将再次核对。")
             .arg(timedOut)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        const tqx500::SerialEndpoint endpoint = bench_.plugUnderName(std::string("USB-") + c.name, configuredDevice());
        auto controller = connectAutomatically();
        const std::string id = bridgeId(*controller);
        controller->selectChannel(id);
        ASSERT_TRUE(eventually([&] { return controller->canConfigure(); }));
        // Enabling starts from a table saved not enabled; the nameplate from one in force.
        ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt,
                                                       c.enable ? std::optional(kilonewtons) : std::nullopt));
        const auto emulator = bench_.emulator(endpoint);
        emulator->script(tqx500::kOpCommitPortable, Tqx500Answer::answerLost);
        if (c.silent) {
            emulator->script(tqx500::kOpAbandonPortable, Tqx500Answer::silent);
            emulator->script(tqx500::kOpReadPortableChunk, Tqx500Answer::silent);
        }
        bench_.forgetWrites();
        QSignalSpy finished(controller.get(), &Controller::calibrationWriteFinished);
        QSignalSpy failures(controller.get(), &Controller::failure);
        Messages waits(*controller, &Controller::waitRefused);

        ASSERT_TRUE(c.enable ? controller->beginUseLoadingScale() : controller->beginUseNameplateScale());
        EXPECT_TRUE(controller->calibrationWriteRunning());
        EXPECT_EQ(controller->deviceJobWaitText(), waiting);
        EXPECT_EQ(controller->selectedChannel()->scale.points.empty(), c.enable) << "changed once the device holds it";
        const std::function<bool()> refused[] = {
            [&] { return controller->beginUseLoadingScale(); },
            [&] { return controller->beginUseNameplateScale(); },
            [&] { return controller->beginSaveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt); },
            [&] { return controller->beginReadTeds(); },
            [&] { return controller->startPreview(); },
        };
        for (const auto& request : refused) {
            waits.clear();
            EXPECT_FALSE(request());
            EXPECT_EQ(waits.all(), std::vector<QString>{waiting});
        }
        EXPECT_EQ(failures.count(), 0) << "told to wait is no failure";
        EXPECT_TRUE(controller->calibrationWriteRunning()) << "a refusal leaves the write going";

        ASSERT_TRUE(eventually([&] { return finished.count() == 1; }));
        EXPECT_EQ(finished.at(0).at(0).toBool(), !c.silent);
        EXPECT_FALSE(controller->calibrationWriteRunning());
        if (c.silent) {
            ASSERT_EQ(failures.count(), 1);
            EXPECT_EQ(failures.at(0).at(0).toString(), c.told);
            EXPECT_EQ(controller->selectedChannel()->scale.points.empty(), c.enable) << "the scale it had";
        } else {
            EXPECT_EQ(failures.count(), 0);
            EXPECT_TRUE(messages_->last().startsWith(c.told)) << messages_->last().toStdString();
            EXPECT_EQ(controller->selectedChannel()->scale.points.empty(), !c.enable);
            const auto held = emulator->portableImage();
            ASSERT_TRUE(held);
            EXPECT_EQ(tqx500::decodePortableCalibration(*held).enabled, c.enable);
        }
        const std::vector<std::pair<std::thread::id, std::uint8_t>> writes = bench_.writes();
        EXPECT_FALSE(writes.empty());
        for (const auto& [thread, op] : writes)
            EXPECT_NE(thread, std::this_thread::get_id()) << "op " << int(op) << " written on the window's thread";
        controller.reset();
        bench_.unplug(endpoint);
    }
}

// Two TEDS load cells take turns on one channel. A save made with sensor A
// whose line went before the read-back belongs to A: while B is back on the
// channel it waits and says so, and B's backup, the last copy of B's
// calibration once the device holds A's, is left byte for byte. When A is
// back, with the device or plugged in while it is connected, the save is
// settled and A's backup follows the device.
TEST_F(DeviceCalibration, ASaveOfOneSensorWaitsForItWhileAnotherIsOnTheChannel)
{
    const std::vector<CalibrationPoint> newer{{0.0, 0.0}, {1500.0, 80.0}, {3000.0, 160.0}};
    const auto plugSensor = [&](const tqx500::SerialEndpoint& endpoint, std::uint32_t serial) {
        wire::TedsHeader header = tedsHeader();
        header.serial = serial;
        bench_.emulator(endpoint)->setTeds(header, mirast::testing::loadCellTedsImage(serial));
    };
    constexpr std::uint32_t kSensorA = kTedsSerial;
    constexpr std::uint32_t kSensorB = kTedsSerial + 1;
    // A calibration of its own unit and range (kN), as a TEDS sensor's is
    // saved, while neither sensor uses one yet: saved, not switched on.
    const MultipointParameters kilonewtons{47, 200.0, 0.0};
    struct Case {
        const char* name;
        bool restart;       // B comes back at the next start, else with the replugged device
        bool aPluggedLater; // A is plugged into the connected device, else comes back with it
    };
    const Case cases[] = {
        {"device replugged with B, then with A", false, false},
        {"program restarted with B, A plugged in", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool restart = c.restart;
        QSettings().clear();
        const tqx500::SerialEndpoint endpoint = bench_.plugUnderName(std::string("USB-") + c.name, configuredDevice());
        plugSensor(endpoint, kSensorB);
        auto controller = connectAutomatically();
        const std::string id = bridgeId(*controller);
        controller->selectChannel(id);
        ASSERT_EQ(controller->selectedChannel()->sensor.serial, std::to_string(kSensorB));
        ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, kilonewtons))
            << messages_->last().toStdString();
        const QString backupB = controller->calibrationPath() + QStringLiteral(".voltage.json");
        const QByteArray bytesB = fileBytes(backupB);
        ASSERT_FALSE(bytesB.isEmpty());

        plugSensor(endpoint, kSensorA);
        ASSERT_TRUE(controller->readTeds());
        ASSERT_EQ(controller->selectedChannel()->sensor.serial, std::to_string(kSensorA));
        const QString backupA = controller->calibrationPath() + QStringLiteral(".voltage.json");
        const QString noteA = controller->calibrationPath() + QStringLiteral(".unverified.json");
        bench_.emulator(endpoint)->script(tqx500::kOpCommitPortable, Tqx500Answer::lostAfter);
        const auto line = controller->hardwareContexts().front().lineLost;
        EXPECT_FALSE(controller->saveLoadingCalibration(newer, 2, std::nullopt, kilonewtons));
        ASSERT_TRUE(line->load());
        ASSERT_TRUE(QFile::exists(noteA));

        bench_.replug(endpoint);
        plugSensor(endpoint, kSensorB);
        if (restart) {
            controller.reset();
            controller = connectAutomatically();
        } else {
            awaitReconnection(*controller, line);
        }
        controller->selectChannel(id);
        ASSERT_EQ(controller->selectedChannel()->sensor.serial, std::to_string(kSensorB));
        const QString waits =
            uiText("「%1」上次为传感器 SN %2 保存的标定尚未读回核对：现在接的是另一个传感器。该传感器接回此通道后将核对。")
                .arg(distinctChannelName(*controller->selectedChannel(), controller->channels()),
                     QString::number(kSensorA));
        EXPECT_EQ(notices_->all(), std::vector<QString>{waits});
        EXPECT_EQ(controller->waitingSaveNotice(id), waits);
        EXPECT_EQ(fileBytes(backupB), bytesB) << "B's backup is B's";
        EXPECT_TRUE(QFile::exists(noteA));
        EXPECT_FALSE(QFile::exists(backupA));

        notices_->clear();
        if (c.aPluggedLater) {
            plugSensor(endpoint, kSensorA);
            runHotplugCheck(*controller);
        } else {
            replugDuringPreview(*controller, endpoint, [&] { plugSensor(endpoint, kSensorA); });
        }
        controller->selectChannel(id);
        ASSERT_EQ(controller->selectedChannel()->sensor.serial, std::to_string(kSensorA));
        EXPECT_EQ(notices_->all(), std::vector<QString>{uiText("上次保存后未能读回确认的标定已在采集器中，但未启用。") +
                                                        uiText("本机备份已更新。")});
        const QJsonObject held = controller->readCalibrationProfile();
        EXPECT_EQ(held.value("binding").toObject().value("sensorSerial").toString(), QString::number(kSensorA));
        EXPECT_EQ(held.value("points").toArray().size(), static_cast<qsizetype>(newer.size()));
        EXPECT_EQ(jsonFile(backupA), held);
        EXPECT_FALSE(QFile::exists(noteA));
        EXPECT_TRUE(controller->waitingSaveNotice(id).isEmpty());
        EXPECT_EQ(fileBytes(backupB), bytesB);
        controller.reset();
        bench_.unplug(endpoint);
    }
}

// A save refused by a device that stays connected was never taken: nothing
// is left to settle at the next connection.
TEST_F(DeviceCalibration, ARefusedSaveLeavesNothingToSettle)
{
    const tqx500::SerialEndpoint endpoint = bench_.plugUnderName("USB-1", configuredDevice());
    auto controller = connectAutomatically();
    controller->selectChannel(bridgeId(*controller));
    ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
    bench_.emulator(endpoint)->script(tqx500::kOpCommitPortable, Tqx500Answer::errorAck);
    EXPECT_FALSE(controller->saveLoadingCalibration({{0.0, 0.0}, {1500.0, 90.0}}, 2, std::nullopt, std::nullopt));
    replugDuringPreview(*controller, endpoint);
    EXPECT_EQ(messages_->last(), connectedText(controller->connectionLabel()));
    EXPECT_TRUE(linesOf(*controller, "calibration_unverified_settled").empty());
}

// A nameplate the user saved for the TEDS sensor on the channel (its serial)
// stays in force over that sensor's TEDS at every connection; a sensor not
// seen before is linked to its TEDS, and 读取 TEDS links it by hand.
TEST_F(DeviceCalibration, ANameplateSavedForATedsSensorStaysInForce)
{
    const wire::TedsHeader other = [] {
        wire::TedsHeader header = tedsHeader();
        header.serial = kTedsSerial + 1;
        return header;
    }();
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "program restarted" : "device replugged");
        QSettings().clear();
        const tqx500::SerialEndpoint endpoint =
            bench_.plugUnderName(restart ? "USB-restart" : "USB-replug", configuredDevice());
        bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
        auto controller = connectAutomatically();
        const std::string id = bridgeId(*controller);
        controller->selectChannel(id);
        ASSERT_TRUE(controller->hasTedsOverride());
        BridgeSensorSettings saved = *controller->selectedChannel()->sensor.bridgeSettings;
        ASSERT_NEAR(saved.sensitivityMvPerV, 2.0, 1e-6);
        saved.sensitivityMvPerV = 2.1;
        ASSERT_TRUE(controller->applySensorSettings(saved, std::nullopt)) << messages_->last().toStdString();
        const ScaleModel savedScale = controller->selectedChannel()->scale;

        const auto plugSensor = [&] {
            bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
        };
        if (restart) {
            controller.reset();
            controller = connectAutomatically();
        } else {
            replugDuringPreview(*controller, endpoint, plugSensor);
        }
        controller->selectChannel(id);
        const auto expectSavedInForce = [&] {
            const ChannelDescriptor& channel = *controller->selectedChannel();
            EXPECT_FALSE(controller->hasTedsOverride());
            EXPECT_EQ(channel.sensor.serial, std::to_string(kTedsSerial));
            ASSERT_TRUE(channel.sensor.bridgeSettings);
            EXPECT_DOUBLE_EQ(channel.sensor.bridgeSettings->sensitivityMvPerV, 2.1);
            EXPECT_EQ(channel.scale.revision, savedScale.revision);
            EXPECT_DOUBLE_EQ(scaledValue(1000.0, channel.scale), scaledValue(1000.0, savedScale));
        };
        expectSavedInForce();
        ASSERT_TRUE(controller->tedsReadout());
        EXPECT_EQ(controller->tedsReadout()->serial, kTedsSerial);
        const QString name = distinctChannelName(*controller->selectedChannel(), controller->channels());
        EXPECT_EQ(messages_->last(), connectedText(controller->connectionLabel()));
        const QString kept = uiText("%1：采集器中为传感器 SN %2 存储的铭牌参数继续生效（灵敏度 %3 mV/V），未启用 TEDS 参数。")
                                 .arg(name, "4711", "2.1000");
        EXPECT_EQ(notes_->all(), std::vector<QString>{kept});
        EXPECT_TRUE(notices_->all().empty()) << "nothing the user made changed";

        // Told once per device and sensor, not at every reconnection.
        notes_->clear();
        replugDuringPreview(*controller, endpoint, plugSensor);
        controller->selectChannel(id);
        expectSavedInForce();
        EXPECT_TRUE(notes_->all().empty());

        // The hot-plug check sees the same sensor and changes nothing.
        messages_->clear();
        runHotplugCheck(*controller);
        expectSavedInForce();
        EXPECT_TRUE(messages_->all().empty());

        // Another sensor is linked to its TEDS; the saved one, plugged back,
        // brings its saved nameplate back.
        bench_.emulator(endpoint)->setTeds(other, mirast::testing::loadCellTedsImage(kTedsSerial + 1));
        runHotplugCheck(*controller);
        EXPECT_TRUE(controller->hasTedsOverride(id));
        EXPECT_EQ(controller->selectedChannel()->sensor.serial, std::to_string(kTedsSerial + 1));
        EXPECT_NEAR(controller->selectedChannel()->sensor.bridgeSettings->sensitivityMvPerV, 2.0, 1e-6);
        plugSensor();
        runHotplugCheck(*controller);
        expectSavedInForce();
        EXPECT_EQ(messages_->last(),
                  uiText("检测到 TEDS 传感器接入（SN %1），采集器中为此传感器存储的铭牌参数继续生效（灵敏度 %2 mV/V，量程 %3 %4），未启用 TEDS 参数。")
                      .arg("4711", "2.1000", "5", "kN"));

        // By hand, the TEDS is linked as before.
        EXPECT_TRUE(controller->readTeds());
        EXPECT_TRUE(controller->hasTedsOverride());
        EXPECT_NEAR(controller->selectedChannel()->sensor.bridgeSettings->sensitivityMvPerV, 2.0, 1e-6);
        controller.reset();
        bench_.unplug(endpoint);
    }
}

// A sensor the device holds no nameplate for is linked to its TEDS at a
// reconnection, as at the first connection.
TEST_F(DeviceCalibration, ASensorNotSeenBeforeIsLinkedToItsTedsAtReconnection)
{
    const tqx500::SerialEndpoint endpoint = bench_.plugUnderName("USB-1", configuredDevice());
    auto controller = connectAutomatically();
    const std::string id = bridgeId(*controller);
    controller->selectChannel(id);
    EXPECT_FALSE(controller->hasTedsOverride());
    replugDuringPreview(*controller, endpoint, [&] {
        bench_.emulator(endpoint)->setTeds(tedsHeader(), mirast::testing::loadCellTedsImage(kTedsSerial));
    });
    EXPECT_TRUE(controller->hasTedsOverride(id));
    EXPECT_EQ(channelOf(controller->channels(), id)->sensor.serial, std::to_string(kTedsSerial));
    EXPECT_EQ(channelOf(controller->channels(), id)->scale.revision, "teds-template33-v1");
    EXPECT_EQ(messages_->last(),
              connectedText(controller->connectionLabel()) + uiText("已自动读取 TEDS 并启用灵敏度换算。"));
}

// A reconnection drops the tare, and says so by the channel's name; a
// channel taken back to gross before had nothing to drop.
TEST_F(DeviceCalibration, ATareDroppedByAReconnectionIsNamed)
{
    for (const bool grossBefore : {false, true}) {
        SCOPED_TRACE(grossBefore ? "gross before" : "tared");
        const tqx500::SerialEndpoint endpoint =
            bench_.plugUnderName(grossBefore ? "USB-gross" : "USB-tare", configuredDevice());
        auto controller = connectAutomatically();
        const std::string id = bridgeId(*controller);
        controller->selectChannel(id);
        ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
        ASSERT_TRUE(controller->startPreview());
        ASSERT_TRUE(eventually([&] {
            controller->poll();
            const ChannelSnapshot* reading = controller->snapshot().channel(id);
            return reading && hasReadings(*reading);
        }));
        ASSERT_TRUE(controller->tare()) << messages_->last().toStdString();
        const ScaleModel tared = controller->selectedChannel()->scale;
        ASSERT_NE(tared.offset, tared.baseOffset);
        if (grossBefore)
            ASSERT_TRUE(controller->gross());

        notices_->clear();
        replugDuringPreview(*controller, endpoint);
        const ChannelDescriptor& channel = *channelOf(controller->channels(), id);
        EXPECT_EQ(channel.scale.offset, channel.scale.baseOffset) << "gross until tared again";
        EXPECT_EQ(messages_->last(), connectedText(controller->connectionLabel()));
        const std::vector<QString> cleared{uiText("重新连接已清除 %1 的调零，现显示毛重，需要时请重新调零。")
                                               .arg(distinctChannelName(channel, controller->channels()))};
        EXPECT_EQ(notices_->all(), grossBefore ? std::vector<QString>{} : cleared);

        // Told once.
        notices_->clear();
        replugDuringPreview(*controller, endpoint);
        EXPECT_EQ(messages_->last(), connectedText(controller->connectionLabel()));
        EXPECT_TRUE(notices_->all().empty());
        controller.reset();
        bench_.unplug(endpoint);
    }
}

// A nameplate or serial write whose answer does not come is settled as a
// calibration write is: read back at once on a line still up, else at the
// reconnection or the next start; until then the channel keeps the sensor
// and the scaling it had, and each settlement says what the device holds
// and what scales the channel. A write the device refused changes no
// scaling either.
TEST_F(DeviceCalibration, ANameplateWriteLeftUnansweredIsSettledAtOnceOrAtTheReconnection)
{
    const MultipointParameters kilonewtons{47, 200.0, 0.0};
    enum class Fault {
        answerLost,   // both words stored, the last answer lost
        silent,       // the first word neither stored nor answered
        readBackLost, // as answerLost, and the read-back after it unanswered too
        lineLost,     // both words stored, then the line hangs up
        rejected,     // the first word refused: the device says it stored nothing
    };
    struct Case {
        const char* name;
        Fault fault;
        bool serial;     // a sensor serial is saved with the nameplate
        bool multipoint; // a multipoint calibration scales the channel
        bool restart;    // settled at the next start, not at a replug
    };
    const Case cases[] = {
        {"nameplate, answer lost", Fault::answerLost, false, false, false},
        {"serial, answer lost", Fault::answerLost, true, false, false},
        {"nameplate, answer lost, multipoint", Fault::answerLost, false, true, false},
        {"nameplate, silent", Fault::silent, false, false, false},
        {"serial, silent, multipoint", Fault::silent, true, true, false},
        {"nameplate, read-back lost", Fault::readBackLost, false, false, false},
        {"nameplate, read-back lost, multipoint, restarted", Fault::readBackLost, false, true, true},
        {"serial, read-back lost, restarted", Fault::readBackLost, true, false, true},
        {"nameplate, line lost", Fault::lineLost, false, false, false},
        {"nameplate, line lost, multipoint", Fault::lineLost, false, true, false},
        {"serial, line lost, restarted", Fault::lineLost, true, false, true},
        {"nameplate, rejected, multipoint", Fault::rejected, false, true, false},
    };
    const QString timedOut = localize(QStringLiteral("TQX500 应答超时，请检查 USB 连接或设备是否被占用"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        const tqx500::SerialEndpoint endpoint = bench_.plugUnderName(std::string("USB-") + c.name, configuredDevice());
        auto controller = connectAutomatically();
        const std::string id = bridgeId(*controller);
        controller->selectChannel(id);
        if (c.multipoint) {
            ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
            ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, kilonewtons));
        }
        const ChannelDescriptor before = *controller->selectedChannel();
        ASSERT_EQ(before.scale.points.empty(), !c.multipoint);
        BridgeSensorSettings edited = *before.sensor.bridgeSettings;
        edited.sensitivityMvPerV = 2.3;
        const std::optional<std::uint32_t> serial = c.serial ? std::optional<std::uint32_t>(5555) : std::nullopt;

        const auto emulator = bench_.emulator(endpoint);
        switch (c.fault) {
        case Fault::answerLost:
            emulator->script(tqx500::kOpWriteSensorRange, Tqx500Answer::answerLost);
            break;
        case Fault::silent:
            emulator->script(tqx500::kOpWriteSensor, Tqx500Answer::silent);
            break;
        case Fault::readBackLost:
            emulator->script(tqx500::kOpWriteSensorRange, Tqx500Answer::answerLost);
            emulator->script(tqx500::kOpReadSensor, Tqx500Answer::normal);
            emulator->script(tqx500::kOpReadSensor, Tqx500Answer::silent);
            break;
        case Fault::lineLost:
            emulator->script(tqx500::kOpWriteSensorRange, Tqx500Answer::lostAfter);
            break;
        case Fault::rejected:
            emulator->script(tqx500::kOpWriteSensor, Tqx500Answer::reject);
            break;
        }
        const auto line = controller->hardwareContexts().front().lineLost;
        QSignalSpy failures(controller.get(), &Controller::failure);
        const bool saved = controller->applySensorSettings(edited, serial);
        const bool tookIt = c.fault != Fault::silent && c.fault != Fault::rejected;
        ASSERT_EQ(emulator->sensor().sensitivityMicro, tookIt ? 2300000 : 2000000);

        // What the channel shows while the write is not settled, or once it
        // is settled as not taken: the sensor and scaling it had.
        const auto expectAsBefore = [&](const ChannelDescriptor& channel) {
            ASSERT_TRUE(channel.sensor.bridgeSettings);
            EXPECT_DOUBLE_EQ(channel.sensor.bridgeSettings->sensitivityMvPerV, 2.0);
            EXPECT_EQ(channel.sensor.serial, before.sensor.serial);
            EXPECT_EQ(channel.scale.revision, before.scale.revision);
            EXPECT_DOUBLE_EQ(scaledValue(1500.0, channel.scale), scaledValue(1500.0, before.scale));
        };
        // The device's nameplate in force: under the multipoint calibration,
        // which it leaves as it was, or scaling the channel itself.
        const auto expectTaken = [&](const ChannelDescriptor& channel) {
            ASSERT_TRUE(channel.sensor.bridgeSettings);
            EXPECT_DOUBLE_EQ(channel.sensor.bridgeSettings->sensitivityMvPerV, 2.3);
            EXPECT_EQ(channel.sensor.serial, c.serial ? "5555" : before.sensor.serial);
            if (c.multipoint) {
                EXPECT_EQ(channel.scale.revision, before.scale.revision);
                EXPECT_DOUBLE_EQ(scaledValue(1500.0, channel.scale), scaledValue(1500.0, before.scale));
            } else {
                EXPECT_NEAR(scaledValue(1500.0, channel.scale), scaledValue(1500.0, before.scale) * 2.0 / 2.3, 1e-9);
            }
        };
        const QString arrived =
            c.multipoint ? uiText("上次保存后未能读回确认的铭牌参数已在采集器中，现按采集器中的多点标定换算。")
                         : uiText("上次保存后未能读回确认的铭牌参数已在采集器中，现按此铭牌参数换算。");
        switch (c.fault) {
        case Fault::answerLost:
            EXPECT_TRUE(saved);
            EXPECT_EQ(failures.count(), 0);
            EXPECT_EQ(messages_->last(), c.serial ? uiText("传感器 SN 与铭牌参数已保存至设备并读回")
                                                  : uiText("传感器单位、灵敏度和量程已保存至设备并读回"));
            expectTaken(*controller->selectedChannel());
            break;
        case Fault::silent:
            EXPECT_FALSE(saved);
            ASSERT_EQ(failures.count(), 1);
            EXPECT_EQ(failures.at(0).at(0).toString(),
                      uiText("%1。已立即读回核对：%2")
                          .arg(timedOut, c.multipoint
                                             ? uiText("上次保存的铭牌参数未写入采集器，现按采集器中的多点标定换算。")
                                             : uiText("上次保存的铭牌参数未写入采集器，现按采集器中的铭牌参数换算。")));
            expectAsBefore(*controller->selectedChannel());
            break;
        case Fault::readBackLost:
            EXPECT_FALSE(saved);
            ASSERT_EQ(failures.count(), 1);
            EXPECT_EQ(failures.at(0).at(0).toString(),
                      (c.multipoint
                           ? uiText("%1。铭牌参数可能已写入采集器，立即读回核对未成功；核对之前本通道仍按保存前的多点标定换算。采集器下次连接时将再次核对。")
                           : uiText("%1。铭牌参数可能已写入采集器，立即读回核对未成功；核对之前本通道仍按保存前的铭牌参数换算。采集器下次连接时将再次核对。"))
                          .arg(timedOut));
            expectAsBefore(*controller->selectedChannel());
            break;
        case Fault::lineLost: {
            EXPECT_FALSE(saved);
            ASSERT_EQ(failures.count(), 1);
            const QString told = failures.at(0).at(0).toString();
            EXPECT_TRUE(told.startsWith(localize(QStringLiteral("TQX500 串口读取失败")))) << told.toStdString();
            EXPECT_TRUE(told.endsWith(
                uiText("%1。铭牌参数可能已写入采集器；采集器重新接入后将读回核对，并告知在用的铭牌参数。").arg(QString())))
                << told.toStdString();
            if (const ChannelDescriptor* channel = channelOf(controller->channels(), id))
                expectAsBefore(*channel);
            break;
        }
        case Fault::rejected:
            EXPECT_FALSE(saved);
            ASSERT_EQ(failures.count(), 1);
            EXPECT_EQ(failures.at(0).at(0).toString(), localize(QStringLiteral("TQX500 拒绝命令 20，错误码 5")));
            expectAsBefore(*controller->selectedChannel());
            break;
        }

        if (c.fault == Fault::readBackLost || c.fault == Fault::lineLost) {
            notices_->clear();
            if (c.restart) {
                if (c.fault == Fault::lineLost)
                    bench_.replug(endpoint);
                controller.reset();
                controller = connectAutomatically();
            } else if (c.fault == Fault::lineLost) {
                bench_.replug(endpoint);
                awaitReconnection(*controller, line);
            } else {
                replugDuringPreview(*controller, endpoint);
            }
            controller->selectChannel(id);
            EXPECT_EQ(notices_->last(), arrived);
            expectTaken(*controller->selectedChannel());
        }

        // Settled once: nothing is left for the next reconnection to tell.
        notices_->clear();
        replugDuringPreview(*controller, endpoint);
        EXPECT_TRUE(notices_->all().empty());
        controller.reset();
        bench_.unplug(endpoint);
    }
}

// While a nameplate write is unsettled the channel keeps its calibration, so
// a calibration save the device did not take says that the calibration
// the device held before is in use.
TEST_F(DeviceCalibration, ACalibrationSaveAfterAnUnsettledNameplateWriteTellsTheCalibrationInForce)
{
    const MultipointParameters kilonewtons{47, 200.0, 0.0};
    const tqx500::SerialEndpoint endpoint = bench_.plugUnderName("USB-1", configuredDevice());
    auto controller = connectAutomatically();
    controller->selectChannel(bridgeId(*controller));
    ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
    ASSERT_TRUE(controller->saveLoadingCalibration(kPoints, 2, std::nullopt, kilonewtons));
    const ScaleModel inForce = controller->selectedChannel()->scale;
    ASSERT_FALSE(inForce.points.empty());

    const auto emulator = bench_.emulator(endpoint);
    emulator->script(tqx500::kOpWriteSensorRange, Tqx500Answer::answerLost);
    emulator->script(tqx500::kOpReadSensor, Tqx500Answer::normal);
    emulator->script(tqx500::kOpReadSensor, Tqx500Answer::silent);
    BridgeSensorSettings edited = *controller->selectedChannel()->sensor.bridgeSettings;
    edited.sensitivityMvPerV = 2.1;
    ASSERT_FALSE(controller->applySensorSettings(edited, std::nullopt));
    EXPECT_EQ(controller->selectedChannel()->scale.revision, inForce.revision);

    emulator->script(tqx500::kOpCommitPortable, Tqx500Answer::silent);
    QSignalSpy failures(controller.get(), &Controller::failure);
    const std::vector<CalibrationPoint> newer{{0.0, 0.0}, {1500.0, 80.0}, {3000.0, 160.0}};
    EXPECT_FALSE(controller->saveLoadingCalibration(newer, 2, std::nullopt, kilonewtons));
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.at(0).at(0).toString(),
              uiText("%1。已立即读回核对：%2")
                  .arg(localize(QStringLiteral("TQX500 应答超时，请检查 USB 连接或设备是否被占用")),
                       uiText("上次保存的标定未写入采集器，现按采集器中原有的标定换算。")));
    EXPECT_EQ(controller->selectedChannel()->scale.revision, inForce.revision);
}

// Neighbouring points whose calibrated voltages the device cannot tell
// apart would put the whole load step between them onto one reading: such
// a table is refused before anything goes to the device, with what it
// takes; points one converter code apart or more are saved.
TEST_F(DeviceCalibration, APointTableTheDeviceCannotResolveIsRefused)
{
    const MultipointParameters kilonewtons{47, 200.0, 0.0};
    struct Case {
        const char* name;
        double apartUv;
        bool saved;
    };
    // The emulated device's code is 0.029 µV.
    const Case cases[] = {
        {"a thousandth of a microvolt apart", 0.001, false},
        {"just under one code apart", 0.028, false},
        {"one code apart", 0.029, true},
        {"far apart", 2000.0, true},
    };
    const tqx500::SerialEndpoint endpoint = bench_.plug("USB-1", configuredDevice());
    auto controller = connect();
    controller->selectChannel(bridgeId(*controller));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t commits = bench_.emulator(endpoint)->commandCount(tqx500::kOpCommitPortable);
        QSignalSpy failures(controller.get(), &Controller::failure);
        messages_->clear();
        const std::vector<CalibrationPoint> points{{1117.012, 0.0}, {1117.012 - c.apartUv, 5.0}};
        EXPECT_EQ(controller->saveLoadingCalibration(points, 2, std::nullopt, kilonewtons), c.saved);
        if (c.saved) {
            EXPECT_EQ(failures.count(), 0);
            EXPECT_EQ(messages_->last(), uiText("标定点表已保存，可单独启用多点标定。"));
            EXPECT_EQ(bench_.emulator(endpoint)->commandCount(tqx500::kOpCommitPortable), commits + 1);
        } else {
            ASSERT_EQ(failures.count(), 1);
            EXPECT_EQ(failures.at(0).at(0).toString(),
                      uiText("相邻两个标定点的校准电压只差 %1 µV，小于采集器可分辨的 %2 µV，无法得到正确读数。请加大相邻加载点的载荷差后重新采集。")
                          .arg(QString::number(c.apartUv, 'f', 3), QStringLiteral("0.029")));
            EXPECT_EQ(bench_.emulator(endpoint)->commandCount(tqx500::kOpCommitPortable), commits);
        }
    }
}

} // namespace
} // namespace mirast::desktop::testing
