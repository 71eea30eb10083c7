// What a reconnection did to what the user made is read whole, in the
// window's language, in the narrowest window, and stays until the user has
// seen it: the temporary connection notice and the plain notices after it
// go by beside it.
// The emulator behind the device bench must be read before Qt's keywords.
#include "desktop/controller/device_bench.h"
#include "qstring_printer.h"
#include "text_lines.h"
#include "window_fixture.h"

#include "desktop/controller/file_failure.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"
#include "support/teds_load_cell_sample.h"
#include "tqx500/protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace mirast::desktop {
namespace {

using mirast::testing::Tqx500Answer;
using testing::DeviceBench;
using mirast::testing::wrappedLines;

constexpr std::uint32_t kSensorSerial = 123;

bool holdsHanCharacters(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
}

class ReconnectionNotes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        qputenv("MIRAST_CALIBRATION_DIR", folder.path().toUtf8());
        setCurrentTheme(UiTheme::Light, false);
    }
    void TearDown() override
    {
        window.reset();
        bench.reset();
        installLanguage(*qApp, QStringLiteral("zh_CN"));
        qunsetenv("MIRAST_CALIBRATION_DIR");
    }

    Controller& controller() const { return window->controller(); }
    QStatusBar* bar() const { return window->statusBar(); }
    bool timed() const
    {
        for (const QTimer* timer : bar()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            if (timer->isActive())
                return true;
        return false;
    }
    // The room the bar draws its message in: left of its visible fields.
    int messageWidth() const
    {
        int right = bar()->width() - 12;
        for (QWidget* field : bar()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!field->isHidden())
                right = std::min(right, field->x());
        return right - 6;
    }
    template <typename Condition> bool until(Condition condition)
    {
        return testing::eventually([&] {
            controller().poll();
            controller().autoConnectTqx500();
            return condition();
        });
    }
    void plugSensor(std::uint32_t serial = kSensorSerial)
    {
        mirast::testing::wire::TedsHeader header;
        header.manufacturerId = 14000;
        header.serial = serial;
        header.romId = 0x2D;
        bench->emulator(endpoint)->setTeds(header, mirast::testing::loadCellTedsImage(serial));
    }
    // A window at 1280 px connected to the bench's device, its bridge
    // channel selected and automatic connection on.
    void openWindowOnTheBridge()
    {
        window = std::make_unique<MainWindow>(nullptr, bench->scanFunction(), bench->openFunction());
        window->resize(1280, 720);
        window->show();
        ASSERT_TRUE(controller().connectTqx500(QString::fromStdString(endpoint.port)));
        controller().setAutoConnectionEnabled(true);
        for (const ChannelDescriptor& channel : controller().visibleChannels())
            if (channel.input == InputKind::bridge && !channel.calculated)
                id = channel.id;
        ASSERT_FALSE(id.empty());
        controller().selectChannel(id);
    }

    // A window at 1280 px on a load cell's device whose stored nameplate
    // belongs to the TEDS sensor on its channel, calibrated and tared. A
    // second save is cut by the line going after its commit, and the backup
    // cannot be rewritten (a folder in its place). The device comes back
    // holding the second calibration: the reconnection keeps the stored
    // nameplate (told at the first connection only), settles the save,
    // fails to rewrite the backup and clears the tare.
    void reconnectWithEveryNote()
    {
        bench = std::make_unique<DeviceBench>();
        mirast::testing::Tqx500EmulatorConfig config = DeviceBench::loadCell("SN-N");
        config.sensor.serial = kSensorSerial;
        endpoint = bench->plugUnderName("TQX500-N-", config);
        plugSensor();
        ASSERT_NO_FATAL_FAILURE(openWindowOnTheBridge());
        const std::vector<CalibrationPoint> points{{0.0, 0.0}, {1000.0, 50.0}, {2000.0, 100.0}};
        ASSERT_TRUE(controller().saveLoadingCalibration(points, 2, std::nullopt, std::nullopt));
        ASSERT_TRUE(controller().startPreview());
        ASSERT_TRUE(until([&] {
            const ChannelSnapshot* reading = controller().snapshot().channel(id);
            return reading && hasReadings(*reading);
        }));
        ASSERT_TRUE(controller().tare());
        ASSERT_TRUE(testing::stopPreviewToItsEnd(controller()));
        // The stop does not wait for the device; the save is taken once it has ended.
        ASSERT_TRUE(until([&] { return controller().canConfigure(); }));

        backup = controller().calibrationPath() + QStringLiteral(".voltage.json");
        ASSERT_TRUE(QFile::remove(backup));
        ASSERT_TRUE(QDir().mkpath(backup));
        bench->emulator(endpoint)->script(tqx500::kOpCommitPortable, Tqx500Answer::lostAfter);
        const auto line = controller().hardwareContexts().front().lineLost;
        ASSERT_FALSE(controller().saveLoadingCalibration({{0.0, 0.0}, {1500.0, 80.0}, {3000.0, 160.0}}, 2, std::nullopt,
                                                         std::nullopt));
        ASSERT_TRUE(line->load());
        // The user has seen the save's failure and the first connection's notes.
        mirast::testing::drainEvents();
        QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("centralRoot")), Qt::LeftButton);
        ASSERT_TRUE(bar()->currentMessage().isEmpty());
        bench->replug(endpoint);
        plugSensor();
        ASSERT_TRUE(until([&] {
            const auto& contexts = controller().hardwareContexts();
            return contexts.size() == 1 && contexts.front().lineLost != line && !contexts.front().lineLost->load();
        }));
        mirast::testing::drainEvents(10);
    }

    QTemporaryDir folder;
    std::unique_ptr<DeviceBench> bench;
    tqx500::SerialEndpoint endpoint;
    std::unique_ptr<MainWindow> window;
    std::string id;
    QString backup;
};

TEST_F(ReconnectionNotes, EveryNoteIsReadWholeInTheWindowsLanguageUntilSeen)
{
    for (const char* language : {"zh_CN", "en", "zh_TW"}) {
        SCOPED_TRACE(language);
        QSettings().clear();
        qputenv("MIRAST_CALIBRATION_DIR", folder.filePath(QString::fromLatin1(language)).toUtf8());
        installLanguage(*qApp, QString::fromLatin1(language));
        ASSERT_NO_FATAL_FAILURE(reconnectWithEveryNote());

        const ChannelDescriptor* channel = controller().selectedChannel();
        ASSERT_NE(channel, nullptr);
        ASSERT_EQ(channel->id, id);
        const QString name = distinctChannelName(*channel, controller().channels());
        const QString backupFailure =
            fileFailureText(uiText("标定文件保存失败"), EISDIR, QFileInfo(backup).absolutePath());
        const QStringList notes{
            uiText("上次保存后未能读回确认的标定已在采集器中，现按此标定换算。"),
            uiText("本机备份副本未更新：%1").arg(localize(backupFailure)),
            uiText("重新连接已清除 %1 的调零，现显示毛重，需要时请重新调零。").arg(name),
        };
        const QString shown = bar()->currentMessage();
        for (const QString& note : notes)
            EXPECT_TRUE(shown.contains(note)) << note.toStdString() << "\nnot in\n" << shown.toStdString();
        // The note that ends in the backup's path is ended before the next.
        EXPECT_TRUE(shown.contains(notes[1] + uiText("。"))) << shown.toStdString();
        const QString nameplate =
            uiText("%1：采集器中为传感器 SN %2 存储的铭牌参数继续生效（灵敏度 %3 mV/V），未启用 TEDS 参数。")
                .arg(name, QString::number(kSensorSerial), QStringLiteral("2.0000"));
        EXPECT_FALSE(bar()->toolTip().contains(nameplate.toHtmlEscaped()))
            << "the stored nameplate was told at the first connection";
        if (QLatin1String(language) == QLatin1String("en")) {
            EXPECT_FALSE(holdsHanCharacters(shown)) << shown.toStdString();
        }
        EXPECT_EQ(bar()->property("tone").toString(), QStringLiteral("error"));
        EXPECT_FALSE(timed()) << "no notice time applies";
        const int lines = wrappedLines(bar()->font(), shown, messageWidth());
        EXPECT_GE(bar()->height(), lines * bar()->fontMetrics().lineSpacing()) << "the bar is too low for every line";

        // The temporary notices come and go beside it.
        window->setNotice(uiText("TQX500 已断开，等待重新接入。"));
        EXPECT_EQ(bar()->currentMessage(), shown);

        // Once the user has seen it, it goes.
        QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("centralRoot")), Qt::LeftButton);
        mirast::testing::drainEvents();
        EXPECT_TRUE(bar()->currentMessage().isEmpty());
        window.reset();
        bench.reset();
    }
}

// A save cut before its read-back waits for the sensor it was made for; while
// another sensor is on the channel, the channel's calibration page says so
// where it tells where the calibration is kept.
TEST_F(ReconnectionNotes, ASaveWaitingForItsSensorIsToldOnTheCalibrationPage)
{
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    QSettings().clear();
    constexpr std::uint32_t kSensorA = 4711;
    constexpr std::uint32_t kSensorB = 4712;
    bench = std::make_unique<DeviceBench>();
    endpoint = bench->plugUnderName("TQX500-W-", DeviceBench::loadCell("SN-W"));
    plugSensor(kSensorB);
    ASSERT_NO_FATAL_FAILURE(openWindowOnTheBridge());
    plugSensor(kSensorA);
    ASSERT_TRUE(controller().readTeds());
    bench->emulator(endpoint)->script(tqx500::kOpCommitPortable, Tqx500Answer::lostAfter);
    const auto line = controller().hardwareContexts().front().lineLost;
    ASSERT_FALSE(controller().saveLoadingCalibration({{0.0, 0.0}, {1500.0, 80.0}}, 2, std::nullopt,
                                                     MultipointParameters{47, 200.0, 0.0}));
    ASSERT_TRUE(line->load());
    bench->replug(endpoint);
    plugSensor(kSensorB);
    ASSERT_TRUE(until([&] {
        const auto& contexts = controller().hardwareContexts();
        return contexts.size() == 1 && contexts.front().lineLost != line && !contexts.front().lineLost->load();
    }));
    controller().selectChannel(id);
    window->setWorkspace(3);
    mirast::testing::drainEvents();

    const ChannelDescriptor& channel = *controller().selectedChannel();
    ASSERT_EQ(channel.sensor.serial, std::to_string(kSensorB));
    const QString waits =
        uiText("「%1」上次为传感器 SN %2 保存的标定尚未读回核对：现在接的是另一个传感器。该传感器接回此通道后将核对。")
            .arg(distinctChannelName(channel, controller().channels()), QString::number(kSensorA));
    const auto* hint = window->findChild<QLabel*>(QStringLiteral("calibrationStorageHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->text().endsWith(QLatin1Char('\n') + waits)) << hint->text().toStdString();
    // Kept beside the failure of the save.
    EXPECT_TRUE(bar()->toolTip().contains(waits.toHtmlEscaped())) << bar()->toolTip().toStdString();
}

} // namespace
} // namespace mirast::desktop
