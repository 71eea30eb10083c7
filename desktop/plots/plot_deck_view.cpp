/*
 * Builds the widgets of the plot deck and feeds them with data. rebuild discards the old canvas
 * and makes a frame, header and waveform per layout frame, with the live waveform kept as the
 * first view. setSnapshot draws into all views; while frozen, renderFrozen instead picks for a
 * view the held snapshot that fits its time span. Changes by the user travel the other way:
 * updateFrameControls and onLayoutChanged copy ranges and placements from the widgets into frames_
 * or the overlay rectangle and store them once the layout is customized. syncing_ keeps the deck's
 * own setter calls from being taken for such changes.
 */
#include "desktop/plots/plot_deck.h"

#include "desktop/foundation/display_settings_button.h"
#include "desktop/foundation/i18n.h"
#include "desktop/plots/plot_canvas.h"
#include "desktop/plots/plot_frame_header.h"
#include "desktop/plots/plot_trace_rules.h"
#include "desktop/plots/waveform.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace mirast::desktop {

namespace {

// One past the six valid positions 0 to 5, so it cannot equal a result of frozenSpanIndex; View
// and selectChannel use the same 6.
constexpr std::size_t kNoFrozenIndex = 6;
constexpr double kBatchFloor = 0.01;

bool holdsSamples(const EngineSnapshot& snapshot)
{
    return std::any_of(snapshot.channels.begin(), snapshot.channels.end(),
                       [](const ChannelSnapshot& channel) { return channel.sampleCount > 0; });
}

// Picks the shortest frozen span that covers the displayed time. For 3 s, 0.25 and 1 are too short
// and 5 fits, giving index 2; for 90 s no timed span fits, so it returns 5, as for automatic X.
std::size_t frozenSpanIndex(const Waveform& waveform)
{
    if (waveform.autoX()) return 5;
    for (std::size_t i = 0; i < 5; ++i) {
        if (PlotDeck::frozenSpans[i] >= waveform.displaySeconds()) return i;
    }
    return 5;
}

// Looks only at the last point of each list, so it relies on points in time order; a channel
// without points gives 0.
double lastPointTime(const ChannelSnapshot& channel)
{
    double stop = channel.points.empty() ? 0.0 : channel.points.back().t;
    for (const PlotSeries& series : channel.series) {
        if (!series.points.empty()) stop = std::max(stop, series.points.back().t);
    }
    return stop;
}

} // namespace

// ---- building ----------------------------------------------------------------

void PlotDeck::rebuild()
{
    // Setting up a waveform can change its controls; with the flag set, updateFrameControls
    // ignores this instead of writing half-built values into frames_.
    syncing_ = true;
    // After the first build the live waveform sits inside the old canvas, and a QWidget deletes
    // its children, so it has to move out first.
    liveWaveform_->setParent(this);
    if (QWidget* old = scrollArea_->takeWidget()) {
        // The old frames may be inside their own signal (a settings button's
        // click that led here), so they go once control has left them.
        for (PlotFrameHeader* header : old->findChildren<PlotFrameHeader*>()) disconnect(liveWaveform_, nullptr, header, nullptr);
        // The old canvas lives until the event loop deletes it, and a late call would make the
        // deck read the new canvas instead.
        if (canvas_ == old) canvas_->onLayoutChanged = nullptr;
        old->hide();
        old->deleteLater();
    }
    canvas_ = nullptr;
    views_.clear();
    // Has to run before framesToBuild, which copies frames_.
    stackUnplacedFrames(frames_);
    const std::vector<PlotFrame> build = framesToBuild();
    const int count = static_cast<int>(build.size());
    canvas_ = new PlotCanvas(count == 1);
    for (int i = 0; i < count; ++i) buildFrame(build[static_cast<std::size_t>(i)], i, count);
    canvas_->onLayoutChanged = [this] { onLayoutChanged(); };
    scrollArea_->setWidget(canvas_);
    syncing_ = false;
    if (frozen()) renderFrozen();
}

QSize PlotDeck::minimumSizeHint() const
{
    // With a base hint of 100 and frames needing 180 and 240, the height is 240: a maximum, not a
    // sum.
    QSize hint = QWidget::minimumSizeHint();
    if (!canvas_) return hint;
    int frame = 0;
    for (const PlotCanvas::Item& item : canvas_->items())
        frame = std::max({frame, item.frame->minimumHeight(), item.frame->minimumSizeHint().height()});
    hint.setHeight(std::max(hint.height(), frame));
    return hint;
}

std::vector<PlotFrame> PlotDeck::framesToBuild() const
{
    if (arrangement_ != kOverlayArrangement) return frames_;
    // The overlay takes its time and value ranges from the first frame, and updateFrameControls
    // writes changes back there. Following is switched off, or channelsFor would reduce the joined
    // list to the selected channel.
    PlotFrame frame = frames_.front();
    frame.title = uiText("同框叠加");
    frame.x = overlay_.x;
    frame.y = overlay_.y;
    frame.width = overlay_.width;
    frame.height = overlay_.height;
    frame.channels = visibleChannels();
    frame.followSelection = false;
    return {frame};
}

void PlotDeck::buildFrame(const PlotFrame& frame, int index, int count)
{
    // A frame without a placement gets an equal share of the height: index 1 of 3 starts at 1/3
    // and is 1/3 high.
    const QRectF rect = frame.placed() ? QRectF(frame.x, frame.y, frame.width, frame.height)
                                       : QRectF(0, static_cast<double>(index) / count, 1, 1.0 / count);
    PlotCanvasFrame* canvasFrame = canvas_->addFrame(rect);
    canvasFrame->setObjectName(QStringLiteral("plotFrame_%1").arg(index));
    const auto position = static_cast<std::size_t>(index);
    canvasFrame->onPressed = [this, position] {
        if (position >= views_.size()) return;
        const std::vector<std::string> shown = switchedOn(views_[position].channels);
        if (!shown.empty()) emit channelActivated(QString::fromStdString(shown.front()));
    };
    auto* layout = new QVBoxLayout(canvasFrame);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(2);
    Waveform* waveform = index == 0 ? liveWaveform_ : new Waveform(canvasFrame);
    waveform->setExternalHeader(true);
    waveform->update();
    // The live waveform comes through here on each rebuild; without the unique flag its signal
    // would be passed on once more every time.
    connect(waveform, &Waveform::channelActivated, this, &PlotDeck::channelActivated, Qt::UniqueConnection);
    waveform->setPlotBackground(appearance_.background);
    waveform->update();

    auto* header = new PlotFrameHeader(canvasFrame, waveform, frame.title, index, count == 1);
    header->settingsButton()->setObjectName(
        (replayDeck_ ? QStringLiteral("editReplayPlotFrame_%1") : QStringLiteral("editPlotFrame_%1")).arg(index));
    layout->addWidget(header, 0);
    connect(header->settingsButton(), &QPushButton::clicked, this, [this, index] { emit editRequested(index); });
    connect(waveform, &Waveform::headerChanged, header, &PlotFrameHeader::refresh);
    connect(waveform, &Waveform::replaySelectionChanged, header, &PlotFrameHeader::refresh);
    // Follows the header connections so that the headerChanged sent by giveDisplayLabel already
    // reaches the new header.
    prepareWaveform(waveform, frame, index);
    layout->addWidget(waveform, 1);
    waveform->show();
    canvasFrame->setLayoutLocked(layoutLocked_);
    views_.push_back(View{waveform, channelsFor(frame), kNoFrozenIndex});
}

void PlotDeck::prepareWaveform(Waveform* waveform, const PlotFrame& frame, int index)
{
    if (index > 0) {
        waveform->setObjectName(
            (replayDeck_ ? QStringLiteral("replayWaveform_%1") : QStringLiteral("liveWaveform_%1")).arg(index));
        waveform->setBufferedScrolling(liveWaveform_->bufferedScrolling());
        const auto position = static_cast<std::size_t>(index);
        connect(waveform, &Waveform::displayControlsChanged, this, [this, position] { updateFrameControls(position); });
    }
    waveform->setReplayPlot(replayDeck_);
    waveform->setDisplaySeconds(frame.displaySeconds);
    waveform->setAutoX(frame.autoX);
    waveform->setAutoY(frame.autoY);
    if (!frame.autoY) waveform->setYRange(frame.low, frame.high);
    giveDisplayLabel(waveform);
    giveEmptyHint(waveform, channelsFor(frame));
}

void PlotDeck::giveDisplayLabel(Waveform* waveform)
{
    if (waveform->displayLabel() != displayLabel_ && waveform->liveCursor()) waveform->clearLiveCursor();
    waveform->setDisplayLabel(displayLabel_);
    emit waveform->headerChanged();
    waveform->update();
}

// A frame whose channels are all switched off shows no other channel under
// its title, and says why it is empty.
void PlotDeck::giveEmptyHint(Waveform* waveform, const std::vector<std::string>& channels)
{
    // An empty list does not count as switched off, so a frame without channels shows the general
    // hint.
    const bool off = !channels.empty() && switchedOn(channels).empty();
    const QString hint = off ? uiText("通道未启用") : emptyHint_;
    if (waveform->emptyHint() == hint) return;
    waveform->setEmptyHint(hint);
    waveform->update();
}

std::vector<Waveform*> PlotDeck::allWaveforms() const
{
    std::vector<Waveform*> waveforms{liveWaveform_};
    for (const View& view : views_) {
        if (view.waveform != liveWaveform_) waveforms.push_back(view.waveform);
    }
    return waveforms;
}

// ---- rendering ---------------------------------------------------------------

void PlotDeck::setSnapshot(const EngineSnapshot& snapshot) { renderSnapshot(snapshot, nullptr); }

// filter limits drawing to one waveform, as renderFrozen needs, since each view may use another
// snapshot; null draws all views.
void PlotDeck::renderSnapshot(const EngineSnapshot& snapshot, Waveform* filter)
{
    const std::vector<std::string> visible = visibleChannels();
    double latest = 0.0;
    double stop = 0.0;
    double batch = kBatchFloor;
    std::unordered_map<std::string_view, const ChannelSnapshot*> byId;
    for (const ChannelSnapshot& channel : snapshot.channels) {
        byId.emplace(channel.id, &channel);
        latest = std::max(latest, channel.time);
        // latest above counts every channel, but stop and batch count only those that are shown
        // and have an empty status.
        if (!channel.status.empty() || !std::binary_search(visible.begin(), visible.end(), channel.id)) continue;
        stop = std::max(stop, lastPointTime(channel));
        batch = std::max(batch, channel.sampleInterval);
    }
    // A stopped acquisition whose samples are gone (a formula applied or
    // deleted clears them) shows what a stopped window shows, not a wait
    // for samples under the time of an acquisition no plot holds any more.
    const bool acquiring = snapshot.elapsed >= 0 && (snapshot.running || holdsSamples(snapshot));
    std::unordered_map<std::string_view, std::size_t> positions;
    for (std::size_t k = 0; k < descriptors_.size(); ++k) positions.emplace(descriptors_[k].id, k);
    // Keyed by the address of a point list in the snapshot, so two frames showing the same series
    // get one copy.
    SharedSeries shared;
    for (View& view : views_) {
        if (filter && view.waveform != filter) continue;
        const double span = view.waveform->autoX() ? 0.0 : view.waveform->displaySeconds();
        // Starts afresh for each view, so a coarse series in one does not raise the value for the
        // next.
        double viewBatch = batch;
        std::vector<Waveform::Trace> traces;
        traces.reserve(view.channels.size());
        for (const std::string& id : view.channels) {
            const auto position = positions.find(id);
            if (position == positions.end()) continue;
            const auto found = byId.find(id);
            const ChannelSnapshot* channel = found == byId.end() ? nullptr : found->second;
            traces.push_back(buildTrace(position->second, channel, span, viewBatch, shared));
        }
        // A stopped run with samples at 12 s elapsed passes 12 and acquiring = true; once the
        // samples are cleared it passes the latest channel time and false.
        view.waveform->setSeries(std::move(traces), acquiring ? snapshot.elapsed : latest, acquiring, snapshot.running,
                                 viewBatch, stop);
    }
}

Waveform::Trace PlotDeck::buildTrace(std::size_t index, const ChannelSnapshot* channel, double span, double& batch,
                                     SharedSeries& shared) const
{
    const ChannelDescriptor& descriptor = descriptors_[index];
    Waveform::Trace trace;
    if (channel) {
        const auto series = std::find_if(channel->series.begin(), channel->series.end(),
                                         [span](const PlotSeries& s) { return s.window == span; });
        const bool matched = series != channel->series.end();
        const std::vector<PlotPoint>& points = matched ? series->points : channel->points;
        batch = std::max(batch, matched ? series->bucketSeconds : channel->bucketSeconds);
        // try_emplace inserts only for an address not seen yet, so the points are copied once and
        // later traces share them.
        auto [held, added] = shared.try_emplace(&points);
        if (added) held->second = points;
        trace.points = held->second;
        trace.error = localize(QString::fromStdString(channel->status));
    }
    trace.name = dataText(descriptor.name);
    trace.unit = descriptor.scale.valid ? QString::fromStdString(descriptor.sensor.unit) : QStringLiteral("count");
    // Without a colour of its own a curve is coloured by its place in descriptors_, so it looks
    // the same in every frame.
    const auto custom = appearance_.curves.find(descriptor.id);
    trace.color = custom != appearance_.curves.end() ? custom->second : curvePaletteColor(index);
    trace.channelId = descriptor.id;
    trace.channelNumber = static_cast<int>(index) + 1;
    trace.valueBand = traceValueBand(descriptor.scale);
    trace.minYSpan = traceAutoYFloor(descriptor, descriptors_);
    return trace;
}

// ---- freezing ----------------------------------------------------------------

void PlotDeck::freeze(std::vector<EngineSnapshot> snapshots)
{
    // Each view picks its snapshot by span index; a shorter table would be read past its end.
    if (snapshots.size() != frozenSpans.size()) {
        throw std::logic_error("A frozen display needs one snapshot per frozen span");
    }
    // All views get the end of the live waveform's window, so they stop at one common time.
    frozenEnd_ = liveWaveform_->timeWindow().second;
    frozenSnapshots_ = std::move(snapshots);
    for (View& view : views_) {
        view.waveform->setFrozenEnd(frozenEnd_);
        view.frozenIndex = kNoFrozenIndex;
    }
    renderFrozen();
}

void PlotDeck::renderFrozen()
{
    if (!frozenEnd_ || frozenSnapshots_.size() != frozenSpans.size()) return;
    for (std::size_t i = 0; i < views_.size(); ++i) {
        const std::size_t index = frozenSpanIndex(*views_[i].waveform);
        // Going from 3 s to 4 s stays at index 2 and draws nothing; 10 s gives index 3 and draws
        // that snapshot.
        if (index == views_[i].frozenIndex) continue;
        views_[i].frozenIndex = index;
        views_[i].waveform->setFrozenEnd(frozenEnd_);
        renderSnapshot(frozenSnapshots_[index], views_[i].waveform);
    }
}

void PlotDeck::unfreeze()
{
    frozenEnd_.reset();
    frozenSnapshots_.clear();
    for (const View& view : views_) view.waveform->setFrozenEnd(std::nullopt);
}

// ---- controls, gestures and looks --------------------------------------------

void PlotDeck::updateFrameControls(std::size_t index)
{
    if (syncing_ || index >= views_.size()) return;
    Waveform* waveform = views_[index].waveform;
    if (index == 0) {
        // The first view leads the scrolling mode. The flag stops the setters from bringing the
        // other views back into this method.
        syncing_ = true;
        for (std::size_t j = 1; j < views_.size(); ++j) views_[j].waveform->setBufferedScrolling(waveform->bufferedScrolling());
        syncing_ = false;
    }
    // An overlay writes to the first frame, whose ranges framesToBuild uses; otherwise an index
    // past the end falls on the last frame.
    PlotFrame& frame = frames_[arrangement_ == kOverlayArrangement ? 0 : std::min(index, frames_.size() - 1)];
    // Compared before the fields below are overwritten. Only the time range affects which data is
    // needed, so a change of the value range ends after storing.
    const bool rangeChanged = frame.displaySeconds != waveform->displaySeconds() || frame.autoX != waveform->autoX();
    frame.autoY = waveform->autoY();
    frame.low = waveform->yMin();
    frame.high = waveform->yMax();
    frame.displaySeconds = waveform->displaySeconds();
    frame.autoX = waveform->autoX();
    if (customized_) save();
    if (!rangeChanged) return;
    if (frozen()) renderFrozen();
    emit plotRangesChanged();
}

void PlotDeck::onLayoutChanged()
{
    const std::vector<QRectF> placements = canvas_->placements();
    // The canvas reports every finished gesture, also a click on a title row
    // that moved nothing; only a changed placement customizes the deck, so a
    // click leaves an uncustomized deck following the selected channel.
    bool moved = false;
    const auto take = [&moved](const QRectF& r, double& x, double& y, double& width, double& height) {
        moved = moved || r != QRectF(x, y, width, height);
        x = r.x();
        y = r.y();
        width = r.width();
        height = r.height();
    };
    // The overlay has a rectangle of its own, so moving it leaves the placements of the separate
    // frames untouched.
    if (arrangement_ == kOverlayArrangement) {
        if (!placements.empty()) take(placements.front(), overlay_.x, overlay_.y, overlay_.width, overlay_.height);
    } else {
        for (std::size_t i = 0; i < std::min(frames_.size(), placements.size()); ++i)
            take(placements[i], frames_[i].x, frames_[i].y, frames_[i].width, frames_[i].height);
    }
    if (moved) customized_ = true;
    if (customized_) save();
    emit configurationChanged();
}

void PlotDeck::setLayoutLocked(bool locked)
{
    layoutLocked_ = locked;
    for (const PlotCanvas::Item& item : canvas_->items()) item.frame->setLayoutLocked(locked);
}

void PlotDeck::setEmptyHint(const QString& hint)
{
    if (hint == emptyHint_) return;
    emptyHint_ = hint;
    for (const View& view : views_) giveEmptyHint(view.waveform, view.channels);
}

void PlotDeck::setDisplayLabel(const QString& label)
{
    displayLabel_ = label;
    for (const View& view : views_) giveDisplayLabel(view.waveform);
}

void PlotDeck::applyTheme()
{
    for (Waveform* waveform : allWaveforms()) waveform->applyTheme();
    // findChildren also returns nested widgets, so the headers inside the frames are found.
    for (PlotFrameHeader* header : canvas_->findChildren<PlotFrameHeader*>()) header->applyTheme();
    for (QWidget* widget : canvas_->findChildren<QWidget*>()) widget->update();
    canvas_->update();
    update();
}

} // namespace mirast::desktop
