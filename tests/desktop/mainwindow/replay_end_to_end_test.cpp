/*
 * Takes one recording from the simulator through the replay window and out to CSV. A first
 * controller on a fake clock writes the file and is gone before the window loads it. The mouse
 * click then sets the cursor, and the sample read there becomes the reference for the label, the
 * statistics, the cards and the CSV row. Expected numbers come from a separate archive opened on
 * the same file, so the window is never compared with itself. The steps build on each other, hence
 * the many fatal assertions.
 */
#include "desktop/controller/controller.h"
#include "desktop/controller/recording_metadata.h"
#include "desktop/controller/replay_export.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/panels/numeric_deck.h"
#include "desktop/plots/waveform.h"
#include "replay_view_fixture.h"
#include "support/fake_steady_clock.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QFileDialog>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <thread>

namespace mirast::desktop {
namespace {

// Gives 0 for a channel that the snapshot does not list, so a caller can count from zero before
// the first samples are published.
std::uint64_t publishedSamples(const Controller& controller, const std::string& id)
{
    for (const ChannelSnapshot& c : controller.snapshot().channels)
        if (c.id == id)
            return c.sampleCount;
    return 0;
}

// Records `seconds` of the simulator on a fake clock: the simulator never
// waits, so the recording takes the time of the work, not of the signal.
void recordSimulator(const QString& path, double seconds)
{
    // Declared before the controller, whose engine keeps using the clock through the factory, so
    // that the clock is destroyed after it.
    testing::FakeSteadyClock clock(std::chrono::milliseconds(1));
    auto factory = [&clock](SimulationScenario scenario) {
        return std::make_unique<AcquisitionEngine>(std::make_unique<Simulator>(scenario, clock.simulatorTiming()),
                                                   clock.function());
    };
    // No serial ports are listed and no transport can be opened, which leaves the simulator as the
    // source of samples.
    Controller controller(nullptr, [] { return std::vector<tqx500::SerialEndpoint>{}; },
                          [](const tqx500::SerialEndpoint&) -> std::unique_ptr<tqx500::Transport> { return {}; },
                          factory);
    const ChannelDescriptor live = controller.channels().front();
    const auto wanted = static_cast<std::uint64_t>(seconds * live.rate.hertz());
    // A failed assertion leaves only this function, so the caller has to wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(controller.startPreview());
    ASSERT_TRUE(controller.startRecording(path));
    // Taken after the recording has started, so samples counted during the preview alone do not
    // shorten it. With 300 samples at this point and 10000 wanted, the loop runs until 10300.
    const std::uint64_t atStart = publishedSamples(controller, live.id);
    while (publishedSamples(controller, live.id) < atStart + wanted) {
        controller.poll();
        std::this_thread::yield();
    }
    controller.stopPreview();
    // The file may be opened by the caller only once the recording is finished, so stopping the
    // preview is not enough.
    while (controller.snapshot().recording.state != RecordingState::kFinished) {
        controller.poll();
        std::this_thread::yield();
    }
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Skipping empty parts drops the piece after the final newline, so the list holds the header
    // and one entry per record.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The whole road of a replay: the simulator records 10 s, the window opens
// the file, a click places the cursor, the readings agree with an archive
// of the same file, and the checked channel is exported to CSV.
TEST(ReplayEndToEnd, RecordedSimulatorReadsAndExportsThroughTheReplayView)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sim10.mra"));
    ASSERT_NO_FATAL_FAILURE(recordSimulator(path, 10.0));

    auto window = testing::makeReplayWindow();
    window->show();
    ASSERT_TRUE(window->loadRecording(path));
    // A reference, not a copy: the cursor position set by the click further down is read through
    // it.
    const ReplayViewState& state = window->replayState();
    const std::string id = state.channelId;
    ASSERT_FALSE(id.empty());
    ASSERT_GE(state.timeIndex.size(), 2u);
    const double first = state.timeIndex.front().t;
    const double last = state.timeIndex.back().t;
    // The simulator may run ahead of the published count by a scheduling
    // slice before the stop lands, so only the lower bound is firm.
    EXPECT_GE(last - first, 9.9);

    auto* waveform = window->findChild<Waveform*>(QStringLiteral("replayWaveform"));
    ASSERT_NE(waveform, nullptr);
    // The picture is thrown away; rendering the widget settles its layout before the plot
    // rectangle is read.
    waveform->grab();
    const QRectF plot = waveform->plotRect();
    const QPoint click(static_cast<int>(plot.left() + 0.6 * plot.width()), static_cast<int>(plot.center().y()));
    QTest::mouseClick(waveform, Qt::LeftButton, {}, click);
    ASSERT_TRUE(state.cursorPlaced);
    // The click was cut to whole pixels, so the position is compared with the time at that pixel
    // and not with 0.6 of the width.
    EXPECT_NEAR(state.position, waveform->replayTimeAt(click.x()), 1e-9);

    const ReplayArchive archive(nativePath(path), &decodeMetadata);
    const std::optional<ReplaySample> expected = archive.sample(id, state.position);
    const std::optional<ReplaySample> shown = window->replaySampleAt(id, state.position);
    ASSERT_TRUE(expected && shown);
    EXPECT_DOUBLE_EQ(shown->value, expected->value);
    EXPECT_DOUBLE_EQ(shown->raw, expected->raw);
    EXPECT_DOUBLE_EQ(shown->t, expected->t);
    const ChannelDescriptor* channel = nullptr;
    for (const ChannelDescriptor& c : window->controller().visibleReplayChannels())
        if (c.id == id)
            channel = &c;
    ASSERT_NE(channel, nullptr);
    // The label ends in the value with three decimals and the unit: 1.23456 with the unit N gives
    // "1.235 N".
    EXPECT_TRUE(waveform->replayCursorLabel().endsWith(QString::number(expected->value, 'f', 3) + QLatin1Char(' ')
                                                       + QString::fromStdString(channel->sensor.unit)))
        << waveform->replayCursorLabel().toStdString();

    // Windows end at the sample the reading shows, which may lie after the cursor.
    const WindowStatistics stats = window->replayStatistics(id, 1.0);
    const WindowStatistics reference = archive.statistics(id, expected->t - 1.0, expected->t);
    EXPECT_EQ(stats.count, reference.count);
    EXPECT_DOUBLE_EQ(stats.min, reference.min);
    EXPECT_DOUBLE_EQ(stats.max, reference.max);
    // Mean and deviation come from sums, where rounding can differ, so they get a tolerance that
    // grows with the value: 5e-8 for a mean of 50, but not below 1e-9.
    EXPECT_NEAR(stats.mean, reference.mean, 1e-9 * std::max(1.0, std::abs(reference.mean)));
    EXPECT_NEAR(stats.std, reference.std, 1e-6 * std::max(1.0, reference.std));

    // The default readout cards: the reading at the cursor, then the maximum
    // and the RMS over each card's interval up to the sample read.
    auto* numbers = window->findChild<NumericDeck*>(QStringLiteral("replayNumericDeck"));
    ASSERT_NE(numbers, nullptr);
    ASSERT_EQ(numbers->cards().size(), 3u);
    const auto& cards = numbers->cards();
    EXPECT_EQ(cards[0].valueLabel->text(), NumericDeck::magnitude(expected->value, cards[0].decimals));
    // Dividing by 1000.0 keeps fractions of a second, 1500 ms being 1.5 s. The third card is
    // checked against this interval too, so both cards must have the same one.
    const WindowStatistics interval =
        archive.statistics(id, expected->t - cards[1].intervalMs / 1000.0, expected->t);
    EXPECT_EQ(cards[1].valueLabel->text(), NumericDeck::magnitude(interval.max, cards[1].decimals));
    EXPECT_EQ(cards[2].valueLabel->text(), NumericDeck::magnitude(interval.rms, cards[2].decimals));

    auto* table = window->findChild<QTableView*>(QStringLiteral("valuesTable"));
    auto* model = table->model();
    int row = -1;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 0).data(Qt::UserRole).toString().toStdString() == id)
            row = r;
    ASSERT_GE(row, 0);
    ASSERT_TRUE(model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole));
    auto* exportButton = window->findChild<QPushButton*>(QStringLiteral("exportCsv"));
    ASSERT_TRUE(exportButton->isEnabled());
    const QString csv = dir.filePath(QStringLiteral("chosen.csv"));
    QString suggested;
    // Queued before the click, because the click does not return until the dialog is closed; the
    // timer fires in the dialog's own event loop and answers it there.
    QTimer::singleShot(0, [&] {
        auto* dialog = window->findChild<QFileDialog*>(QStringLiteral("saveReplayCsv"));
        ASSERT_NE(dialog, nullptr);
        suggested = dialog->selectedFiles().value(0);
        dialog->selectFile(csv);
        // QFileDialog declares accept as protected, so it is called by name.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    exportButton->click();
    EXPECT_EQ(QFileInfo(suggested).fileName(), QStringLiteral("sim10.csv"));

    const QStringList lines = readLines(csv);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front() + QLatin1Char('\n'), QString::fromLatin1(kCsvHeader));
    EXPECT_EQ(static_cast<std::size_t>(lines.size() - 1), state.data.at(id).points.size());
    // The CSV counts time from the start of the recording, the view with an offset: a sample shown
    // at 8.5 s with an offset of 2.5 s is looked up as 6.0 s.
    const double recordTime = expected->t - window->controller().replayStartOffset();
    // Without this flag the loop would also pass when no row matches the sample's time.
    bool found = false;
    for (const QString& line : lines.mid(1)) {
        const QStringList columns = line.split(QLatin1Char(','));
        ASSERT_EQ(columns.size(), 8) << line.toStdString();
        if (std::abs(columns[2].toDouble() - recordTime) < 1e-9) {
            EXPECT_DOUBLE_EQ(columns[4].toDouble(), expected->raw);
            EXPECT_DOUBLE_EQ(columns[5].toDouble(), expected->value);
            found = true;
        }
    }
    EXPECT_TRUE(found) << "the sample under the cursor is in the export";
}

} // namespace
} // namespace mirast::desktop
