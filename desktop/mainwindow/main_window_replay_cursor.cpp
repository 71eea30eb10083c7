/*
 * Turns the replay cursor's position into everything that is read from it: the texts beside the
 * curves, the number cards, the channel table and the window statistics. Readings go through
 * replaySampleAt, which hides whether the samples come from an archive or from memory. Samples
 * stay as recorded; each channel's zeroOffset is subtracted only when a value is passed on, so a
 * new zero requires the curves and the cursor to be refreshed. The rest builds on the same replay
 * state: the record's description, the display editor and the CSV export of the checked channels.
 */
#include "desktop/mainwindow/main_window.h"

#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/user_storage_dir.h"
#include "desktop/mainwindow/inspector_text.h"
#include "desktop/mainwindow/replay_format.h"
#include "desktop/panels/numeric_deck.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/plot_editor.h"
#include "desktop/plots/waveform.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace mirast::desktop {
namespace {

// A channel without a valid scale is labelled in counts, the same rule renderReplayWindow applies
// to its traces.
QString replayUnit(const ChannelDescriptor& channel)
{
    return channel.scale.valid ? QString::fromStdString(channel.sensor.unit) : QStringLiteral("count");
}

// Nine significant digits without trailing zeros: 2.5 stays 2.5, and a third becomes 0.333333333.
QString generalNumber(double value)
{
    return QString::number(value, 'g', 9);
}

// Names and units from a recording end up inside HTML built by showRecordSnapshot; unescaped, a
// "<" in a name would be read as the start of a tag.
QString escapedData(const std::string& text)
{
    return dataText(text).toHtmlEscaped();
}

QString rangePart(const ChannelDescriptor& c)
{
    const QString unit = escapedData(c.sensor.unit);
    const auto& bridge = c.sensor.bridgeSettings;
    // The order sets the priority: an output range backed by calibration points comes first, then
    // valid bridge settings with their sensitivity, then an output range alone. With none of them
    // the description has no range line.
    if (!c.scale.points.empty() && c.scale.outputRange)
        return uiText("<br>量程：%1 %2").arg(generalNumber(*c.scale.outputRange), unit);
    if (bridge && bridge->valid)
        return uiText("<br>灵敏度：%1 mV/V<br>量程：%2 %3")
            .arg(generalNumber(bridge->sensitivityMvPerV), generalNumber(bridge->range), unit);
    if (c.scale.outputRange)
        return uiText("<br>量程：%1 %2").arg(generalNumber(*c.scale.outputRange), unit);
    return {};
}

} // namespace

// Finds the untared sample that stands for time t, or nothing when there is none; callers subtract
// the zero themselves.
std::optional<ReplaySample> MainWindow::replaySampleAt(const std::string& id, double t) const
{
    if (const auto& archive = controller_.replayArchive())
        return archive->sample(id, t);
    const auto entry = replay_.data.find(id);
    if (entry == replay_.data.end())
        return std::nullopt;
    const std::vector<PlotPoint>& points = entry->second.points;
    // The qualified name is needed: inside the class the plain one would find this method and not
    // the free function.
    const PlotPoint* p = desktop::replaySampleAt(points, t);
    if (!p)
        return std::nullopt;
    // The result points into the vector, so its distance from the start is also the index of the
    // raw value. Calculated channels carry no raw values and report 0.0.
    const auto index = static_cast<std::size_t>(p - points.data());
    const std::vector<double>& raw = entry->second.rawValues;
    return ReplaySample{p->t, p->value, p->gap, p->flag, index < raw.size() ? raw[index] : 0.0};
}

// ---- cursor -----------------------------------------------------------------

void MainWindow::updateCursor(bool forceNumbers)
{
    updateReplayNumbers(forceNumbers);
    const bool data = !replay_.timeIndex.empty();
    const auto selected = replay_.data.find(replay_.channelId);
    // Taring takes the value under the cursor, so it needs a placed cursor and a sample there;
    // restoring makes sense only while an offset is in effect.
    replay_.widgets.tare->setEnabled(replay_.cursorPlaced && data &&
                                     replaySampleAt(replay_.channelId, replay_.position).has_value());
    replay_.widgets.restore->setEnabled(data && selected != replay_.data.end() && selected->second.zeroOffset != 0.0);
    for (const auto& [view, ids] : replayDeck_->replayViews()) {
        // Passing no position removes the cursor from the view, also from one that shows no
        // channels.
        if (!replay_.cursorPlaced || ids.empty()) {
            view->setCursor(std::nullopt, QString());
            continue;
        }
        view->setCursor(replay_.position, replayCursorHead() + replayViewTexts(ids).join(QStringLiteral(" / ")));
    }
}

QStringList MainWindow::replayViewTexts(const std::vector<std::string>& ids) const
{
    QStringList texts;
    for (const std::string& id : ids) {
        const ChannelDescriptor* channel = visibleReplayChannel(id);
        const auto entry = replay_.data.find(id);
        if (!channel || entry == replay_.data.end())
            continue;
        const std::optional<ReplaySample> sample = replaySampleAt(id, replay_.position);
        QString text = QStringLiteral("—");
        if (sample) {
            // The tared value with three decimals: a sample of 12.5 with a zero of 2 reads 10.500.
            // Without a sample the dash stays.
            text = QString::number(sample->value - entry->second.zeroOffset, 'f', 3) + QLatin1Char(' ') + replayUnit(*channel);
            if (sample->flag)
                text += QLatin1Char(' ') + uiText("⚠ 超量程");
        }
        // The name is added when the view holds several channels, judged by its ids and not by the
        // texts made so far, so the first text is named as well.
        if (ids.size() > 1)
            text = dataText(channel->name) + QLatin1Char(' ') + text;
        texts << text;
    }
    return texts;
}

QString MainWindow::replayCursorHead() const
{
    const QDateTime start = controller_.replayStart();
    // Seconds count from the recording's start offset, and a position before it reads as 0. With
    // an offset of 2, position 5.25 shows 3.250 s.
    const double since = std::max(replay_.position - controller_.replayStartOffset(), 0.0);
    if (!replay_.wallClock || !start.isValid())
        return uiText("光标 %1 s · ").arg(QString::number(since, 'f', 3));
    const double origin = controller_.replayStartOffset();
    const QDateTime at = replayClockTime(start, origin, origin + since);
    bool daysDiffer = false;
    // The date is added only when the first and last samples fall on different days, as in a
    // recording from 23:59 to 00:01, where the time alone would be ambiguous.
    if (!replay_.timeIndex.empty())
        daysDiffer = replayClockTime(start, origin, replay_.timeIndex.front().t).date() !=
                     replayClockTime(start, origin, replay_.timeIndex.back().t).date();
    const QString format = daysDiffer ? QStringLiteral("MM-dd HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss.zzz");
    return uiText("光标 %1 · ").arg(at.toString(format));
}

EngineSnapshot MainWindow::replayCursorSnapshot() const
{
    EngineSnapshot snapshot;
    // Channels without a sample at the cursor are left out of the snapshot, so they get no reading
    // instead of a zero.
    for (const auto& [id, entry] : replay_.data) {
        const std::optional<ReplaySample> sample = replaySampleAt(id, replay_.position);
        if (!sample)
            continue;
        ChannelSnapshot channel;
        channel.id = id;
        channel.sampleCount = 1;
        channel.value = sample->value - entry.zeroOffset;
        channel.time = sample->t;
        channel.raw = sample->raw;
        // The extremes belong to the whole record and not to the cursor, but are shifted by the
        // same zero as the value, so that the three can be compared.
        channel.overallMin = entry.minimum - entry.zeroOffset;
        channel.overallMax = entry.maximum - entry.zeroOffset;
        channel.flags = sample->flag ? 8 : 0;
        // flags describes the sample under the cursor, whereas outsideRange describes the record
        // and stays set wherever the cursor stands.
        channel.outsideRange = entry.flags != 0;
        snapshot.channels.push_back(std::move(channel));
    }
    return snapshot;
}

void MainWindow::updateReplayNumbers(bool forceNumbers)
{
    // Without a cursor there is no reading: the cards show "—" as the table does.
    const EngineSnapshot snapshot = replay_.cursorPlaced ? replayCursorSnapshot() : EngineSnapshot{};
    replay_.widgets.numericDeck->updateSnapshot(snapshot, controller_.replayChannels(), replay_.channelId, forceNumbers);
    // The cards are updated on every page; the table and its model only while the replay page is
    // shown.
    if (!replayPageShown())
        return;
    // The table gets the same snapshot as the cards, so both show the same readings.
    statusModel_->setSnapshot(snapshot, true);
    QVariantMap colours;
    for (const ChannelDescriptor& c : controller_.visibleReplayChannels())
        colours.insert(QString::fromStdString(c.id), replayCurveColor(c.id).name());
    valuesTable_->setProperty("curveColors", colours);
    valuesTable_->viewport()->update();
}

void MainWindow::setReplayZero(bool set)
{
    const auto entry = replay_.data.find(replay_.channelId);
    if (entry == replay_.data.end())
        return;
    if (set) {
        const std::optional<ReplaySample> sample = replaySampleAt(replay_.channelId, replay_.position);
        if (!sample)
            return;
        // The zero is the recorded value, not the displayed one, so taring again does not add up:
        // a sample of 7 with an old zero of 3 sets 7, not 4.
        entry->second.zeroOffset = sample->value;
    } else {
        entry->second.zeroOffset = 0.0;
    }
    // The zero is part of the drawn points, so the curves are rebuilt before the cursor texts,
    // cards and buttons follow.
    renderReplayWindow();
    updateCursor(true);
}

void MainWindow::clearReplayCursor()
{
    pauseReplay();
    if (!replay_.cursorPlaced)
        return;
    // The position is kept: starting playback afterwards places the cursor there again, while
    // choosing another channel moves it to that channel's first sample.
    replay_.cursorPlaced = false;
    updateCursor(true);
}

// ---- statistics -------------------------------------------------------------

WindowStatistics MainWindow::replayStatistics(const std::string& id, double seconds) const
{
    const auto entry = replay_.data.find(id);
    if (entry == replay_.data.end())
        return {};
    // The window ends at the sample the card's reading shows, which may lie
    // just after the cursor; without such a sample there is no window.
    const std::optional<ReplaySample> shown = replaySampleAt(id, replay_.position);
    if (!shown)
        return {};
    const double z = entry->second.zeroOffset;
    const double to = shown->t;
    const double from = to - seconds;
    if (const auto& archive = controller_.replayArchive()) {
        WindowStatistics stats = archive->statistics(id, from, to);
        // An empty window is returned unshifted; subtracting the zero would turn its unused fields
        // into apparent readings.
        if (stats.count == 0)
            return stats;
        stats.min -= z;
        stats.max -= z;
        stats.mean -= z;
        // A shift leaves the standard deviation alone but changes the rms, which is rebuilt from
        // rms² = mean² + std². Mean 5, zero 2 and deviation 4 give mean 3 and rms 5.
        stats.rms = std::hypot(stats.mean, stats.std);
        return stats;
    }
    const std::vector<PlotPoint>& points = entry->second.points;
    WindowStatistics stats;
    // Both ends count: a sample exactly at from is included, as is the one at to. The points must
    // be sorted by time.
    auto it = std::lower_bound(points.begin(), points.end(), from, [](const PlotPoint& p, double t) { return p.t < t; });
    double mean = 0.0;
    double m2 = 0.0;
    for (; it != points.end() && it->t <= to; ++it) {
        const double v = it->value - z;
        ++stats.count;
        const double next = mean + (v - mean) / static_cast<double>(stats.count);
        // Mean and squared deviations are updated sample by sample, which avoids the loss of
        // digits that large sums of squares bring. Both the old and the new mean are needed, so
        // mean is replaced only afterwards. Values 2 and 4 give mean 3 and m2 2, hence a deviation
        // of 1.
        m2 += (v - next) * (v - mean);
        mean = next;
        // The first sample sets both extremes, so the initial values of the structure never take
        // part in the comparison.
        stats.min = stats.count == 1 ? v : std::min(stats.min, v);
        stats.max = stats.count == 1 ? v : std::max(stats.max, v);
        stats.flags |= it->flag ? 1 : 0;
    }
    if (stats.count == 0)
        return {};
    stats.mean = mean;
    stats.std = std::sqrt(std::max(m2 / static_cast<double>(stats.count), 0.0));
    stats.rms = std::hypot(stats.mean, stats.std);
    return stats;
}

// ---- record snapshot, display editor and export -----------------------------

void MainWindow::showRecordSnapshot()
{
    auto* label = findChild<QLabel*>(QStringLiteral("channelProperties"));
    const ChannelDescriptor* c = visibleReplayChannel(replay_.channelId);
    if (!label || !c)
        return;
    QString sensor = inspectorSensorText(*c).toHtmlEscaped();
    // Line breaks are inserted after escaping; the other way round the tags themselves would be
    // escaped and shown as text.
    sensor.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    const std::string dataUnit = c->scale.valid ? c->sensor.unit : std::string("count");
    const QString text = uiText("<h3>记录快照</h3><p>") + escapedData(c->name) + QStringLiteral("<br>") +
                         escapedData(c->deviceName) + QStringLiteral("</p><hr><p>") + sensor +
                         uiText("</p><p>传感器单位：") + escapedData(c->sensor.unit) + rangePart(*c) +
                         uiText("<br>数据单位：") + escapedData(dataUnit) + uiText("<br>标定：") +
                         escapedData(c->scale.revision) + uiText("</p><p>时间轴：使用记录中的样本时间</p>");
    label->setText(text);
}

void MainWindow::editReplayDisplay(int frame)
{
    const auto& visible = controller_.visibleReplayChannels();
    if (visible.empty())
        return;
    // The dialog runs its own event loop, in which the playback timer would go on ticking.
    pauseReplay();
    PlotEditor editor(*replayDeck_, visible, frame, this, PlotDisplaySettings{true, 0, 0.1});
    editor.setWindowTitle(uiText("编辑回放显示"));
    if (auto* tabs = editor.findChild<QTabWidget*>(QStringLiteral("displayEditorTabs")))
        tabs->setTabVisible(1, false);
    if (editor.exec() != QDialog::Accepted)
        return;
    // A new configuration can bring new views, so they first get their bounds and connections,
    // then their curves, and last the cursor.
    replayDeck_->setConfiguration(editor.frames(), editor.arrangement(), editor.appearance());
    configureReplayViews();
    renderReplayWindow();
    updateCursor(false);
}

void MainWindow::exportReplayChannels()
{
    if (!replayPageShown())
        return;
    std::vector<std::string> ids;
    for (const ChannelDescriptor& c : controller_.visibleReplayChannels()) {
        const int row = statusModel_->rowOf(c.id);
        // The check marks live in the table's model, so a channel without a row there is not
        // exported.
        if (row >= 0 && statusModel_->data(statusModel_->index(row, 0), Qt::CheckStateRole).toInt() == Qt::Checked)
            ids.push_back(c.id);
    }
    if (ids.empty())
        return;
    // The ids are passed on in sorted order, independent of the order of the table.
    std::sort(ids.begin(), ids.end());
    const QFileInfo recording(controller_.replayPath());
    const QString folder = lastUsedFolder(kExportFolderKey, recording.absolutePath());
    // Only the last suffix is replaced: a recording named a.b.dat suggests a.b.csv.
    const QString suggested = QDir(folder).filePath(recording.completeBaseName() + QStringLiteral(".csv"));
    QFileDialog dialog(this, uiText("导出所选通道"), suggested, QStringLiteral("CSV (*.csv)"));
    dialog.setObjectName(QStringLiteral("saveReplayCsv"));
    // A native dialog would not take the styling applied below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    styleFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The folder is remembered only after the user has accepted, so a cancelled dialog leaves the
    // last one in place.
    rememberUsedFolder(kExportFolderKey, dialog.selectedFiles().front());
    controller_.exportCsv(dialog.selectedFiles().front(), ids);
}

} // namespace mirast::desktop
