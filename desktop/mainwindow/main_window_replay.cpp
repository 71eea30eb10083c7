// Before any Qt header: it names a local "emit", which Qt defines as a macro.
#include "core/peak_envelope.h"

#include "desktop/mainwindow/main_window.h"

#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/replay_format.h"
#include "desktop/panels/numeric_deck.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/plot_trace_rules.h"
#include "desktop/plots/waveform.h"
#include "desktop/mainwindow/numeric_scroll_area.h"

#include <QComboBox>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSignalBlocker>
#include <QTableView>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace mirast::desktop {
namespace {

// A default layout gives each visible channel its own frame, up to this many; with ten channels
// the last two start without a frame.
constexpr std::size_t kMaxDefaultFrames = 8;
// Point budget handed to peakEnvelope for recordings held in memory. Curves read from an archive
// are requested without it.
constexpr std::uint64_t kCurvePoints = 1600;
// Playback narrows a view to this width when the view shows the whole of a longer recording.
constexpr double kPlaybackWindowSeconds = 10.0;

// Curve points of a recording in memory: the window with one point beyond
// each side, so that lines run to the edges.
std::vector<PlotPoint> memoryWindow(const std::vector<PlotPoint>& points, double t0, double t1)
{
    // The points must be sorted by time, since both searches are binary. With points at 0, 1, 2,
    // 3, 4 and a window of 1.5 to 2.5, the search finds 2 and steps back to 1; the end search
    // finds 3 and steps past it, so 1, 2 and 3 are drawn.
    auto a = std::lower_bound(points.begin(), points.end(), t0, [](const PlotPoint& p, double t) { return p.t < t; });
    if (a != points.begin())
        --a;
    // Searching from a onward keeps b from falling before a, so the span below is valid even when
    // no point lies inside the window.
    auto b = std::upper_bound(a, points.end(), t1, [](double t, const PlotPoint& p) { return t < p.t; });
    if (b != points.end())
        ++b;
    return peakEnvelope(std::span<const PlotPoint>(a, b), kCurvePoints);
}

// Computes the band of values drawn with a trace, shifted by the same zero as the curve so that
// both move together when the channel is tared. An output range takes precedence over calibration
// points. Invalid scales and scales with a reference frequency get no band.
std::optional<std::pair<double, double>> replayValueBand(const ScaleModel& scale, double zero)
{
    if (!scale.valid || scale.referenceFrequencyHz)
        return std::nullopt;
    if (scale.outputRange && *scale.outputRange > 0) {
        // The band is symmetric about the shifted centre. With offset 5, baseOffset 2, zero 1 and
        // an output range of 100, the centre is 2 and the band runs from -98 to 102.
        const double c = scale.offset - scale.baseOffset - zero;
        return std::make_pair(c - *scale.outputRange, c + *scale.outputRange);
    }
    if (scale.points.empty())
        return std::nullopt;
    // Only the first and last calibration points count, and their values may descend, hence min
    // and max below. Ends of 50 and -50 with offset 3 and zero 1 give -48 to 52.
    const double a = scale.points.front().value;
    const double b = scale.points.back().value;
    return std::make_pair(std::min(a, b) + scale.offset - zero, std::max(a, b) + scale.offset - zero);
}

ReplayChannelData summaryEntry(const ReplaySummary& summary)
{
    ReplayChannelData entry;
    entry.points.push_back(*summary.first);
    // A channel with a single sample keeps one point, so its time index stays below the two points
    // that playback asks for.
    if (summary.last && summary.last->t > summary.first->t)
        entry.points.push_back(*summary.last);
    entry.minimum = summary.min;
    entry.maximum = summary.max;
    entry.flags = summary.flags;
    return entry;
}

// Takes over a channel's samples and derives the extremes and flags of the whole record from them.
// raw runs parallel to points: replaySampleAt looks up a raw value by the index of its point, so
// neither vector may be reordered or thinned alone.
ReplayChannelData memoryEntry(std::vector<PlotPoint> points, std::vector<double> raw)
{
    ReplayChannelData entry;
    entry.points = std::move(points);
    entry.rawValues = std::move(raw);
    if (entry.points.empty())
        return entry;
    // Starting from the first value, not from zero, keeps a record that lies wholly above or below
    // zero from reporting 0 as an extreme.
    entry.minimum = entry.maximum = entry.points.front().value;
    for (const PlotPoint& p : entry.points) {
        entry.minimum = std::min(entry.minimum, p.value);
        entry.maximum = std::max(entry.maximum, p.value);
        // A single flagged sample sets bit 0 for the whole record, and nothing in the loop clears
        // it again.
        entry.flags |= p.flag ? 1 : 0;
    }
    return entry;
}

} // namespace

bool MainWindow::replayPageShown() const
{
    return workspaces_->currentIndex() == replayPage;
}

// Without a recording the replay page's way forward is opening one: its plot
// says so and its open button is the highlighted action. The preview starts
// a live acquisition, which is never the way forward on the replay page.
void MainWindow::refreshReplayInvitation()
{
    const bool noRecording = controller_.replayPath().isEmpty();
    replayDeck_->setEmptyHint(noRecording ? uiText("打开记录以查看波形") : QString());
    const bool replay = replayPageShown();
    // The style sheet shows the button marked "leadAction" as the way forward.
    setStyleProperty(openRecording_, "leadAction", noRecording && replay);
    setStyleProperty(primaryAction_, "leadAction", !replay);
}

// The pointer leads into the controller's own list, and renderReplayWindow derives a channel
// number from its distance to the start of that list. Don't keep it across a change of the visible
// channels. Null means that the id is not visible.
const ChannelDescriptor* MainWindow::visibleReplayChannel(const std::string& id) const
{
    for (const ChannelDescriptor& c : controller_.visibleReplayChannels())
        if (c.id == id)
            return &c;
    return nullptr;
}

// A colour set in the deck's appearance wins; otherwise the palette is indexed by the channel's
// place in the visible list, so hiding an earlier channel shifts the default colours. An id that
// is not visible gets the index just past the last channel.
QColor MainWindow::replayCurveColor(const std::string& id) const
{
    const auto& curves = replayDeck_->appearance().curves;
    if (const auto found = curves.find(id); found != curves.end())
        return found->second;
    const auto& visible = controller_.visibleReplayChannels();
    const auto at = std::find_if(visible.begin(), visible.end(), [&](const ChannelDescriptor& c) { return c.id == id; });
    return curvePaletteColor(static_cast<std::size_t>(at - visible.begin()));
}

// timeIndex is a view into the selected channel's points and owns nothing. Call this after every
// change of channelId and after replacing that channel's entry, or the span refers to freed or
// foreign points.
void MainWindow::repointReplayTimeIndex()
{
    const auto found = replay_.data.find(replay_.channelId);
    replay_.timeIndex = found == replay_.data.end() ? std::span<const PlotPoint>() : std::span<const PlotPoint>(found->second.points);
}

// ---- reloading --------------------------------------------------------------

void MainWindow::reloadReplay()
{
    // Playback stops first, so that no timer tick works on the entries while they are being
    // replaced.
    pauseReplay();
    ++replay_.generation;
    replay_.spectrumArchive.reset();
    // The cursor is remembered as a fraction of the old time span, and this must happen before
    // collectReplayData empties timeIndex. Position 15 in a span of 10 to 30 gives 0.25; if the
    // reloaded span is 10 to 50, the cursor returns to 20.
    double relative = 0.0;
    const auto& index = replay_.timeIndex;
    if (index.size() >= 2 && index.back().t > index.front().t)
        relative = (replay_.position - index.front().t) / (index.back().t - index.front().t);
    const QString path = controller_.replayPath().isEmpty() ? QString() : QFileInfo(controller_.replayPath()).absoluteFilePath();
    // The cursor is restored only when the same file is loaded again and a cursor was placed;
    // another recording starts at its first sample.
    const bool restore = !replay_.loadedPath.isEmpty() && replay_.loadedPath == path && replay_.cursorPlaced;
    replay_.resetPosition = true;
    replay_.cursorPlaced = false;
    // The order matters: collecting settles the selected channel and the data, the decks then
    // build their views for them, configuring gives those views bounds and connections, and
    // refreshReplay finally points timeIndex at the new data and draws.
    collectReplayData();
    restoreReplayDecks();
    configureReplayViews();
    if (replayPageShown())
        refreshChannelTree();
    refreshReplay();
    if (restore && !replay_.timeIndex.empty()) {
        const double first = replay_.timeIndex.front().t;
        const double last = replay_.timeIndex.back().t;
        seekReplay(first + relative * (last - first), nullptr);
    }
    // Stored only now because the restore test above needs the path of the previous load.
    replay_.loadedPath = path;
    updateReplayLoadProgress();
    refreshReplayInvitation();
}

// Steps 5 to 7 of a reload: export candidates, selection and per-channel data.
void MainWindow::collectReplayData()
{
    const auto& visible = controller_.visibleReplayChannels();
    const std::shared_ptr<const ReplayArchive>& archive = controller_.replayArchive();
    std::set<std::string> withData;
    if (archive) {
        // With an archive, a summary makes a channel a candidate; without one, it takes at least
        // one non-empty block of a visible channel.
        for (const ChannelDescriptor& c : visible)
            if (archive->summaryCopy(c.id))
                withData.insert(c.id);
    } else {
        for (const SampleBlockPtr& block : controller_.replayFile().blocks)
            if (block && block->size() > 0 && visibleReplayChannel(block->channelId))
                withData.insert(block->channelId);
    }
    toggleReplaySpectrum_->setEnabled(!withData.empty());
    statusModel_->resetExportChannels(withData);
    if (replayPageShown())
        statusModel_->setChannels(visible, true, false);
    // The selection survives a reload as long as its channel is still visible, then falls back to
    // the first visible channel, and is empty when there is none.
    if (visible.empty())
        replay_.channelId.clear();
    else if (!visibleReplayChannel(replay_.channelId))
        replay_.channelId = visible.front().id;
    // The span is dropped before the vector it refers to is destroyed, and stays empty until
    // refreshReplay points it at the new entries. Clearing the data also discards the channels'
    // zero offsets.
    replay_.timeIndex = {};
    replay_.data.clear();
    for (const ChannelDescriptor& c : visible) {
        if (archive) {
            const std::optional<ReplaySummary> summary = archive->summaryCopy(c.id);
            // A channel without a first sample still gets an empty entry, because
            // selectReplayChannel accepts only ids found in data. updateReplayLoadProgress fills
            // the entry once the archive has a summary for it.
            replay_.data[c.id] = summary && summary->first ? summaryEntry(*summary) : ReplayChannelData{};
        } else {
            std::vector<double> raw;
            // Raw values are not requested for calculated channels; their rawValues stay empty and
            // replaySampleAt reports 0.0 as raw.
            std::vector<PlotPoint> points = controller_.replayPoints(c.id, c.calculated ? nullptr : &raw);
            replay_.data[c.id] = memoryEntry(std::move(points), c.calculated ? std::vector<double>{} : std::move(raw));
        }
    }
}

// Steps 8 to 12 of a reload: the decks take the recording's layout, or defaults.
void MainWindow::restoreReplayDecks()
{
    const auto& visible = controller_.visibleReplayChannels();
    replayDeck_->setChannels(controller_.replayChannels(), replay_.channelId);
    const QJsonDocument metadata = QJsonDocument::fromJson(QByteArray::fromStdString(controller_.replayFile().metadata));
    // Metadata that is missing or is not valid JSON yields empty objects at each step, so the
    // restore calls below always receive an object and decide themselves whether it is usable.
    const QJsonObject layout = metadata.object().value(QStringLiteral("displayLayout")).toObject();
    NumericDeck* numbers = replay_.widgets.numericDeck;
    numbers->updateSnapshot(EngineSnapshot{}, controller_.replayChannels(), replay_.channelId, true);
    if (!numbers->restoreConfiguration(layout.value(QStringLiteral("numericDisplays")).toObject()))
        numbers->resetConfiguration();
    replay_.widgets.editNumbers->setEnabled(!visible.empty());
    replay_.widgets.numericArea->setVisible(!visible.empty());
    // The recording's layout is tried even when no channel is visible; the default frames are
    // built only if it is refused and there are channels to show.
    if (replayDeck_->restoreConfiguration(layout) || visible.empty())
        return;
    std::vector<PlotFrame> frames;
    for (std::size_t i = 0; i < visible.size() && i < kMaxDefaultFrames; ++i) {
        PlotFrame frame;
        frame.title = dataText(visible[i].name);
        frame.channels = {visible[i].id};
        frames.push_back(std::move(frame));
    }
    replayDeck_->setConfiguration(std::move(frames), 0, PlotAppearance{});
}

// ---- refreshing -------------------------------------------------------------

void MainWindow::refreshReplay()
{
    if (replayPageShown())
        syncChannelTreeSelection();
    refreshInspector();
    refreshDeviceStatus();
    // This has to come before the steps below: the first time, the playback controls and the
    // cursor limits are all read from timeIndex.
    repointReplayTimeIndex();
    if (!visibleReplayChannel(replay_.channelId)) {
        // Nothing to play: the controls of the previous recording must not stay on.
        enableReplayPlayback();
        replay_.widgets.tare->setEnabled(false);
        replay_.widgets.restore->setEnabled(false);
        return;
    }
    replayDeck_->selectChannel(replay_.channelId);
    // The position is settled before anything is drawn, so that the cursor and its readings are
    // taken at the new channel's time.
    moveToFirstTimeWhenDue();
    renderReplayWindow();
    enableReplayPlayback();
    updateCursor(true);
    if (!replayPageShown())
        return;
    const int row = statusModel_->rowOf(replay_.channelId);
    QItemSelectionModel* selection = valuesTable_->selectionModel();
    // Selecting a row from code must not be taken for a choice by the user. The blocked signals
    // also leave the table uninformed of the change, which is why its viewport is updated
    // explicitly below.
    const QSignalBlocker blocker(selection);
    if (row >= 0) {
        // NoUpdate moves only the current index; the next call replaces the selection with the
        // whole row.
        selection->setCurrentIndex(statusModel_->index(row, 0), QItemSelectionModel::NoUpdate);
        selection->select(statusModel_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    valuesTable_->viewport()->update();
    showRecordSnapshot();
}

// A channel whose data have not been indexed yet keeps the move due until
// its first time is known; else the view would start, and play, from 0.
void MainWindow::moveToFirstTimeWhenDue()
{
    if (!replay_.resetPosition)
        return;
    replay_.resetPosition = replay_.timeIndex.empty();
    replay_.position = replay_.timeIndex.empty() ? 0.0 : replay_.timeIndex.front().t;
}

void MainWindow::enableReplayPlayback()
{
    const bool data = !replay_.timeIndex.empty();
    // Playback needs a span of time and therefore two samples, whereas the other controls make
    // sense with one.
    replay_.widgets.playPause->setEnabled(replay_.timeIndex.size() >= 2);
    replay_.widgets.home->setEnabled(data);
    replay_.widgets.speed->setEnabled(data);
    replay_.widgets.waveform->setEnabled(data);
}

void MainWindow::updateReplayLoadProgress()
{
    const ReplayLoadProgress progress = controller_.replayLoadProgress();
    ReplayWidgets& w = replay_.widgets;
    w.loadBar->setVisible(progress.loading);
    if (progress.loading) {
        // A file size of zero is shown as no progress instead of being divided by, and the ratio
        // is capped at 1. The bar counts in thousandths and the label in percent: 250 of 1000
        // bytes set the bar to 250 and the text to 25%.
        const double f = progress.fileSize == 0
                             ? 0.0
                             : std::min(1.0, static_cast<double>(progress.bytesRead) / static_cast<double>(progress.fileSize));
        w.loadProgress->setValue(static_cast<int>(std::llround(1000 * f)));
        w.loadLabel->setText(uiText("正在后台加载剩余数据 · %1%（%2 / %3）")
                                 .arg(std::llround(100 * f))
                                 .arg(formatByteSize(progress.bytesRead), formatByteSize(progress.fileSize)));
    }
    // Recordings held in memory are complete once collected, so only an archive has new samples to
    // merge from here on.
    const std::shared_ptr<const ReplayArchive>& archive = controller_.replayArchive();
    if (!archive)
        return;
    // The inverted infinities mean that no channel has a sample yet; the finite check further down
    // relies on that.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    std::set<std::string> withData;
    for (const ChannelDescriptor& c : controller_.visibleReplayChannels()) {
        ReplayChannelData& entry = replay_.data[c.id];
        const std::optional<ReplaySummary> summary = archive->summaryCopy(c.id);
        if (!summary || !summary->first)
            continue;
        withData.insert(c.id);
        // summaryEntry returns a fresh entry, so the user's tare is carried over; otherwise each
        // progress update would undo it.
        const double zero = entry.zeroOffset;
        entry = summaryEntry(*summary);
        entry.zeroOffset = zero;
        lo = std::min(lo, entry.points.front().t);
        hi = std::max(hi, entry.points.back().t);
    }
    if (!withData.empty()) {
        toggleReplaySpectrum_->setEnabled(true);
        // Handing the same channels again would drop the user's export checks
        // with every batch, and with the last one, just when export becomes possible.
        if (withData != statusModel_->exportCandidates())
            statusModel_->resetExportChannels(withData);
    }
    // The loop has replaced the points of the entries, including those that timeIndex referred to.
    // This must run before the early return and before the first-time check, which reads the
    // index.
    repointReplayTimeIndex();
    if (!std::isfinite(lo) || !(hi >= lo))
        return;
    moveToFirstTimeWhenDue();
    formatReplayTimestampLabel(w.timestamp, controller_.replayStart(), controller_.replayStartOffset(), lo, hi,
                               !replay_.data.empty());
    for (const auto& [view, ids] : replayDeck_->replayViews())
        view->extendReplayBounds(lo, hi);
    enableReplayPlayback();
    renderReplayWindow();
    // The record's minimum and maximum grow with the load and the cards read
    // them from the cursor snapshot; once the load has ended no later batch
    // would bring them up to date.
    updateCursor(!progress.loading);
}

void MainWindow::configureReplayViews()
{
    // All views share one time range, from the earliest first sample to the latest last sample of
    // the channels. Channels of 0 to 5 and 2 to 9 give 0 to 9.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const auto& [id, entry] : replay_.data) {
        if (entry.points.empty())
            continue;
        lo = std::min(lo, entry.points.front().t);
        hi = std::max(hi, entry.points.back().t);
    }
    // Without any sample the views get a range of 0 to 1, as infinite bounds could not be drawn.
    if (!std::isfinite(lo)) {
        lo = 0.0;
        hi = 1.0;
    }
    const QDateTime start = controller_.replayStart();
    const double origin = controller_.replayStartOffset();
    // Clock time needs a valid start; without one the axis falls back to seconds, even if the user
    // had chosen clock time for the previous recording.
    if (!start.isValid() || replay_.data.empty())
        replay_.wallClock = false;
    formatReplayTimestampLabel(replay_.widgets.timestamp, start, origin, lo, hi, !replay_.data.empty());
    // The choice of axis is shared: switching it in one view applies it to all of them and
    // rewrites the cursor text. The start is read when the signal arrives, not when the handler is
    // made.
    const auto toggleClock = [this](bool on) {
        replay_.wallClock = on;
        for (const auto& [other, otherIds] : replayDeck_->replayViews())
            other->setWallClockAxis(controller_.replayStart(), controller_.replayStartOffset(), on);
        updateCursor(false);
    };
    for (const auto& [view, ids] : replayDeck_->replayViews()) {
        view->setReplayBounds(lo, hi);
        view->setWallClockAxis(start, origin, replay_.wallClock);
        view->setBufferedScrolling(false);
        if (view == replay_.widgets.waveform) {
            // Its other signals are wired once when the page is built.
            disconnect(view, &Waveform::wallClockAxisToggled, this, nullptr);
        } else {
            // This method runs on every reload and after every display edit. Removing the old
            // connections first keeps a view that survived from handling each signal twice.
            disconnect(view, nullptr, this, nullptr);
            connect(view, &Waveform::replayWindowChanged, this, [this] { renderReplayWindow(); });
            // The view passes itself as the source, so that seekReplay can tell it from the other
            // views.
            connect(view, &Waveform::replayCursorRequested, this, [this, view](double t) { seekReplay(t, view); });
            connect(view, &Waveform::replayCursorCleared, this, [this] { clearReplayCursor(); });
            connect(view, &Waveform::replayInteractionStarted, this, [this] { pauseReplay(); });
        }
        connect(view, &Waveform::wallClockAxisToggled, this, toggleClock);
    }
}

// ---- rendering --------------------------------------------------------------

void MainWindow::renderReplayWindow()
{
    const std::shared_ptr<const ReplayArchive>& archive = controller_.replayArchive();
    const auto& visible = controller_.visibleReplayChannels();
    for (const auto& [view, ids] : replayDeck_->replayViews()) {
        const auto [t0, t1] = view->timeWindow();
        std::vector<Waveform::Trace> traces;
        for (const std::string& id : ids) {
            const ChannelDescriptor* channel = visibleReplayChannel(id);
            const auto entry = replay_.data.find(id);
            if (!channel || entry == replay_.data.end())
                continue;
            const double zero = entry->second.zeroOffset;
            Waveform::Trace trace;
            std::vector<PlotPoint> points =
                archive ? archive->envelope(id, t0, t1) : memoryWindow(entry->second.points, t0, t1);
            // The zero is taken off this copy only. The stored samples stay as recorded, so the
            // tare can be changed or undone without loading anything again.
            for (PlotPoint& p : points)
                p.value -= zero;
            trace.points = std::move(points);
            trace.name = dataText(channel->name);
            trace.unit = channel->scale.valid ? QString::fromStdString(channel->sensor.unit) : QStringLiteral("count");
            trace.color = replayCurveColor(id);
            trace.channelId = id;
            // Numbers count from 1 in the order of the visible list: the third visible channel is
            // 3, in whichever view it appears.
            trace.channelNumber = static_cast<int>(channel - visible.data()) + 1;
            trace.valueBand = replayValueBand(channel->scale, zero);
            traces.push_back(std::move(trace));
        }
        view->setSeries(std::move(traces), 0.0, false, false, 0.0, std::nullopt);
    }
}

// ---- selection, seeking and playback ----------------------------------------

void MainWindow::selectReplayChannel(std::string id)
{
    if (id == replay_.channelId || !replay_.data.count(id))
        return;
    pauseReplay();
    // A placed cursor keeps its time when the channel changes, so that channels can be compared at
    // one moment. Without a cursor the position moves to the new channel's first sample.
    replay_.resetPosition = !replay_.cursorPlaced;
    replay_.channelId = std::move(id);
    refreshReplay();
}

void MainWindow::seekReplay(double t, const Waveform* source)
{
    // An infinite or undefined time is refused here, since clamping cannot turn a NaN into a
    // usable position.
    if (replay_.timeIndex.empty() || !std::isfinite(t))
        return;
    replay_.cursorPlaced = true;
    const double position = std::clamp(t, replay_.timeIndex.front().t, replay_.timeIndex.back().t);
    // playbackTick computes the position as the anchor plus the time elapsed since the clock
    // started. Both are therefore reset together, and a seek during playback carries on from the
    // new position.
    replay_.position = replay_.anchor = position;
    replay_.clock.restart();
    for (const auto& [view, ids] : replayDeck_->replayViews()) {
        // When the seek came from one view, other views that hold a selection keep their window.
        // Without a source, every view may move.
        if (source && view != source && view->selection())
            continue;
        const auto [w0, w1] = view->timeWindow();
        // A view follows only when the position lies outside its window; it is then centred at the
        // same width. A window of 0 to 10 becomes 20 to 30 for a seek to 25.
        if (position < w0 || position > w1)
            view->setReplayWindow(position - (w1 - w0) / 2, position + (w1 - w0) / 2, false);
    }
    updateCursor(true);
}

void MainWindow::toggleReplay()
{
    if (replay_.playbackTimer->isActive()) {
        pauseReplay();
        showCardsWherePlaybackStopped();
        return;
    }
    if (replay_.timeIndex.size() < 2)
        return;
    const double first = replay_.timeIndex.front().t;
    const double last = replay_.timeIndex.back().t;
    // Starting at the end of the recording plays it again from the beginning.
    if (replay_.position >= last)
        seekReplay(first, nullptr);
    const double span = last - first;
    for (const auto& [view, ids] : replayDeck_->replayViews()) {
        const auto [w0, w1] = view->timeWindow();
        // Widths are compared with a relative tolerance because they come from floating-point
        // differences: a span of 100 s allows 1e-7 s. Only a view that shows the whole recording
        // is narrowed, for example from 0 to 60 down to 0 to 10; a window the user has zoomed
        // keeps its width.
        const bool whole = std::abs((w1 - w0) - span) < std::max(span, 1.0) * 1e-9;
        if (w1 - w0 > kPlaybackWindowSeconds && whole)
            view->setReplayWindow(replay_.position, replay_.position + kPlaybackWindowSeconds, true);
    }
    replay_.cursorPlaced = true;
    updateCursor(true);
    // The clock starts after the windows and readings have been updated, so the time spent on them
    // does not count as playback.
    replay_.anchor = replay_.position;
    replay_.clock.restart();
    replay_.playbackTimer->start();
    replay_.widgets.playPause->setText(uiText("暂停"));
    // The device status card names the playback state.
    refreshDeviceStatus();
}

void MainWindow::pauseReplay()
{
    // The checks allow a call while the timer or the button has not been set yet.
    if (replay_.playbackTimer)
        replay_.playbackTimer->stop();
    if (replay_.widgets.playPause)
        replay_.widgets.playPause->setText(uiText("播放"));
    refreshDeviceStatus();
}

void MainWindow::playbackTick()
{
    if (replay_.timeIndex.empty()) {
        pauseReplay();
        return;
    }
    const double last = replay_.timeIndex.back().t;
    const double speed = replay_.widgets.speed->currentData().toDouble();
    // The position follows from the clock and not from the number of ticks, so late ticks cost no
    // time. Anchor 5, two seconds elapsed and speed 4 give 13, capped at the last sample.
    const double e = std::min(replay_.anchor + static_cast<double>(replay_.clock.nsecsElapsed()) / 1e9 * speed, last);
    for (const auto& [view, ids] : replayDeck_->replayViews()) {
        const auto [w0, w1] = view->timeWindow();
        const double s = w1 - w0;
        // The window scrolls once the cursor enters its last tenth, and puts the cursor back at
        // nine tenths. In a window of 0 to 10, position 9.2 gives 0.2 to 10.2. Scrolling ends when
        // the right edge has reached the end of the recording.
        if (e > w1 - 0.1 * s && w1 < last)
            view->setReplayWindow(e - 0.9 * s, e + 0.1 * s, false);
    }
    replay_.position = e;
    updateCursor(false);
    if (e >= last) {
        pauseReplay();
        showCardsWherePlaybackStopped();
    }
}

void MainWindow::showCardsWherePlaybackStopped()
{
    // While playing, a card reads again only when its interval has run out;
    // once stopped, every card shows the cursor, as its label and the table do.
    updateReplayNumbers(true);
}

} // namespace mirast::desktop
