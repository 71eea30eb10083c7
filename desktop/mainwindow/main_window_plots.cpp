/*
 * Connects the live plots, cards and spectrum with the controller, in both directions. Snapshots
 * go from the controller to the widgets through refreshLivePlots, while the channels and ranges
 * the deck shows go back through syncPlotRequests. The deck's appearance is the source of curve
 * colours for the cards, the spectrum and, away from the replay page, the status table.
 * displayFrozen_ suspends the flow of snapshots to the widgets, and clearing it has to come before
 * the refresh that brings them up to date.
 */
#include "desktop/mainwindow/main_window.h"
#include "desktop/panels/numeric_deck.h"

#include "desktop/foundation/i18n.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/plot_editor.h"
#include "desktop/plots/plot_trace_rules.h"
#include "desktop/plots/spectrum_panel.h"
#include "desktop/plots/waveform.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>

#include <algorithm>

namespace mirast::desktop {
namespace {

// A negative elapsed time stands for no acquisition yet. Otherwise both times get two decimals, so
// 12.5 and 12.4 show as 12.50 and 12.40; a selected channel absent from the snapshot leaves the
// sample end at 0.00.
QString acquisitionClockText(const EngineSnapshot& snapshot, const std::string& selectedId)
{
    if (snapshot.elapsed < 0)
        return uiText("开始采集后显示计时");
    double sampleEnd = 0.0;
    for (const ChannelSnapshot& channel : snapshot.channels)
        if (channel.id == selectedId)
            sampleEnd = channel.time;
    return uiText("经过 %1 s / 样本末端 %2 s")
        .arg(QString::number(snapshot.elapsed, 'f', 2), QString::number(sampleEnd, 'f', 2));
}

} // namespace

void MainWindow::connectLivePlots()
{
    connect(liveDeck_, &PlotDeck::editRequested, this, [this](int frame) { editDisplay(frame); });
    // Queued, so the selection runs from the event loop once the deck has finished handling the
    // click. Selecting a channel refreshes the deck, which would otherwise happen in the middle of
    // its own signal.
    connect(liveDeck_, &PlotDeck::channelActivated, this,
            [this](const QString& id) { selectLiveCalibrationChannel(id.toStdString()); }, Qt::QueuedConnection);
    // A new configuration can change colours as well as the channels and ranges shown, whereas a
    // mere range change below needs new requests only.
    connect(liveDeck_, &PlotDeck::configurationChanged, this, [this] {
        syncLiveCurveColours();
        syncPlotRequests();
    });
    connect(liveDeck_, &PlotDeck::plotRangesChanged, this, [this] { syncPlotRequests(); });
    connect(liveSpectrum_, &SpectrumPanel::resolutionChanged, this,
            [this](SpectrumResolution resolution) { controller_.setSpectrumResolution(resolution); });
    // After the panel's own connection, so the panel is visible when the next poll refreshes it.
    connect(toggleLiveSpectrum_, &QPushButton::toggled, this, [this](bool on) { controller_.setSpectrumEnabled(on); });
    // The button is looked up by name and must already be in the window; if it is not found, the
    // connection is left out.
    if (auto* edit = findChild<QPushButton*>(QStringLiteral("editMeasurementDisplay")))
        connect(edit, &QPushButton::clicked, this, [this] { editDisplay(0); });
    connect(freezeDisplay_, &QPushButton::clicked, this, [this] { onFreezeToggled(); });
    if (auto* edit = findChild<QPushButton*>(QStringLiteral("editNumericDisplays")))
        connect(edit, &QPushButton::clicked, numericDeck_, [this] { numericDeck_->edit(); });
}

// Channels and requests are read from the deck together, so the controller gets a matching pair.
void MainWindow::syncPlotRequests()
{
    controller_.setVisiblePlotChannels(liveDeck_->visibleChannels(), liveDeck_->plotRequests());
}

void MainWindow::syncLiveCurveColours()
{
    numericDeck_->setCurveColors(liveDeck_->appearance().curves);
    // On the replay page the shared table carries that page's colours, so only the cards are
    // updated. The table may also not exist yet.
    if (!valuesTable_ || workspaces_->currentIndex() == replayPage)
        return;
    refreshValuesTableColours();
    // Changing a dynamic property does not repaint the table by itself.
    valuesTable_->viewport()->update();
}

// The replay page sets its own colours on the shared status table.
void MainWindow::refreshValuesTableColours()
{
    if (!valuesTable_)
        return;
    // The keys are channel ids and the values colour names of the form #rrggbb. Channels without
    // an entry in the deck's curves are left out.
    QVariantMap colours;
    for (const auto& [id, colour] : liveDeck_->appearance().curves)
        colours.insert(QString::fromStdString(id), colour.name());
    valuesTable_->setProperty("curveColors", colours);
}

// refreshSnapshot calls this while the display is not frozen.
void MainWindow::refreshLivePlots(const EngineSnapshot& snapshot)
{
    liveDeck_->setSnapshot(snapshot);
    // Has to precede updateSnapshot, which shows the cards the channel set.
    noteUserChannelSet();
    numericDeck_->updateSnapshot(snapshot, controller_.channels(), controller_.selectedChannelId(), false);
    const ChannelDescriptor* selected = controller_.selectedChannel();
    // A device-calculated channel gets no new spectrum, and a switched-off panel costs nothing per
    // refresh.
    if ((selected && selected->deviceCalculated) || liveSpectrum_->isHidden())
        return;
    // The deck's colour for the channel comes first, then the palette colour at its place among
    // the visible channels: the third one takes index 2. Without a selection or a match, index 0
    // remains.
    QColor colour = curvePaletteColor(0);
    if (selected) {
        const auto& curves = liveDeck_->appearance().curves;
        if (const auto found = curves.find(selected->id); found != curves.end()) {
            colour = found->second;
        } else {
            const std::vector<ChannelDescriptor>& visible = controller_.visibleChannels();
            const auto at = std::find_if(visible.begin(), visible.end(),
                                         [selected](const ChannelDescriptor& c) { return c.id == selected->id; });
            if (at != visible.end())
                colour = curvePaletteColor(static_cast<std::size_t>(at - visible.begin()));
        }
    }
    liveSpectrum_->setSpectrum(selected, snapshot.spectrum, snapshot.running, colour, std::nullopt);
}

void MainWindow::editDisplay(int frame)
{
    // Taken before the dialog opens, so that the values chosen can be compared with those in force
    // beforehand.
    const PlotDisplaySettings current{liveWaveform_->bufferedScrolling(), controller_.plotDisplayType(),
                                      controller_.plotStatisticsSeconds()};
    PlotEditor editor(*liveDeck_, controller_.visibleChannels(), frame, this, current);
    auto* clock = editor.findChild<QLabel*>(QStringLiteral("acquisitionClockStatus"));
    const auto showClock = [this, clock] {
        if (clock)
            clock->setText(acquisitionClockText(controller_.snapshot(), controller_.selectedChannelId()));
    };
    showClock();
    // The dialog is the context object, so the connection ends when it goes out of scope. exec()
    // runs its own event loop, in which updates keep arriving and the clock keeps moving.
    connect(&controller_, &Controller::updated, &editor, showClock);
    // Nothing has been applied up to here, so cancelling leaves the deck and the controller as
    // they were.
    if (editor.exec() != QDialog::Accepted)
        return;
    liveDeck_->setConfiguration(editor.frames(), editor.arrangement(), editor.appearance());
    const PlotDisplaySettings chosen = editor.displaySettings();
    // Compared before the new values reach the controller. A change to the scrolling mode alone
    // does not count as new series.
    const bool newSeries =
        chosen.displayType != current.displayType || chosen.statisticsSeconds != current.statisticsSeconds;
    if (chosen.bufferedScrolling != liveWaveform_->bufferedScrolling())
        liveWaveform_->setBufferedScrolling(chosen.bufferedScrolling);
    controller_.setPlotStatisticsSeconds(chosen.statisticsSeconds);
    controller_.setPlotDisplayType(chosen.displayType);
    if (chosen.bufferedScrolling && newSeries) {
        // The delay behind the clock only grows while the series stay the
        // same. Series of another type or statistics window arrive in buckets
        // of another width, so the delay is measured afresh once they flow;
        // otherwise raw data would stay a minute behind after a 60 s
        // statistics window. Switching off and on restarts it in every frame.
        liveWaveform_->setBufferedScrolling(false);
        liveWaveform_->setBufferedScrolling(true);
    }
    if (auto* type = editor.findChild<QComboBox*>(QStringLiteral("waveformDisplayType")))
        liveDeck_->setDisplayLabel(type->currentText());
}

void MainWindow::leaveFrozenDisplay()
{
    if (!displayFrozen_)
        return;
    // refreshSnapshot stops before the plots while this flag is set, so it is cleared first.
    displayFrozen_ = false;
    liveDeck_->unfreeze();
    refreshSnapshot();
}

void MainWindow::onFreezeToggled()
{
    displayFrozen_ = !displayFrozen_;
    if (!displayFrozen_) {
        liveDeck_->unfreeze();
        setNotice(uiText("已恢复实时显示。"));
    } else {
        // The deck receives its own data for the frozen spans, because refreshSnapshot sends it no
        // more snapshots until the display is released.
        liveDeck_->freeze(controller_.frozenPlotSnapshots(PlotDeck::frozenSpans));
        setNotice(uiText("显示已冻结，后台采集与记录仍在继续；点击“恢复显示”恢复实时刷新。"));
    }
    // Needed in both cases: on freezing it updates the buttons and stops before the plots, on
    // release it also brings the current data in.
    refreshSnapshot();
}

} // namespace mirast::desktop
