/*
 * Checks the replay page of the main window from opening a recording to exporting it. The
 * ReplayViewTest fixture writes small recordings with known values, opens them in a real window
 * and compares cursor labels, cards, statistics and buttons with numbers worked out from the
 * sample index. Recordings that fit in memory are read whole, while larger ones or those without a
 * footer go through an archive whose loader thread reports progress to the window. Tests of that
 * second path must therefore wait for the loader before they rely on the end of the record. Other
 * tests cover the text formatting, the sample lookup and the invitation shown before a recording
 * is open.
 */
#include "desktop/mainwindow/main_window.h"
#include "desktop/mainwindow/replay_format.h"
#include "desktop/panels/numeric_deck.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/spectrum_panel.h"
#include "desktop/plots/spectrum_plot.h"
#include "desktop/plots/waveform.h"
#include "replay_view_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimeZone>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace mirast::desktop {
namespace {

using testing::valueBlock;

TEST(ReplayFormat, ByteSizesUseTheLargestFittingUnit)
{
    // Units step by 1024, so 1536 bytes are 1.5 KB. One byte below 1 MB still counts as KB and
    // rounds to 1024.0. Zero is shown as 0.1 KB, the smallest size told, and GB has two decimals
    // where the others have one.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0.1 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.00 GB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatByteSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(ReplayFormat, TimestampShowsStartEndAndDuration)
{
    // Two minutes before midnight, so the longest case ends on the next day and must repeat the
    // date: 23:58:00 plus 3725 s (1 h 2 min 5 s) is 01:00:05. Below a minute the duration has two
    // decimals; from there on it is a clock reading, and 75.4 s becomes 01:15 without its
    // fraction.
    const QDateTime start(QDate(2026, 3, 4), QTime(23, 58, 0), QTimeZone::systemTimeZone());
    const struct {
        double last;
        const char* text;
    } cases[] = {
        {12.5, "采集时间：2026-03-04 23:58:00.000 ~ 23:58:12.500 · 时长 12.50 秒"},
        {75.4, "采集时间：2026-03-04 23:58:00.000 ~ 23:59:15.400 · 时长 01:15"},
        {3725, "采集时间：2026-03-04 23:58:00.000 ~ 2026-03-05 01:00:05.000 · 时长 01:02:05"},
    };
    QLabel label;
    for (const auto& c : cases) {
        // The record's times begin at 1.0 and not at 0, yet the label must start at the given
        // start time: only the distance from the first time counts.
        formatReplayTimestampLabel(&label, start, 1.0, 1.0, 1.0 + c.last, true);
        EXPECT_EQ(label.text().toStdString(), c.text);
        EXPECT_FALSE(label.isHidden());
    }
    // Without a valid start time there is no date to tell; the label that was visible until now is
    // hidden and its old text removed.
    formatReplayTimestampLabel(&label, QDateTime(), 0, 0, 1, true);
    EXPECT_TRUE(label.isHidden());
    EXPECT_TRUE(label.text().isEmpty());
}

TEST(ReplayFormat, NearestSamplePrefersTheLaterPointAndStopsAtGaps)
{
    // The third field marks a gap before the point at 2 s. A time of 1.4 therefore has no reading
    // although the point at 1 s is close, while 2 itself has one. Halfway between two joined
    // points, at 0.5, the later one wins.
    const std::vector<PlotPoint> points{{0, 10}, {1, 11}, {2, 12, true}, {3, 13}};
    const struct {
        double t;
        std::optional<double> value;
    } cases[] = {{-0.1, {}}, {0, 10}, {0.4, 10}, {0.5, 11}, {1.4, {}}, {2, 12}, {2.6, 13}, {3, 13}, {3.1, {}},
                 {std::nan(""), {}}};
    for (const auto& c : cases) {
        const PlotPoint* p = replaySampleAt(points, c.t);
        // A missing sample comes back as a null pointer; times outside the points and NaN must
        // give one too.
        EXPECT_EQ(p ? std::optional(p->value) : std::nullopt, c.value) << c.t;
    }
}

// The fill a button is painted with, left of its text inside the border.
QRgb buttonFill(QPushButton* button)
{
    // The widget is painted into an image without the screen, so the colour is the one the style
    // sheet really yields for the button's present state.
    const QImage image = button->grab().toImage();
    return image.pixelColor(4, image.height() / 2).rgb();
}

// Without a recording the replay page's plot and its highlighted action lead
// to opening one; with one open nothing there leads, and the live preview
// leads only on the live pages.
TEST(ReplayInvitation, WithoutARecordingThePagePointsToOpeningOne)
{
    const struct {
        const char* language;
        const char* hint;
        const char* open;
    } cases[] = {
        {"zh_CN", "打开记录以查看波形", "打开记录"},
        {"en", "Open a recording to see the waveform", "Open recording"},
        {"zh_TW", "開啟記錄以檢視波形", "開啟記錄"},
    };
    // The fill of the action that leads; the checks compare single pixels with it, so it must
    // match the theme's accent exactly.
    const QRgb accent = QColor(QStringLiteral("#2f61e8")).rgb();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run1.mra"));
    // One recording serves every language, as the loop only reads it.
    testing::writeRecording(path, {testing::tenHertzChannel("math/a")}, {valueBlock("math/a", 0, {1, 2, 3})});
    for (const auto& c : cases) {
        // A new window for each language, so that each round starts without a recording.
        auto window = testing::makeReplayWindow(QString::fromLatin1(c.language));
        window->show();
        auto* tabs = window->findChild<QTabBar*>(QStringLiteral("workspaceTabs"));
        auto* open = window->findChild<QPushButton*>(QStringLiteral("openRecording"));
        auto* primary = window->findChild<QPushButton*>(QStringLiteral("primaryAction"));
        const auto* waveform = window->findChild<Waveform*>(QStringLiteral("replayWaveform"));
        // The deck builds its frames again when a recording opens.
        const auto timeText = [&] {
            const auto* time = window->findChild<QWidget*>(QStringLiteral("replayPlotDeck"))
                                   ->findChild<QLabel*>(QStringLiteral("plotHeaderTime_0"));
            // A header that is missing reads "?" and not empty, so that it passes neither for a
            // header without a span nor for one that has its span.
            return time ? time->text() : QStringLiteral("?");
        };
        // Tab 3 is the replay page and tab 1 a live page. Events are processed after the switch so
        // that the new state is applied before pixels are compared.
        tabs->setCurrentIndex(3);
        QCoreApplication::processEvents();
        EXPECT_EQ(waveform->emptyHint(), QString::fromUtf8(c.hint)) << c.language;
        EXPECT_TRUE(timeText().isEmpty()) << c.language << ": no span to tell before a recording";
        EXPECT_EQ(open->text(), QString::fromUtf8(c.open)) << c.language;
        EXPECT_EQ(buttonFill(open), accent) << c.language;
        EXPECT_NE(buttonFill(primary), accent) << c.language;

        tabs->setCurrentIndex(1);
        EXPECT_EQ(buttonFill(primary), accent) << c.language << ": the preview leads on the live page";

        ASSERT_TRUE(window->loadRecording(path));
        ASSERT_EQ(tabs->currentIndex(), 3);
        EXPECT_TRUE(waveform->emptyHint().isEmpty()) << c.language;
        // The span may reach the header some time after loadRecording has returned, so the check
        // waits for it, for 10 s at the longest.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !timeText().isEmpty() && timeText() != QStringLiteral("?"); }, 10000))
            << c.language << ": the recording's span";
        EXPECT_NE(buttonFill(open), accent) << c.language << ": with a recording open";
        EXPECT_NE(buttonFill(primary), accent) << c.language << ": a live action never leads on the replay page";

        tabs->setCurrentIndex(1);
        EXPECT_EQ(buttonFill(primary), accent) << c.language << ": the preview leads on the live page again";
        EXPECT_NE(buttonFill(open), accent) << c.language;
        tabs->setCurrentIndex(3);
        EXPECT_NE(buttonFill(primary), accent) << c.language << ": back on the replay page";
    }
    // The language belongs to the application and outlives the windows; later tests expect Chinese
    // texts.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
}

// Two calculated channels of 10 s at 10 Hz: "math/a" reads its sample index,
// "math/b" twice that with samples 50 to 59 missing.
class ReplayViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("run1.mra"));
        // 100 samples at 10 Hz cover 0 to 9.9 s, the end that the tests below count on.
        write(path, 100);
        window = testing::makeReplayWindow();
        ASSERT_TRUE(window->loadRecording(path));
    }
    // Closes the window while the temporary folder with its recording still exists.
    void TearDown() override { window.reset(); }

    // Writes blocks of ten samples, so the count should be a multiple of ten; 15 would become 20.
    // The value of "math/a" at time t is t * 10, which lets a test work out a reading from the
    // cursor alone.
    static void write(const QString& file, int samples)
    {
        std::vector<SampleBlock> blocks;
        for (int start = 0; start < samples; start += 10) {
            std::vector<double> a;
            std::vector<double> b;
            for (int i = start; i < start + 10; ++i) {
                a.push_back(i);
                b.push_back(2.0 * i);
            }
            blocks.push_back(valueBlock("math/a", start, a));
            // The block of "math/b" for 5.0 to 5.9 s is left out and the next one is flagged, so
            // that the reader knows the samples at 4.9 s and 6.0 s are not neighbours.
            if (start != 50)
                blocks.push_back(valueBlock("math/b", start, b, start == 60 ? BlockFlag::kGapBefore : 0));
        }
        testing::writeRecording(file, {testing::tenHertzChannel("math/a"), testing::tenHertzChannel("math/b")},
                                blocks);
    }

    // Gives null when no child has both the name and the type; a caller that asks for a wrong type
    // gets null as well.
    template <typename T = QWidget>
    T* find(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    const ReplayViewState& state() const { return window->replayState(); }
    // The cursor text of the view at this position in the deck. The view is looked up on each
    // call, because a deck rebuild replaces the views.
    QString label(std::size_t view) const
    {
        return find<PlotDeck>("replayPlotDeck")->replayViews().at(view).first->replayCursorLabel();
    }

    // Declared before the window and so destroyed after it, which keeps the folder alive as long
    // as the window may read from it.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<MainWindow> window;
};

TEST_F(ReplayViewTest, OpensTheRecordingOnTheReplayPageWithDefaultFrames)
{
    EXPECT_EQ(find<QTabBar>("workspaceTabs")->currentIndex(), 3);
    // The first channel is selected on opening, and each of the two channels gets a frame of its
    // own. The cursor is not placed yet, which is why the zero button alone is still disabled
    // among the controls checked here.
    EXPECT_EQ(state().channelId, "math/a");
    EXPECT_EQ(state().data.size(), 2u);
    EXPECT_EQ(state().timeIndex.size(), 100u);
    EXPECT_FALSE(state().cursorPlaced);
    const auto& frames = find<PlotDeck>("replayPlotDeck")->frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].title, QStringLiteral("name of math/a"));
    EXPECT_EQ(frames[1].channels, std::vector<std::string>{"math/b"});
    for (const char* name : {"replayPlayPause", "replayHome", "editReplayNumericDisplays", "toggleReplaySpectrum"})
        EXPECT_TRUE(find(name)->isEnabled()) << name;
    EXPECT_TRUE(find<QComboBox>("replaySpeed")->isEnabled());
    EXPECT_FALSE(find("replayTare")->isEnabled()) << "no cursor yet";
    EXPECT_FALSE(find("replayNumericScrollArea")->isHidden());
    EXPECT_TRUE(find<QLabel>("replayTimestamp")->text().endsWith(QStringLiteral("时长 9.90 秒")));
    EXPECT_TRUE(find("replayLoadBar")->isHidden());
    const Waveform* view = find<PlotDeck>("replayPlotDeck")->replayViews().front().first;
    // The last of 100 samples lies at 99 / 10 = 9.9 s; the bounds end there and not at 10 s.
    EXPECT_EQ(view->replayBounds(), std::pair(0.0, 9.9));
    ASSERT_EQ(view->traces().size(), 1u);
    EXPECT_EQ(view->traces().front().points.size(), 100u);
    EXPECT_EQ(view->traces().front().unit, QStringLiteral("1"));
}

TEST_F(ReplayViewTest, CursorReadingsTakeTheNearestSampleOfEachView)
{
    // Sample 26 at 2.6 s is nearer than sample 25 at 2.5 s, so the views read 26 and 2 * 26 = 52,
    // while the label keeps the cursor's own time of 2.560 s.
    window->seekReplay(2.56, nullptr);
    EXPECT_TRUE(state().cursorPlaced);
    EXPECT_EQ(label(0), QStringLiteral("光标 2.560 s · 26.000 1"));
    EXPECT_EQ(label(1), QStringLiteral("光标 2.560 s · 52.000 1"));
    EXPECT_TRUE(find("replayTare")->isEnabled());
    // "math/b" has samples at 4.9 s and 6.0 s around this time. The later one is only 0.05 s away,
    // but it begins after a gap and gives no reading for a time before it.
    window->seekReplay(5.95, nullptr);
    EXPECT_EQ(label(1), QStringLiteral("光标 5.950 s · —")) << "no reading across the gap";
    // Times outside the record are moved to its nearest end, 0 or 9.9 s. NaN has no nearest end
    // and leaves the position as it was.
    window->seekReplay(-4, nullptr);
    EXPECT_EQ(state().position, 0.0);
    window->seekReplay(40, nullptr);
    EXPECT_DOUBLE_EQ(state().position, 9.9);
    window->seekReplay(std::nan(""), nullptr);
    EXPECT_DOUBLE_EQ(state().position, 9.9);
    window->clearReplayCursor();
    EXPECT_TRUE(label(0).isEmpty());
    EXPECT_FALSE(find("replayTare")->isEnabled());
}

TEST_F(ReplayViewTest, ZeroOffsetShiftsEveryReadingUntilRestored)
{
    // Sample 5 with the value 5 lies here, so the zero offset becomes 5 and the reading at 1.0 s
    // changes from 10 to 5.
    window->seekReplay(0.5, nullptr);
    find<QPushButton>("replayTare")->click();
    EXPECT_EQ(label(0), QStringLiteral("光标 0.500 s · 0.000 1"));
    EXPECT_TRUE(find("replayRestore")->isEnabled());
    window->seekReplay(1.0, nullptr);
    EXPECT_EQ(label(0), QStringLiteral("光标 1.000 s · 5.000 1"));
    // The window of 0.5 s ends at the cursor at 1.0 s and includes both of its ends: samples 5 to
    // 10, six in all. With the offset taken off they are 0 to 5, with a mean of 2.5.
    const WindowStatistics stats = window->replayStatistics("math/a", 0.5);
    EXPECT_EQ(stats.count, 6u);
    EXPECT_DOUBLE_EQ(stats.min, 0.0);
    EXPECT_DOUBLE_EQ(stats.max, 5.0);
    EXPECT_DOUBLE_EQ(stats.mean, 2.5);
    const Waveform* view = find<PlotDeck>("replayPlotDeck")->replayViews().front().first;
    EXPECT_DOUBLE_EQ(view->traces().front().points.front().value, -5.0) << "the curve is shifted too";
    find<QPushButton>("replayRestore")->click();
    EXPECT_EQ(label(0), QStringLiteral("光标 1.000 s · 10.000 1"));
    EXPECT_FALSE(find("replayRestore")->isEnabled());
}

TEST_F(ReplayViewTest, StatisticsCountOnlyThePointsOfTheWindow)
{
    // At 0.3 s a window of 1 s would begin at -0.7 s. Samples 0 to 3 remain: mean 1.5, squared
    // deviations 2.25, 0.25, 0.25 and 2.25 with a mean of 1.25. The deviation divides by the count
    // and not by the count less one, and the rms is the root of 1.5 * 1.5 + 1.25.
    window->seekReplay(0.3, nullptr);
    const WindowStatistics stats = window->replayStatistics("math/a", 1.0);
    EXPECT_EQ(stats.count, 4u) << "a window starting before the data counts from the first point";
    EXPECT_DOUBLE_EQ(stats.mean, 1.5);
    EXPECT_DOUBLE_EQ(stats.std, std::sqrt(1.25));
    EXPECT_DOUBLE_EQ(stats.rms, std::hypot(1.5, std::sqrt(1.25)));
    // An unknown channel gives empty statistics instead of an error.
    EXPECT_EQ(window->replayStatistics("math/none", 1.0).count, 0u);
}

TEST_F(ReplayViewTest, ReopeningTheSameFileKeepsTheCursorAtItsShareOfTheRecord)
{
    // A quarter of the old length, as 2.475 / 9.9 = 0.25. The same file is then twice as long and
    // ends at 19.9 s, so the cursor must land at 4.975 s.
    window->seekReplay(2.475, nullptr);
    write(path, 200);
    ASSERT_TRUE(window->loadRecording(path));
    EXPECT_TRUE(state().cursorPlaced);
    EXPECT_NEAR(state().position, 0.25 * 19.9, 1e-9);

    const QString other = dir.filePath(QStringLiteral("run2.mra"));
    write(other, 100);
    // The cursor is placed again before the other file opens, to show that a different path drops
    // it and starts at 0.
    window->seekReplay(3, nullptr);
    ASSERT_TRUE(window->loadRecording(other));
    EXPECT_FALSE(state().cursorPlaced);
    EXPECT_EQ(state().position, 0.0);
}

TEST_F(ReplayViewTest, SwitchingChannelsKeepsAPlacedCursor)
{
    window->seekReplay(3.3, nullptr);
    // An id the recording lacks is ignored and the selection stays. "math/b" then has 90 times
    // instead of 100 because of its missing block, and 3.3 s lies within its data, so the cursor
    // need not move.
    window->selectReplayChannel("math/none");
    EXPECT_EQ(state().channelId, "math/a");
    window->selectReplayChannel("math/b");
    EXPECT_EQ(state().channelId, "math/b");
    EXPECT_EQ(state().timeIndex.size(), 90u);
    EXPECT_DOUBLE_EQ(state().position, 3.3);
}

TEST_F(ReplayViewTest, PlayingFromTheEndStartsAtTheFirstTime)
{
    // The cursor stands on the last sample, where nothing is left to play; the click must go back
    // to 0 instead of stopping again at once.
    window->seekReplay(9.9, nullptr);
    auto* play = find<QPushButton>("replayPlayPause");
    play->click();
    EXPECT_EQ(state().position, 0.0);
    EXPECT_EQ(play->text(), QStringLiteral("暂停"));
    find<QComboBox>("replaySpeed")->setCurrentIndex(4);
    // Playing time is counted from the anchor. If a change of speed left the anchor behind, the
    // time already played would be counted at the new speed and the cursor would jump.
    EXPECT_EQ(state().anchor, state().position) << "a new speed continues from the current position";
    // Going to the start also stops playback, as the button's text shows.
    find<QPushButton>("replayHome")->click();
    EXPECT_EQ(play->text(), QStringLiteral("播放"));
}

TEST_F(ReplayViewTest, RecordSnapshotDescribesTheSelectedChannelInTheHiddenDetails)
{
    auto* details = find<QLabel>("channelProperties");
    // Both uses of %1 are filled by a single arg call, since it replaces every occurrence of the
    // lowest marker.
    const auto expected = [](const char* id) {
        return QStringLiteral("<h3>记录快照</h3><p>name of %1<br>device math</p><hr><p>sensor of %1<br>S-1</p>"
                              "<p>传感器单位：1<br>数据单位：1<br>标定：formula</p><p>时间轴：使用记录中的样本时间</p>")
            .arg(QLatin1String(id));
    };
    EXPECT_EQ(details->text(), expected("math/a")) << "the serial belongs to the sensor text";
    window->selectReplayChannel("math/b");
    EXPECT_EQ(details->text(), expected("math/b"));
    EXPECT_TRUE(details->isHidden()) << "the details dialog shows it, not the inspector";
}

// What a tool tip puts on screen: Qt renders it as rich text when it looks like markup.
QString shownToolTip(const QString& tip)
{
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

TEST_F(ReplayViewTest, NamesFromTheRecordingShowAsWrittenInToolTips)
{
    ChannelDescriptor channel = testing::tenHertzChannel("math/a");
    // Names that Qt would take for rich text. Put into a tool tip unescaped, the image tag would
    // vanish and the bold tag would change the font instead of being shown.
    channel.name = "<img src=x>X";
    channel.deviceName = "<b>dev</b>";
    channel.sensor.unit = "<i>u</i>";
    const QString other = dir.filePath(QStringLiteral("names.mra"));
    testing::writeRecording(other, {channel}, {valueBlock("math/a", 0, {1, 2, 3})});
    ASSERT_TRUE(window->loadRecording(other));

    // A tool tip may hold more than the name. The separator tells where the name ends, and an
    // empty one means that the whole tip is compared.
    const struct {
        QWidget* widget;
        QString separator;
        QString firstPart;
    } cases[] = {
        {find("replayPlotDeck")->findChild<QWidget*>(QStringLiteral("plotHeaderTitle_0")), QString(),
         QStringLiteral("<img src=x>X")},
        {find("replayNumericDeck")->findChild<QWidget*>(QStringLiteral("numericCaption_0")), QStringLiteral(" · "),
         QStringLiteral("<img src=x>X")},
        {find("sidebarDeviceInfo"), QStringLiteral("\n"), QStringLiteral("回放 · <b>dev</b>")},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.widget, nullptr);
        const QString shown = shownToolTip(c.widget->toolTip());
        EXPECT_EQ(c.separator.isEmpty() ? shown : shown.section(c.separator, 0, 0), c.firstPart)
            << c.widget->objectName().toStdString() << ": " << c.widget->toolTip().toStdString();
    }
    const QAbstractItemModel* table = find<QTableView>("valuesTable")->model();
    // For these columns the tool tip, as it appears on screen, must equal the text of the cell
    // itself.
    for (int column : {0, 1, 6})
        EXPECT_EQ(shownToolTip(table->index(0, column).data(Qt::ToolTipRole).toString()),
                  table->index(0, column).data(Qt::DisplayRole).toString())
            << column;
}

TEST_F(ReplayViewTest, PlaybackStateReachesTheDeviceStatusAtOnce)
{
    auto* status = find<QLabel>("sidebarDeviceInfo");
    EXPECT_TRUE(status->text().contains(QStringLiteral("回放已暂停")));
    find<QPushButton>("replayPlayPause")->click();
    // Read straight after the click without processing events, so an update that waited for the
    // next refresh would fail here.
    EXPECT_TRUE(status->text().contains(QStringLiteral("播放中"))) << status->text().toStdString();
    find<QPushButton>("replayPlayPause")->click();
    EXPECT_TRUE(status->text().contains(QStringLiteral("回放已暂停"))) << status->text().toStdString();
}

TEST_F(ReplayViewTest, ARecordingWithoutVisibleChannelsLeavesNothingToPlay)
{
    // A cursor is placed in the first recording so that the test also covers leaving a state with
    // readings, not just an empty start.
    window->seekReplay(3, nullptr);
    const QString hidden = dir.filePath(QStringLiteral("hidden.mra"));
    // The firmware's electrical channel alone: recorded, but never shown by itself.
    const ChannelDescriptor companion = testing::deviceCompanion("tqx500/1");
    SampleBlock block = valueBlock(companion.id, 0, {1, 2, 3});
    // The block helper sets a rate of its own; the block has to carry the rate its channel
    // declares.
    block.rate = companion.rate;
    testing::writeRecording(hidden, {companion}, {block});
    ASSERT_TRUE(window->loadRecording(hidden)) << window->statusBar()->currentMessage().toStdString();
    // Loading succeeds, yet no channel may be shown. The page must then empty its state and
    // disable its controls, rather than keep the channels of the recording before.
    ASSERT_TRUE(window->controller().visibleReplayChannels().empty());
    EXPECT_TRUE(state().channelId.empty());
    EXPECT_TRUE(state().data.empty());
    for (const char* name : {"replayPlayPause", "replayHome", "replaySpeed", "replayTare", "replayRestore",
                             "toggleReplaySpectrum", "editReplayNumericDisplays"})
        EXPECT_FALSE(find(name)->isEnabled()) << name;
    EXPECT_TRUE(find("replayNumericScrollArea")->isHidden());
    EXPECT_TRUE(find("replayTimestamp")->isHidden());
    for (const char* name : {"inspectorDevice", "inspectorValue_0", "inspectorValue_1", "inspectorValue_2",
                             "inspectorValue_3", "inspectorValue_4", "inspectorValue_5"})
        EXPECT_EQ(find<QLabel>(name)->text(), QStringLiteral("—")) << name;
}

TEST_F(ReplayViewTest, SpectrumArrivesFromItsTaskAndAReloadDropsItsArchive)
{
    window->show();
    window->seekReplay(9.9, nullptr);
    auto* panel = find<SpectrumPanel>("replaySpectrumPanel");
    find<QPushButton>("toggleReplaySpectrum")->click();
    ASSERT_TRUE(panel->isVisible());
    // The spectrum is computed in a task, so the request is repeated while events are processed,
    // until the plot has no message left to show in place of a curve.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        window->updateReplaySpectrum();
        return panel->plot()->emptyText().isEmpty();
    }));
    EXPECT_TRUE(state().spectrumArchive) << "the archive the task opened is kept for the next request";
    // Asks for another spectrum and reloads without waiting for it. The archive kept in the state
    // belongs to the earlier load and must be gone, even if the task is still at work.
    window->seekReplay(5, nullptr);
    window->updateReplaySpectrum();
    ASSERT_TRUE(window->loadRecording(path));
    EXPECT_FALSE(state().spectrumArchive);
    window.reset(); // waits for the task still running
}

TEST_F(ReplayViewTest, ATruncatedRecordingShowsWhatCouldBeRead)
{
    // Long enough that a cut at 70 percent of the file loses its end but leaves many whole blocks
    // at its start.
    write(path, 2000);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() * 7 / 10));
    file.close();
    ASSERT_TRUE(window->loadRecording(path));
    // The rest of the file may still load in the background on a busy machine.
    const QString damaged = QStringLiteral("记录不完整，已恢复校验通过的数据块");
    (void)QTest::qWaitFor([&] { return window->statusBar()->currentMessage() == damaged; }, 20000);
    EXPECT_EQ(window->statusBar()->currentMessage(), damaged);
    // Some blocks must survive and some must be lost, but how many depends on the layout of the
    // file, so only the limits are checked. The value at 1 s lies well within the part that was
    // kept.
    EXPECT_GT(state().timeIndex.size(), 0u);
    EXPECT_LT(state().timeIndex.size(), 2000u);
    window->seekReplay(1, nullptr);
    EXPECT_EQ(label(0), QStringLiteral("光标 1.000 s · 10.000 1"));
}

// More than the memory limit, without a tail index: the archive indexes it
// on its loader thread while the view already shows the first part.
void writeLargeRecording(const QString& file)
{
    testing::ReplayRecordingBuilder builder(nativePath(file),
                                            testing::metadataFor({testing::tenHertzChannel("math/a")}).toStdString(),
                                            {4, false, false});
    std::vector<double> values(16384);
    // Counts the bytes of the samples alone and goes about 4 MB past the limit, so that the
    // recording is surely too large to be read into memory.
    for (std::uint64_t start = 0; start * sizeof(double) < kReplayMemoryLimit + 4'000'000; start += values.size()) {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<double>((start + i) % 1000);
        builder.add(valueBlock("math/a", start, values));
    }
    builder.finish();
}

// The loader posts its last report just after it has stopped loading. A
// cancel then stops nothing and only waits for the loader's thread, so the
// report is posted when the event loop turns.
void waitForTheLoad(const MainWindow& window)
{
    // A failed assertion leaves only this function; the calling test goes on after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.controller().replayLoadProgress().loading; }, 60000));
    if (const std::shared_ptr<const ReplayArchive> archive = window.controller().replayArchive())
        archive->cancelLoading();
    QApplication::processEvents();
}

TEST_F(ReplayViewTest, ALargeRecordingGrowsWhileItLoadsAndCanBeCancelled)
{
    const QString large = dir.filePath(QStringLiteral("large.mra"));
    writeLargeRecording(large);
    // The first round loads to the end, the second cancels. Both must leave a page that works,
    // with the bounds ending at the last point loaded.
    for (bool cancel : {false, true}) {
        ASSERT_TRUE(window->loadRecording(large));
        ASSERT_TRUE(window->controller().replayArchive());
        // A fast machine may have finished already, so the progress bar is checked only while the
        // load is still running.
        if (window->controller().replayLoadProgress().loading) {
            EXPECT_FALSE(find("replayLoadBar")->isHidden());
            EXPECT_TRUE(find<QLabel>("replayLoadLabel")->text().startsWith(QStringLiteral("正在后台加载剩余数据 · ")));
        }
        if (cancel)
            find<QPushButton>("replayLoadCancel")->click();
        waitForTheLoad(*window);
        EXPECT_TRUE(find("replayLoadBar")->isHidden());
        ASSERT_EQ(state().timeIndex.size(), 2u) << "an archive entry holds the first and the last point";
        const double last = state().timeIndex.back().t;
        const Waveform* view = find<PlotDeck>("replayPlotDeck")->replayViews().front().first;
        EXPECT_DOUBLE_EQ(view->replayBounds().second, last) << "the bounds grew with the load";
        window->seekReplay(last / 2, nullptr);
        // After a cancel it is not known beforehand how far the record reaches. The expected value
        // is therefore asked of the archive at the same time as the cursor, in the middle of what
        // was loaded.
        const std::optional<ReplaySample> sample = window->controller().replayArchive()->sample("math/a", last / 2);
        ASSERT_TRUE(sample);
        EXPECT_EQ(label(0), QStringLiteral("光标 %1 s · %2 1")
                                .arg(QString::number(last / 2, 'f', 3), QString::number(sample->value, 'f', 3)));
        // A cancelled load makes no promise here, since the cancel may have come after the last
        // block or long before it.
        if (!cancel) {
            EXPECT_EQ(window->controller().replayFile().complete, true);
        }
    }
}

TEST_F(ReplayViewTest, OpeningAnotherRecordingWhileOneLoadsReplacesIt)
{
    const QString large = dir.filePath(QStringLiteral("large.mra"));
    writeLargeRecording(large);
    ASSERT_TRUE(window->loadRecording(large));
    // The second recording opens without waiting for the first. It fits in memory, so no archive
    // may remain, and its 100 samples must replace those of the large one.
    ASSERT_TRUE(window->loadRecording(path));
    EXPECT_FALSE(window->controller().replayArchive());
    EXPECT_TRUE(find("replayLoadBar")->isHidden());
    EXPECT_EQ(state().timeIndex.size(), 100u);
    QApplication::processEvents(); // progress posted by the cancelled loader finds the small recording
    EXPECT_EQ(state().timeIndex.size(), 100u);
}

// More than the memory limit, without a tail index, and "math/a" written only
// after many blocks of "math/b", far beyond the loader's first batch, as a
// slower channel's first block comes late. Both carry device times from 100 s
// into the acquisition; every sample of a block holds the block's ordinal.
struct LateChannelRecording {
    // Time of the first sample of both channels, in seconds: sample index 1000 at 10 Hz is 100 s.
    double firstTime = 0;
    // Ordinal of the last "math/b" block. As ordinals only grow, it is also the largest value of
    // that channel.
    double lastOfB = 0;
};

LateChannelRecording writeLateChannelRecording(const QString& file)
{
    testing::ReplayRecordingBuilder builder(
        nativePath(file),
        testing::metadataFor({testing::tenHertzChannel("math/a"), testing::tenHertzChannel("math/b")}).toStdString(),
        {4, false, false});
    constexpr std::uint64_t kOrigin = 1000;
    constexpr std::size_t kSamples = 2048;
    LateChannelRecording written{kOrigin / 10.0};
    // Each channel counts its own samples, so the blocks of one follow each other without a gap
    // although the two channels alternate in the file.
    std::uint64_t nextA = kOrigin;
    std::uint64_t nextB = kOrigin;
    std::uint64_t bytes = 0;
    for (int n = 0; bytes < kReplayMemoryLimit + 4'000'000; ++n, bytes += kSamples * sizeof(double)) {
        const std::vector<double> values(kSamples, n);
        // The first 1200 blocks all go to "math/b"; from then on the odd ordinals go to "math/a"
        // and the even ones to "math/b".
        const bool a = n >= 1200 && n % 2 == 1;
        SampleBlock block = valueBlock(a ? "math/a" : "math/b", a ? nextA : nextB, values);
        // The device time agrees with the sample index: the first block starts at 1000 / 10 = 100
        // s, the next one of the same channel at 3048 / 10 = 304.8 s.
        block.timeAnchor = static_cast<double>(block.startIndex) / 10.0;
        builder.add(block);
        (a ? nextA : nextB) += kSamples;
        if (!a)
            written.lastOfB = n;
    }
    builder.finish();
    return written;
}

TEST_F(ReplayViewTest, ASelectedChannelWhoseDataArriveLaterStartsAtItsFirstTime)
{
    const QString large = dir.filePath(QStringLiteral("late.mra"));
    const LateChannelRecording written = writeLateChannelRecording(large);
    ASSERT_TRUE(window->loadRecording(large));
    ASSERT_TRUE(window->controller().replayArchive());
    // "math/a" is selected because it comes first in the metadata, even though its first block
    // lies far into the file.
    ASSERT_EQ(state().channelId, "math/a");
    waitForTheLoad(*window);
    ASSERT_FALSE(state().timeIndex.empty());
    // Once the data have arrived, the index and the position must both begin at 100 s and not at
    // 0.
    EXPECT_DOUBLE_EQ(state().timeIndex.front().t, written.firstTime);
    EXPECT_DOUBLE_EQ(state().position, written.firstTime) << "playback would run through the time before the data";
}

// The load's progress reports (one per batch, and the last one when it ends)
// bring no new channel here; a channel checked for export meanwhile must stay
// checked, since the export itself waits for the end of the load.
TEST_F(ReplayViewTest, ChecksForExportSurviveTheProgressOfTheLoad)
{
    const QString large = dir.filePath(QStringLiteral("large.mra"));
    writeLargeRecording(large);
    ASSERT_TRUE(window->loadRecording(large));
    waitForTheLoad(*window);
    QAbstractItemModel* model = find<QTableView>("valuesTable")->model();
    ASSERT_TRUE(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    // The progress handler is called by hand, so that a report surely comes after the box was
    // checked.
    window->updateReplayLoadProgress();
    EXPECT_EQ(model->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
}

// The clock of a large recording's loader that ends its first batch at the
// first block and then holds the loading until released. Shared with the
// loader thread, which may outlive the test's scope until the window goes.
class LoadHold {
public:
    // The returned function holds its own reference to the state, so the loader may still call it
    // after this object is gone.
    ReplayArchive::Clock clock() const
    {
        return [state = state_] {
            std::unique_lock lock(state->mutex);
            const auto now = std::chrono::steady_clock::now();
            // The loader reads the clock as it starts and after each block.
            if (++state->calls <= 1)
                return now;
            // The first call gives the true time and the second returns at once, but an hour
            // ahead, which uses up the time allowed for the first batch. From the third call on
            // the loader sleeps here until release() opens the hold; waiting gives up the mutex,
            // so release() can take it.
            state->released.wait(lock, [&] { return state->calls == 2 || state->open; });
            return now + std::chrono::hours(1);
        };
    }
    void release() const
    {
        {
            // The flag is set under the mutex the waiting loader checks it with; otherwise the
            // wake-up could fall between its check and its sleep and be lost.
            std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->released.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        int calls = 0;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(ReplayViewTest, WholeRecordCardsReadTheRecordOnceItHasLoaded)
{
    const QString large = dir.filePath(QStringLiteral("late.mra"));
    const LateChannelRecording written = writeLateChannelRecording(large);
    const LoadHold hold;
    // Also opens the hold when an assertion ends the test early; the loader would otherwise stay
    // asleep while the window is being closed. Releasing a second time changes nothing.
    const auto release = qScopeGuard([&] { hold.release(); });
    // Must be set before the recording is opened, as the loader reads the clock from its very
    // start.
    window->controller().setReplayLoadClock(hold.clock());
    ASSERT_TRUE(window->loadRecording(large));
    // "math/a" has no samples in the first batch, so the test reads "math/b", whose block 0 is
    // already there.
    window->selectReplayChannel("math/b");
    ASSERT_EQ(state().channelId, "math/b");
    auto* numbers = find<NumericDeck>("replayNumericDeck");
    QJsonObject layout = numbers->configuration();
    QJsonArray cards = layout.value(QStringLiteral("cards")).toArray();
    // The two cards are copies of the first with another type: 7 is the maximum and 8 the minimum
    // of the whole record. They follow the cards of the default layout and are read at positions 3
    // and 4.
    for (const int type : {7, 8}) {
        QJsonObject card = cards.at(0).toObject();
        card[QStringLiteral("type")] = type;
        cards.append(card);
    }
    layout[QStringLiteral("cards")] = cards;
    ASSERT_TRUE(numbers->restoreConfiguration(layout));
    window->seekReplay(written.firstTime, nullptr);
    const auto reading = [&](std::size_t card) { return numbers->cards().at(card).valueLabel->text(); };
    // Formats an expected number with the decimals of the card, so that the texts can be compared
    // directly.
    const auto shown = [&](double value) { return NumericDeck::magnitude(value, numbers->cards().at(3).decimals); };
    ASSERT_TRUE(window->controller().replayLoadProgress().loading);
    // With the loader held, the last block cannot have been read, so a card that already showed
    // its value could not have it from the data loaded.
    EXPECT_NE(reading(3), shown(written.lastOfB)) << "read before the record had loaded";
    hold.release();
    waitForTheLoad(*window);
    EXPECT_EQ(reading(3), shown(written.lastOfB)) << "maximum of the record";
    // The first block of "math/b" has the ordinal 0, so the minimum is 0 both before and after the
    // load.
    EXPECT_EQ(reading(4), shown(0)) << "minimum of the record";
}

// Later frames get new views with every deck rebuild; after an accepted edit
// they must still place the cursor, pause playback and clear the cursor.
TEST_F(ReplayViewTest, ViewsOfLaterFramesStayWiredAfterAnEdit)
{
    bool edited = false;
    // editReplayDisplay does not return until its dialog closes. The timer is set beforehand and
    // fires in the dialog's own event loop, where it checks and accepts it.
    QTimer::singleShot(0, [&] {
        auto* editor = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->windowTitle(), QStringLiteral("编辑回放显示"));
        EXPECT_FALSE(editor->findChild<QTabWidget*>(QStringLiteral("displayEditorTabs"))->isTabVisible(1));
        edited = true;
        editor->accept();
    });
    window->editReplayDisplay(1);
    // Shows that the dialog really opened; without this check a call that returned at once would
    // pass for an accepted edit.
    ASSERT_TRUE(edited);
    // Fetched after the edit, because the rebuild made new views and older pointers would be
    // stale.
    const auto views = find<PlotDeck>("replayPlotDeck")->replayViews();
    ASSERT_EQ(views.size(), 2u);
    Waveform* later = views[1].first;
    EXPECT_EQ(later->replayBounds(), std::pair(0.0, 9.9));
    // The signals are emitted directly, in place of mouse input, so the test covers the
    // connections of the second view and not its event handling. Sample 40 lies at 4.0 s, which
    // gives the label of the first view its 40.000.
    emit later->replayCursorRequested(4.0);
    EXPECT_DOUBLE_EQ(state().position, 4.0);
    EXPECT_EQ(label(0), QStringLiteral("光标 4.000 s · 40.000 1"));
    find<QPushButton>("replayPlayPause")->click();
    emit later->replayInteractionStarted();
    EXPECT_EQ(find<QPushButton>("replayPlayPause")->text(), QStringLiteral("播放"));
    emit later->replayCursorCleared();
    EXPECT_FALSE(state().cursorPlaced);
    EXPECT_TRUE(label(0).isEmpty());
}

TEST_F(ReplayViewTest, AViewOfTwoChannelsNamesEachReading)
{
    PlotFrame both;
    both.title = QStringLiteral("both");
    both.channels = {"math/a", "math/b"};
    PlotFrame single;
    single.title = QStringLiteral("b");
    single.channels = {"math/b"};
    // Replacing the frames builds new views, and configureReplayViews then has to supply them with
    // the replay data before a seek can give readings.
    find<PlotDeck>("replayPlotDeck")->setConfiguration({both, single}, 0, PlotAppearance{});
    window->configureReplayViews();
    window->seekReplay(2.56, nullptr);
    // The first view holds two channels, so each value needs its name in front; the second holds
    // one and shows the bare value, as in the default layout.
    EXPECT_EQ(label(0), QStringLiteral("光标 2.560 s · name of math/a 26.000 1 / name of math/b 52.000 1"));
    EXPECT_EQ(label(1), QStringLiteral("光标 2.560 s · 52.000 1"));
}

// More than a day long, so its ends fall on different dates in every time zone.
TEST_F(ReplayViewTest, ClockAxisFromAnyViewDatesTheCursorOfEveryView)
{
    const QString file = dir.filePath(QStringLiteral("long.mra"));
    std::vector<SampleBlock> blocks;
    for (const char* id : {"math/a", "math/b"}) {
        blocks.push_back(valueBlock(id, 0, {1, 2, 3}));
        // Sample 900000 at 10 Hz lies at 90000 s, which is 25 hours after the start.
        blocks.push_back(valueBlock(id, 900000, {4, 5, 6}));
    }
    testing::writeRecording(file, {testing::tenHertzChannel("math/a"), testing::tenHertzChannel("math/b")}, blocks);
    ASSERT_TRUE(window->loadRecording(file));
    window->seekReplay(90000.0, nullptr);
    const auto views = find<PlotDeck>("replayPlotDeck")->replayViews();
    ASSERT_EQ(views.size(), 2u);
    // The switch is made in the second view and checked in the first, then made back the other way
    // round: the time axis is one setting shared by the views.
    emit views[1].first->wallClockAxisToggled(true);
    EXPECT_TRUE(views[0].first->wallClockAxis());
    // The same 90000 s in milliseconds, added to the recording's start in local time, as the label
    // shows local time.
    const QDateTime at = window->controller().replayStart().toLocalTime().addMSecs(90000000);
    EXPECT_EQ(label(0), QStringLiteral("光标 %1 · 4.000 1").arg(at.toString(QStringLiteral("MM-dd HH:mm:ss.zzz"))));
    emit views[0].first->wallClockAxisToggled(false);
    EXPECT_EQ(label(1), QStringLiteral("光标 90000.000 s · 4.000 1"));
}

// A card whose interval has not run out when playback stops would keep an
// earlier reading while the cursor and the table show where it stopped.
TEST_F(ReplayViewTest, ReadingCardsShowTheCursorWherePlaybackStops)
{
    auto* numbers = find<NumericDeck>("replayNumericDeck");
    QJsonObject layout = numbers->configuration();
    QJsonArray cards = layout.value(QStringLiteral("cards")).toArray();
    QJsonObject first = cards.at(0).toObject();
    // With an interval of one minute the first card will not come due by itself during the short
    // playback, so a fresh reading at the end must come from the stop.
    first[QStringLiteral("intervalMs")] = 60000;
    cards[0] = first;
    layout[QStringLiteral("cards")] = cards;
    ASSERT_TRUE(numbers->restoreConfiguration(layout));
    window->seekReplay(2.0, nullptr);
    const auto reading = [&] { return numbers->cards().at(0).valueLabel->text(); };
    // The value of "math/a" is the sample index, so the expected reading is the time times ten,
    // rounded to the nearest sample: 2.0 s gives 20.
    const auto at = [&](double t) { return NumericDeck::magnitude(std::round(t * 10.0), numbers->cards().at(0).decimals); };

    struct Case {
        const char* name;
        bool toTheEnd;
    };
    for (const Case c : {Case{"paused by hand", false}, Case{"stopped at the end", true}}) {
        SCOPED_TRACE(c.name);
        window->seekReplay(2.0, nullptr);
        // The last entry of the speed list is used, whatever its number.
        find<QComboBox>("replaySpeed")->setCurrentIndex(find<QComboBox>("replaySpeed")->count() - 1);
        find<QPushButton>("replayPlayPause")->click();
        ASSERT_EQ(reading(), at(2.0));
        QElapsedTimer clock;
        clock.start();
        // The loop ticks playback itself and gives up after 10 s, so that playback that does not
        // move fails the test instead of hanging it.
        while (state().position < 2.5 && clock.elapsed() < 10000) {
            QTest::qWait(20);
            window->playbackTick();
        }
        if (c.toTheEnd) {
            // At the end of the record playback stops without a click, which shows as the button's
            // text turning back to "播放".
            while (find<QPushButton>("replayPlayPause")->text() != QStringLiteral("播放") && clock.elapsed() < 30000) {
                QTest::qWait(20);
                window->playbackTick();
            }
            ASSERT_DOUBLE_EQ(state().position, 9.9);
        } else {
            find<QPushButton>("replayPlayPause")->click();
        }
        EXPECT_EQ(find<QPushButton>("replayPlayPause")->text(), QStringLiteral("播放"));
        EXPECT_EQ(reading(), at(state().position));
    }
}

TEST_F(ReplayViewTest, PlaybackNarrowsOnlyALongWholeViewToTenSeconds)
{
    // 600 samples last 59.9 s, so playing from 2.0 s narrows the view to 2 to 12 s. 80 samples end
    // at 7.9 s, already less than ten seconds, and the view must stay whole instead of starting at
    // the cursor.
    const struct {
        int samples;
        std::pair<double, double> window;
    } cases[] = {{600, {2.0, 12.0}}, {80, {0.0, 7.9}}};
    for (const auto& c : cases) {
        write(path, c.samples);
        ASSERT_TRUE(window->loadRecording(path));
        window->seekReplay(2.0, nullptr);
        find<QPushButton>("replayPlayPause")->click();
        const auto shown = find<PlotDeck>("replayPlotDeck")->replayViews().front().first->timeWindow();
        EXPECT_NEAR(shown.first, c.window.first, 1e-9) << c.samples;
        EXPECT_NEAR(shown.second, c.window.second, 1e-9) << c.samples;
        // Playback is stopped before the file is written again for the next case.
        window->pauseReplay();
    }
}

TEST_F(ReplayViewTest, ExportAsksForAFileOnlyWithACheckedChannel)
{
    QString suggested;
    int dialogs = 0;
    // Answers the save dialog. It has to be called before the export, which blocks while the
    // dialog is open; the timer then fires inside the dialog's event loop, notes the suggested
    // file and cancels.
    const auto answer = [&] {
        QTimer::singleShot(0, [&] {
            if (auto* dialog = window->findChild<QFileDialog*>(QStringLiteral("saveReplayCsv"))) {
                ++dialogs;
                EXPECT_EQ(dialog->windowTitle(), QStringLiteral("导出所选通道"));
                suggested = dialog->selectedFiles().value(0);
                dialog->reject();
            }
        });
    };
    answer();
    window->exportReplayChannels();
    // Without a dialog nothing has run the timer yet. It is run out here, so that it cannot answer
    // the next export and be counted there.
    QApplication::processEvents();
    EXPECT_EQ(dialogs, 0) << "no channel checked";
    QAbstractItemModel* model = find<QTableView>("valuesTable")->model();
    ASSERT_TRUE(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    answer();
    window->exportReplayChannels();
    EXPECT_EQ(dialogs, 1);
    // The suggestion stands beside the recording and takes its base name: run1.mra gives run1.csv.
    EXPECT_EQ(suggested, QFileInfo(path).absoluteDir().filePath(QStringLiteral("run1.csv")));

    // The next export starts in the folder the last one went to.
    const QString elsewhere = QFileInfo(path).absoluteDir().filePath(QStringLiteral("exports"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    QTimer::singleShot(0, [&] {
        if (auto* dialog = window->findChild<QFileDialog*>(QStringLiteral("saveReplayCsv"))) {
            dialog->selectFile(QDir(elsewhere).filePath(QStringLiteral("first.csv")));
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    window->exportReplayChannels();
    answer();
    window->exportReplayChannels();
    // Only the folder is remembered; the file name comes from the recording again and not from
    // first.csv.
    EXPECT_EQ(suggested, QDir(elsewhere).filePath(QStringLiteral("run1.csv")));
}

// The cards read nothing before a cursor is placed, as the status table; a
// window statistic ends at the sample the card's live reading shows, which
// may lie just after the cursor.
TEST_F(ReplayViewTest, CardsWaitForTheCursorAndWindowsEndAtTheShownSample)
{
    const QString cut = dir.filePath(QStringLiteral("cut.mra"));
    {
        // Without a footer the recording is indexed instead of read into memory.
        testing::ReplayRecordingBuilder builder(
            nativePath(cut), testing::metadataFor({testing::tenHertzChannel("math/a")}).toStdString(), {1, false, false});
        for (int start = 0; start < 100; start += 10) {
            std::vector<double> values;
            for (int i = start; i < start + 10; ++i)
                values.push_back(i);
            builder.add(valueBlock("math/a", start, values));
        }
    }
    struct Case {
        const char* name;
        QString file;
        bool archive;
    };
    // The same 100 samples are read once from memory and once through the archive, and both ways
    // must give equal readings.
    for (const Case& c : {Case{"memory", path, false}, Case{"archive", cut, true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(window->loadRecording(c.file));
        ASSERT_EQ(window->controller().replayArchive() != nullptr, c.archive);
        waitForTheLoad(*window);
        auto* numbers = find<NumericDeck>("replayNumericDeck");
        QJsonObject layout = numbers->configuration();
        // The layout is rebuilt from copies of its first card, so positions 0, 1 and 2 are the
        // live value, the maximum and the minimum.
        QJsonArray cards;
        for (const int type : {0, 5, 4}) { // live value, maximum and minimum over 0.1 s
            QJsonObject card = layout.value(QStringLiteral("cards")).toArray().at(0).toObject();
            card[QStringLiteral("type")] = type;
            card[QStringLiteral("intervalMs")] = 100;
            cards.append(card);
        }
        layout[QStringLiteral("cards")] = cards;
        ASSERT_TRUE(numbers->restoreConfiguration(layout));
        const auto reading = [&](std::size_t card) { return numbers->cards().at(card).valueLabel->text(); };
        const auto shown = [&](double value) { return NumericDeck::magnitude(value, numbers->cards().at(0).decimals); };

        // A forced update before any seek: the cards must show a dash, although the channel has
        // data at time 0.
        window->updateCursor(true);
        for (std::size_t card = 0; card < 3; ++card)
            EXPECT_EQ(reading(card), QStringLiteral("—")) << "no cursor yet, card " << card;

        window->seekReplay(2.56, nullptr); // the nearest sample lies at 2.6 s
        EXPECT_EQ(reading(0), shown(26));
        EXPECT_EQ(reading(1), shown(26)) << "the window holds the sample shown";
        EXPECT_EQ(reading(2), shown(25));
        // The window ends at the sample shown, 2.6 s, and not at the cursor. Its 0.1 s then holds
        // samples 25 and 26 with a mean of 25.5; counted back from 2.56 s it would hold sample 25
        // alone.
        const WindowStatistics stats = window->replayStatistics("math/a", 0.1);
        EXPECT_EQ(stats.count, 2u);
        EXPECT_DOUBLE_EQ(stats.mean, 25.5);

        window->clearReplayCursor();
        for (std::size_t card = 0; card < 3; ++card)
            EXPECT_EQ(reading(card), QStringLiteral("—")) << "cursor cleared, card " << card;
    }
}

} // namespace
} // namespace mirast::desktop
