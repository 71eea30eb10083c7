// Failures and notes the user has not seen yet stay together in the status
// bar, each once and in the order they came, until the user's next click or
// key: a later one never replaces one not seen, a note never takes the bar
// from a failure, and the bar stays a few lines high however many are kept.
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
#include "desktop/mainwindow/status_notice.h"
#include "support/teds_load_cell_sample.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>

namespace mirast::desktop {
namespace {

using mirast::testing::drainEvents;
using mirast::testing::wrappedLines;
using testing::DeviceBench;

constexpr std::uint32_t kSensorSerial = 123;

// What the bar holds, as the user reads it.
struct BarView {
    QStatusBar* bar;

    QString shown() const { return bar->currentMessage(); }
    QString tone() const { return bar->property("tone").toString(); }
    QColor colour() const { return bar->palette().color(QPalette::WindowText); }
    QLabel* more() const { return bar->findChild<QLabel*>(QStringLiteral("statusMoreNotices")); }
    // "还有 N 条", empty while one or none is kept.
    QString count() const { return more() && !more()->isHidden() ? more()->text() : QString(); }
    // All that is kept, oldest first, as the count's tooltip lists them.
    QString list() const { return more() ? more()->toolTip() : QString(); }
    QString beside() const
    {
        const auto* label = bar->findChild<QLabel*>(QStringLiteral("statusSideNotice"));
        return label && !label->isHidden() ? label->toolTip() : QString();
    }
    bool timed() const
    {
        for (const QTimer* timer : bar->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            if (timer->isActive())
                return true;
        return false;
    }
};

QString listOf(const QStringList& texts)
{
    QString html;
    for (const QString& text : texts)
        html += QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
    return html;
}

class KeptNotices : public ::testing::Test {
protected:
    void TearDown() override
    {
        window.reset();
        installLanguage(*qApp, QStringLiteral("zh_CN"));
        setCurrentTheme(UiTheme::Light, false);
    }
    BarView view() const { return {window->statusBar()}; }
    void failure(const QString& text) { emit window->controller().failure(text); }
    // A note of what a reconnection did to the user's work (a tare cleared).
    void alarmingNote(const QString& text) { emit window->controller().lastingNotice(text); }
    // A note that changes nothing of the user's (a stored nameplate kept).
    void note(const QString& text) { emit window->controller().lastingNote(text); }

    std::unique_ptr<MainWindow> window;
};

TEST_F(KeptNotices, FailuresAndNotesStayTogetherInTheOrderTheyCameUntilTheNextInput)
{
    const QString cut = QStringLiteral("采集已停止，记录已中断：TQX500 串口读取失败。不完整的文件已保留：/tmp/run.mra");
    const QString silent = QStringLiteral("采集已停止：TQX500 连续 5 秒未收到有效采样");
    const QString tare = QStringLiteral("重新连接已清除 AI1 的调零，现显示毛重，需要时请重新调零。");
    const QString nameplate =
        QStringLiteral("AI1：采集器中为传感器 SN 123 存储的铭牌参数继续生效（灵敏度 2.0000 mV/V），未启用 TEDS 参数。");
    enum Kind { failed, alarming, plain };
    struct Told {
        Kind kind;
        QString text;
    };
    struct Case {
        const char* name;
        std::vector<Told> told;
        QString shown;
        bool error;
        QStringList kept;
    };
    const std::vector<Case> cases{
        {"a failure, then a reconnection's note", {{failed, cut}, {alarming, tare}}, cut, true, {cut, tare}},
        {"a failure, then two reconnections' notes",
         {{failed, cut}, {alarming, tare}, {plain, nameplate}}, cut, true, {cut, tare, nameplate}},
        {"a failure, then a note that changes nothing", {{failed, silent}, {plain, nameplate}}, silent, true,
         {silent, nameplate}},
        {"two failures: the newest shows", {{failed, silent}, {alarming, tare}, {failed, cut}}, cut, true,
         {silent, tare, cut}},
        {"notes alone: the pressing one shows", {{plain, nameplate}, {alarming, tare}}, tare, true,
         {nameplate, tare}},
        {"a note that changes nothing, alone", {{plain, nameplate}}, nameplate, false, {nameplate}},
        {"told twice, kept once where it came last", {{alarming, tare}, {failed, cut}, {alarming, tare}}, cut, true,
         {cut, tare}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window = mirast::testing::makeFreshSimulatorWindow();
        window->resize(1280, 720);
        window->show();
        drainEvents();
        for (const Told& told : c.told) {
            if (told.kind == failed)
                failure(told.text);
            else if (told.kind == alarming)
                alarmingNote(told.text);
            else
                note(told.text);
            drainEvents();
        }
        const BarView bar = view();
        const auto expectKept = [&] {
            EXPECT_EQ(bar.shown(), c.shown);
            EXPECT_EQ(bar.tone(), c.error ? QStringLiteral("error") : QString());
            EXPECT_EQ(bar.colour(), QColor(c.error ? QStringLiteral("#c62828") : QStringLiteral("#52627b")));
            EXPECT_EQ(bar.count(), c.kept.size() > 1 ? QStringLiteral("还有 %1 条").arg(c.kept.size() - 1) : QString());
            EXPECT_EQ(bar.bar->toolTip(), listOf(c.kept));
            if (c.kept.size() > 1)
                EXPECT_EQ(bar.list(), listOf(c.kept));
            EXPECT_FALSE(bar.timed()) << "kept until seen, whatever the time";
        };
        expectKept();

        // A plain notice goes by beside them.
        window->setNotice(QStringLiteral("TQX500 已断开，等待重新接入。"));
        EXPECT_EQ(bar.beside(), QStringLiteral("TQX500 已断开，等待重新接入。"));
        expectKept();

        // A click on the count shows what it counts and is not moving on.
        if (c.kept.size() > 1) {
            QTest::mouseClick(bar.more(), Qt::LeftButton);
            drainEvents();
            expectKept();
        }

        QTest::keyClick(window.get(), Qt::Key_Shift);
        EXPECT_TRUE(bar.shown().isEmpty());
        EXPECT_TRUE(bar.tone().isEmpty());
        EXPECT_TRUE(bar.count().isEmpty());
        EXPECT_TRUE(bar.bar->toolTip().isEmpty());
        EXPECT_TRUE(bar.beside().isEmpty());

        // What comes after the user has seen them starts afresh.
        note(nameplate);
        EXPECT_EQ(bar.shown(), nameplate);
        EXPECT_TRUE(bar.count().isEmpty());
    }
}

// A click on the count opens the list of all that is kept, which stays open
// once the button is released, until Escape or a click elsewhere closes it;
// opening, reading and closing it keep what is kept.
TEST_F(KeptNotices, AClickOnTheCountOpensTheListUntilItIsClosed)
{
    const QString cut = QStringLiteral("采集已停止，记录已中断：TQX500 串口读取失败。");
    const QString tare = QStringLiteral("重新连接已清除 AI1 的调零，现显示毛重，需要时请重新调零。");
    enum class Close { escape, clickElsewhere };
    for (const char* language : {"zh_CN", "en"}) {
        for (const Close close : {Close::escape, Close::clickElsewhere}) {
            SCOPED_TRACE(::testing::Message() << language << (close == Close::escape ? " escape" : " click"));
            QSettings().clear();
            installLanguage(*qApp, QString::fromLatin1(language));
            window = mirast::testing::makeSimulatorWindow();
            window->resize(1280, 720);
            window->show();
            drainEvents();
            failure(cut);
            alarmingNote(tare);
            drainEvents();
            const BarView bar = view();
            ASSERT_EQ(bar.count(), uiText("还有 %1 条").arg(1));
            const auto list = [&] { return window->findChild<QWidget*>(QStringLiteral("keptNoticesList")); };
            const auto listOpen = [&] { return list() && list()->isVisible(); };
            EXPECT_FALSE(listOpen());

            QTest::mouseClick(bar.more(), Qt::LeftButton);
            drainEvents();
            ASSERT_TRUE(listOpen()) << "open after the button is released";
            EXPECT_EQ(list()->findChild<QLabel*>(QStringLiteral("keptNoticesText"))->text(), listOf({cut, tare}));
            EXPECT_TRUE(QRect(QPoint(), list()->screen()->size()).contains(list()->frameGeometry()));
            // Reading it: a click inside it keeps it and all that is kept.
            QTest::mouseClick(list(), Qt::LeftButton, {}, QPoint(4, 4));
            drainEvents();
            EXPECT_TRUE(listOpen());
            EXPECT_EQ(bar.shown(), cut);

            if (close == Close::escape) {
                QTest::keyClick(list(), Qt::Key_Escape);
                drainEvents();
                EXPECT_FALSE(listOpen());
                EXPECT_EQ(bar.shown(), cut);
                EXPECT_EQ(bar.count(), uiText("还有 %1 条").arg(1));
            } else {
                // Through the window system, as a real click reaches the open
                // list first; it closes the list and goes on to where it was
                // aimed, but only closes what it reads: the kept notices stay.
                QLabel* title = nullptr;
                for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("sectionTitle")))
                    title = label->isVisible() ? label : title;
                ASSERT_NE(title, nullptr);
                QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                                  title->mapTo(window.get(), title->rect().center()));
                drainEvents();
                EXPECT_FALSE(listOpen());
                EXPECT_EQ(bar.shown(), cut);
                EXPECT_EQ(bar.count(), uiText("还有 %1 条").arg(1));
            }

            // The next key press is the user moving on.
            QTest::keyClick(window.get(), Qt::Key_Shift);
            EXPECT_TRUE(bar.shown().isEmpty());
            EXPECT_TRUE(bar.count().isEmpty());
            EXPECT_FALSE(listOpen());
            window.reset();
        }
    }
}

// A failure answered by a later success goes from among those kept; the
// others stay.
TEST_F(KeptNotices, AnAnsweredFailureLeavesTheOthersKept)
{
    window = mirast::testing::makeFreshSimulatorWindow();
    window->show();
    const QString opening = QStringLiteral("TQX500（/dev/ttyACM1 · SN SN-B）：port busy");
    const QString tare = QStringLiteral("重新连接已清除 AI1 的调零，现显示毛重，需要时请重新调零。");
    failure(opening);
    alarmingNote(tare);
    emit window->controller().failureAnswered(opening);
    const BarView bar = view();
    EXPECT_EQ(bar.shown(), tare);
    EXPECT_TRUE(bar.count().isEmpty());
    EXPECT_EQ(bar.bar->toolTip(), listOf({tare}));
}

// However many are kept and however long, the bar takes a few lines: those
// the shown one needs, up to the most it gives a message; the rest of a
// longer one is in the bar's tooltip.
// A request refused because a device job is under way is told with the
// job's wait text as a plain notice: neither kept nor counted among the
// failures, in the normal tone, and gone once the wait has ended, beside a
// failure kept or alone.
TEST_F(KeptNotices, ARefusalToWaitIsANoticeThatGoesWithTheWait)
{
    const QString wait = uiText("正在读取 TEDS 电子铭牌，请等待完成。");
    const QString cut = QStringLiteral("采集已停止：TQX500 连续 5 秒未收到有效采样");
    for (const bool failureKept : {false, true}) {
        SCOPED_TRACE(failureKept ? "beside a kept failure" : "alone");
        window = mirast::testing::makeFreshSimulatorWindow();
        window->resize(1280, 720);
        window->show();
        drainEvents();
        if (failureKept)
            failure(cut);
        Controller& controller = window->controller();
        emit controller.message(wait);
        emit controller.waitRefused(wait);
        drainEvents();
        const BarView bar = view();
        if (failureKept) {
            EXPECT_EQ(bar.shown(), cut);
            EXPECT_EQ(bar.beside(), wait);
            EXPECT_TRUE(bar.count().isEmpty()) << "not counted among those kept";
            EXPECT_EQ(bar.bar->toolTip(), listOf({cut}));
        } else {
            EXPECT_EQ(bar.shown(), wait);
            EXPECT_TRUE(bar.tone().isEmpty());
            EXPECT_TRUE(bar.bar->toolTip().isEmpty());
        }

        // The job has ended: nothing is waited for any more.
        ASSERT_TRUE(controller.deviceJobWaitText().isEmpty());
        emit controller.deviceRequestChanged();
        drainEvents();
        EXPECT_TRUE(bar.beside().isEmpty());
        EXPECT_EQ(bar.shown(), failureKept ? cut : QString());
        window.reset();
    }
}

TEST_F(KeptNotices, TheBarStaysAFewLinesHigh)
{
    window = mirast::testing::makeFreshSimulatorWindow();
    window->resize(1280, 720);
    window->show();
    drainEvents();
    const int oneLine = window->statusBar()->height();
    QString path = QStringLiteral("/home/user/recordings");
    while (path.size() < 1600)
        path += QStringLiteral("/a-folder-name-that-goes-on");
    const QString longest = QStringLiteral("采集已停止，记录已中断：TQX500 串口读取失败。不完整的文件已保留：") + path;
    for (int i = 0; i < 6; ++i)
        alarmingNote(QStringLiteral("重新连接已清除 AI%1 的调零，现显示毛重，需要时请重新调零。").arg(i + 1) + path);
    failure(longest);
    drainEvents(10);
    const BarView bar = view();
    const QFontMetrics metrics = bar.bar->fontMetrics();
    ASSERT_GT(wrappedLines(bar.bar->font(), longest, bar.bar->width() / 2), StatusNotice::kMostLines);
    EXPECT_EQ(bar.shown(), longest);
    EXPECT_EQ(bar.count(), QStringLiteral("还有 6 条"));
    EXPECT_GT(bar.bar->height(), oneLine);
    EXPECT_LE(bar.bar->height(), StatusNotice::kMostLines * metrics.lineSpacing() + 2 * 4 + 2);
    EXPECT_TRUE(bar.bar->toolTip().endsWith(listOf({longest}))) << "the cut message is whole in the tooltip";

    QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("centralRoot")), Qt::LeftButton);
    drainEvents(10);
    EXPECT_EQ(bar.bar->height(), oneLine);
}

// The look of three kept messages in both themes and two languages, at the
// smallest window size: nothing cut, every line of the shown one drawn in
// the error colour. MIRAST_NOTICE_SHOTS names a folder to save the pictures in.
TEST_F(KeptNotices, ThreeKeptMessagesReadInEveryThemeAndLanguage)
{
    const QByteArray shots = qgetenv("MIRAST_NOTICE_SHOTS");
    for (const char* language : {"zh_CN", "en"}) {
        for (const UiTheme theme : {UiTheme::Light, UiTheme::Dark}) {
            const bool dark = theme == UiTheme::Dark;
            SCOPED_TRACE(std::string(language) + (dark ? " dark" : " light"));
            window.reset();
            QSettings().clear();
            installLanguage(*qApp, QString::fromLatin1(language));
            setCurrentTheme(theme, false);
            window = mirast::testing::makeSimulatorWindow();
            window->applyTheme(theme, false);
            window->resize(1280, 720);
            window->show();
            drainEvents();
            const QString cut = keptFileFailureText(
                uiText("采集已停止，记录已中断：")
                    + localize(QStringLiteral(
                        "TQX500 串口读取失败（系统错误 5；请检查设备连接，并关闭占用串口的其他上位机）")),
                QStringLiteral("/home/user/Documents/MIRAST/recordings/run-2026-12-17-083015.mra"), true);
            const QString tare = uiText("重新连接已清除 %1 的调零，现显示毛重，需要时请重新调零。").arg(QStringLiteral("AI1"));
            const QString nameplate =
                uiText("%1：采集器中为传感器 SN %2 存储的铭牌参数继续生效（灵敏度 %3 mV/V），未启用 TEDS 参数。")
                    .arg(QStringLiteral("AI1"), QStringLiteral("123"), QStringLiteral("2.0000"));
            failure(cut);
            alarmingNote(tare);
            note(nameplate);
            window->setNotice(uiText("TQX500 已断开，等待重新接入。"));
            drainEvents(10);

            const BarView bar = view();
            EXPECT_EQ(bar.shown(), cut);
            EXPECT_EQ(bar.count(), uiText("还有 %1 条").arg(2));
            EXPECT_EQ(bar.colour(), QColor(dark ? QStringLiteral("#f87171") : QStringLiteral("#c62828")));
            // The count is whole, right of the message's room.
            QLabel* more = bar.more();
            EXPECT_GE(more->width(), more->fontMetrics().horizontalAdvance(more->text()));
            EXPECT_LE(more->geometry().right(), bar.bar->width());
            int right = bar.bar->width() - 12;
            for (QWidget* field : bar.bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (!field->isHidden())
                    right = std::min(right, field->x());
            const int lines = wrappedLines(bar.bar->font(), cut, right - 6);
            EXPECT_LE(lines, StatusNotice::kMostLines);
            EXPECT_GE(bar.bar->height(), lines * bar.bar->fontMetrics().lineSpacing());

            const QImage image = window->grab().toImage();
            if (!shots.isEmpty()) {
                const QString name = QStringLiteral("kept-notices-%1-%2.png")
                                         .arg(QString::fromLatin1(language), QString::fromLatin1(dark ? "dark" : "light"));
                EXPECT_TRUE(image.save(QDir(QString::fromLocal8Bit(shots)).filePath(name)));
            }
            EXPECT_EQ(image.size(), window->size() * window->devicePixelRatio());
        }
    }
}

// A window at 1280 px on emulated devices, with automatic connection on.
class KeptNoticesOnDevices : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(state.valid()); }
    void TearDown() override { window.reset(); }

    Controller& controller() const { return window->controller(); }
    BarView view() const { return {window->statusBar()}; }
    template <typename Condition> bool until(Condition condition)
    {
        return testing::eventually([&] {
            controller().poll();
            controller().autoConnectTqx500();
            return condition();
        });
    }
    // A load cell whose TEDS sensor is the one the device stores a nameplate for.
    tqx500::SerialEndpoint plugLoadCell(const std::string& usbSerial, const std::string& deviceSerial)
    {
        mirast::testing::Tqx500EmulatorConfig config = DeviceBench::loadCell(deviceSerial);
        config.sensor.serial = kSensorSerial;
        const tqx500::SerialEndpoint plugged = bench.plugUnderName(usbSerial, config);
        plugSensor(plugged);
        return plugged;
    }
    void plugSensor(const tqx500::SerialEndpoint& where)
    {
        mirast::testing::wire::TedsHeader header;
        header.manufacturerId = 14000;
        header.serial = kSensorSerial;
        header.romId = 0x2D;
        bench.emulator(where)->setTeds(header, mirast::testing::loadCellTedsImage(kSensorSerial));
    }
    void openWindow()
    {
        window = std::make_unique<MainWindow>(nullptr, bench.scanFunction(), bench.openFunction());
        window->resize(1280, 720);
        window->show();
        controller().setDeviceClock(clock());
    }
    void connectTo(const tqx500::SerialEndpoint& where)
    {
        ASSERT_TRUE(controller().connectTqx500(QString::fromStdString(where.port)));
        controller().setAutoConnectionEnabled(true);
        for (const ChannelDescriptor& channel : controller().visibleChannels())
            if (channel.input == InputKind::bridge && !channel.calculated)
                id = channel.id;
        ASSERT_FALSE(id.empty());
        controller().selectChannel(id);
        drainEvents();
    }
    // The devices' clock, which leaps ahead by `leap`: a silence lasts its
    // seconds at once.
    tqx500::SourceClock clock()
    {
        auto ahead = leap;
        const auto now = [ahead] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead->load()); };
        return {now, [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }};
    }
    void seen()
    {
        QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("centralRoot")), Qt::LeftButton);
        drainEvents();
        ASSERT_TRUE(view().shown().isEmpty());
    }
    void tareWhileReading()
    {
        ASSERT_TRUE(controller().startPreview());
        ASSERT_TRUE(until([&] {
            const ChannelSnapshot* reading = controller().snapshot().channel(id);
            return reading && hasReadings(*reading);
        }));
        ASSERT_TRUE(controller().tare());
    }
    // The device unplugged and plugged in again at once, and connected anew.
    void quickReplug(const tqx500::SerialEndpoint& where)
    {
        const auto line = controller().hardwareContexts().front().lineLost;
        bench.replug(where);
        plugSensor(where);
        ASSERT_TRUE(until([&] {
            const auto& contexts = controller().hardwareContexts();
            return line->load() && contexts.size() == 1 && contexts.front().lineLost != line
                   && !contexts.front().lineLost->load();
        }));
        drainEvents(10);
    }
    QString nameplateNote() const
    {
        const ChannelDescriptor* channel = channelById(controller().channels(), id);
        return uiText("%1：采集器中为传感器 SN %2 存储的铭牌参数继续生效（灵敏度 %3 mV/V），未启用 TEDS 参数。")
            .arg(distinctChannelName(*channel, controller().channels()), QString::number(kSensorSerial),
                 QStringLiteral("2.0000"));
    }
    QString tareNote() const
    {
        const ChannelDescriptor* channel = channelById(controller().channels(), id);
        return uiText("重新连接已清除 %1 的调零，现显示毛重，需要时请重新调零。")
            .arg(distinctChannelName(*channel, controller().channels()));
    }

    mirast::testing::FreshWindowState state;
    DeviceBench bench;
    std::unique_ptr<MainWindow> window;
    std::string id;
    std::shared_ptr<std::atomic<std::int64_t>> leap = std::make_shared<std::atomic<std::int64_t>>(0);
};

// The device's stored nameplate staying in force over its sensor's TEDS
// changes nothing the user made: it is told in the normal colour, at the
// first connection of the device and sensor only.
TEST_F(KeptNoticesOnDevices, TheStoredNameplateIsToldAsANoteOncePerDeviceAndSensor)
{
    const tqx500::SerialEndpoint device = plugLoadCell("TQX500-N-", "SN-N");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(connectTo(device));
    const BarView bar = view();
    EXPECT_EQ(bar.shown(), nameplateNote());
    EXPECT_TRUE(bar.tone().isEmpty());
    EXPECT_EQ(bar.colour(), QColor(QStringLiteral("#52627b")));
    EXPECT_FALSE(bar.timed()) << "kept until seen";
    EXPECT_TRUE(bar.beside().startsWith(QStringLiteral("已连接 "))) << bar.beside().toStdString();
    ASSERT_NO_FATAL_FAILURE(seen());

    ASSERT_NO_FATAL_FAILURE(quickReplug(device));
    EXPECT_FALSE(bar.bar->toolTip().contains(QStringLiteral("存储的铭牌参数继续生效"))) << bar.bar->toolTip().toStdString();
    EXPECT_TRUE(bar.tone().isEmpty());
}

// A recording cut by a quick replug: the automatic reconnection's note joins
// the failure instead of replacing it.
TEST_F(KeptNoticesOnDevices, ARecordingCutByAQuickReplugKeepsItsFailureBesideTheReconnectionsNote)
{
    const tqx500::SerialEndpoint device = plugLoadCell("TQX500-R-", "SN-R");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(connectTo(device));
    ASSERT_NO_FATAL_FAILURE(seen());
    ASSERT_NO_FATAL_FAILURE(tareWhileReading());
    const QString path = state.folder().filePath(QStringLiteral("cut.mra"));
    ASSERT_TRUE(controller().startRecording(path));
    ASSERT_TRUE(until([&] { return controller().snapshot().recording.blocksWritten > 0; }));

    ASSERT_NO_FATAL_FAILURE(quickReplug(device));
    const BarView bar = view();
    const QString failure = bar.shown();
    EXPECT_TRUE(failure.startsWith(QStringLiteral("采集已停止，记录已中断："))) << failure.toStdString();
    EXPECT_TRUE(failure.endsWith(QStringLiteral("不完整的文件已保留：") + QDir::toNativeSeparators(path)))
        << failure.toStdString();
    EXPECT_EQ(bar.tone(), QStringLiteral("error"));
    EXPECT_EQ(bar.count(), QStringLiteral("还有 1 条"));
    EXPECT_EQ(bar.list(), listOf({failure, tareNote()}));

    ASSERT_NO_FATAL_FAILURE(seen());
    EXPECT_TRUE(bar.count().isEmpty());
}

// Tare set, the device drops out twice before the user looks: the first
// reconnection's note that the tare was cleared is still there after the
// second.
TEST_F(KeptNoticesOnDevices, ATareClearedIsStillToldAfterASecondReconnection)
{
    const tqx500::SerialEndpoint device = plugLoadCell("TQX500-T-", "SN-T");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(connectTo(device));
    ASSERT_NO_FATAL_FAILURE(tareWhileReading());
    ASSERT_TRUE(testing::stopPreviewToItsEnd(controller()));
    ASSERT_NO_FATAL_FAILURE(seen());

    ASSERT_NO_FATAL_FAILURE(quickReplug(device));
    const BarView bar = view();
    EXPECT_EQ(bar.shown(), tareNote());
    ASSERT_NO_FATAL_FAILURE(quickReplug(device));
    EXPECT_EQ(bar.shown(), tareNote());
    EXPECT_EQ(bar.tone(), QStringLiteral("error"));
    EXPECT_TRUE(bar.count().isEmpty()) << bar.list().toStdString();
    EXPECT_EQ(bar.bar->toolTip(), listOf({tareNote()}));
}

// One device's failure stays when another device joins, in its place, now
// naming the device it is of.
TEST_F(KeptNoticesOnDevices, OneDevicesFailureStaysWhenAnotherJoins)
{
    const tqx500::SerialEndpoint first = bench.plugUnderName("TQX500-SN_2DA-", "SN-A");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_TRUE(controller().connectTqx500(QString::fromStdString(first.port)));
    controller().setAutoConnectionEnabled(true);
    ASSERT_TRUE(controller().startPreview());
    // Readings come: the device has answered all it was asked to start.
    ASSERT_TRUE(until([&] {
        const EngineSnapshot& snapshot = controller().snapshot();
        return std::any_of(snapshot.channels.begin(), snapshot.channels.end(),
                           [](const ChannelSnapshot& channel) { return hasReadings(channel); });
    }));
    bench.emulator(first)->setStreaming(false);
    // Whatever frames were on their way, the silence after them is long.
    ASSERT_TRUE(until([&] {
        leap->fetch_add(6000);
        return !controller().snapshot().running;
    }));
    drainEvents();
    const BarView bar = view();
    const QString failure = bar.shown();
    EXPECT_TRUE(failure.contains(QStringLiteral("TQX500 连续 5 秒未收到有效采样"))) << failure.toStdString();
    ASSERT_EQ(bar.tone(), QStringLiteral("error"));

    const tqx500::SerialEndpoint second = plugLoadCell("TQX500-SN_2DB-", "SN-B");
    ASSERT_TRUE(until([&] { return controller().hardwareContexts().size() == 2; }));
    drainEvents(10);
    const QString named = QString(failure).replace(
        QStringLiteral("TQX500 连续"),
        QStringLiteral("TQX500（%1 · SN SN-A）：TQX500 连续").arg(QString::fromStdString(first.port)));
    EXPECT_EQ(bar.shown(), named);
    EXPECT_EQ(bar.tone(), QStringLiteral("error"));
    ASSERT_EQ(bar.count(), QStringLiteral("还有 1 条")) << bar.bar->toolTip().toStdString();
    EXPECT_TRUE(bar.list().startsWith(listOf({named}))) << bar.list().toStdString();
    EXPECT_TRUE(bar.list().contains(QStringLiteral("存储的铭牌参数继续生效"))) << bar.list().toStdString();
    (void)second;
}

} // namespace
} // namespace mirast::desktop
