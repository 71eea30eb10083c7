/*
 * Builds the replay page's load bar and row of playback controls, and wires them to the plots, the
 * numeric deck and two timers. The build functions store their widgets in replay_.widgets, and
 * connectReplayView reads those pointers, so it must run after them and after the waveform,
 * numeric deck and edit buttons exist. One timer drives playback and the other polls the spectrum;
 * both are created stopped. User actions reach MainWindow methods through signals, while the
 * numeric deck asks for its statistics through a callback.
 */
#include "desktop/mainwindow/main_window.h"

#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/i18n.h"
#include "desktop/panels/flow_layout.h"
#include "desktop/panels/numeric_deck.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/spectrum_panel.h"
#include "desktop/plots/waveform.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace mirast::desktop {
namespace {

// At 33 ms the timer fires about 30 times a second (1000 / 33 ≈ 30.3).
constexpr int kPlaybackMs = 33;
constexpr int kSpectrumPollMs = 80;

// The caption goes through uiText while the object name is taken as Latin-1, so names must stay
// within that character set. The parent owns the button.
QPushButton* replayButton(const char* objectName, const char* text, QWidget* parent)
{
    auto* button = new QPushButton(uiText(text), parent);
    button->setObjectName(QString::fromLatin1(objectName));
    return button;
}

} // namespace

QWidget* MainWindow::buildReplayLoadBar(QWidget* page)
{
    ReplayWidgets& w = replay_.widgets;
    w.loadBar = new QWidget(page);
    w.loadBar->setObjectName(QStringLiteral("replayLoadBar"));
    auto* layout = new QHBoxLayout(w.loadBar);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(12);
    w.loadLabel = new QLabel(uiText("正在后台加载剩余数据…"), w.loadBar);
    w.loadLabel->setObjectName(QStringLiteral("replayLoadLabel"));
    w.loadLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(w.loadLabel);
    w.loadProgress = new QProgressBar(w.loadBar);
    w.loadProgress->setObjectName(QStringLiteral("replayLoadProgress"));
    w.loadProgress->setTextVisible(false);
    // Progress is counted in thousandths, so callers must scale to 0..1000; a quarter loaded is
    // 250. The text is off because the label beside it does the talking.
    w.loadProgress->setRange(0, 1000);
    w.loadProgress->setValue(0);
    w.loadProgress->setFixedHeight(8);
    w.loadProgress->setMinimumWidth(180);
    w.loadProgress->setMaximumWidth(320);
    layout->addWidget(w.loadProgress, 1);
    w.loadCancel = replayButton("replayLoadCancel", "取消加载", w.loadBar);
    layout->addWidget(w.loadCancel);
    layout->addStretch();
    // Starts hidden and still belongs to the page; it has to be shown when a background load
    // begins.
    w.loadBar->hide();
    return w.loadBar;
}

QWidget* MainWindow::buildReplayPlaybackRow(QWidget* page)
{
    ReplayWidgets& w = replay_.widgets;
    auto* row = new QWidget(page);
    // Beside a wide side panel on a laptop's screen the buttons wrap to a
    // second line rather than cutting their texts.
    auto* layout = new FlowLayout(row, 6, 6);
    w.playPause = replayButton("replayPlayPause", "播放", row);
    w.home = replayButton("replayHome", "回到开始", row);
    w.tare = replayButton("replayTare", "调零", row);
    w.tare->setToolTip(uiText("将当前回放通道在游标处的样本设为零点"));
    w.restore = replayButton("replayRestore", "恢复", row);
    w.restore->setToolTip(uiText("撤销当前回放通道的调零"));
    // These four start disabled and have to be enabled once there is a replay to act on. The loop
    // also fixes their order in the row.
    for (QPushButton* button : {w.playPause, w.home, w.tare, w.restore}) {
        button->setEnabled(false);
        layout->addWidget(button);
    }
    // Label and box share one small widget so that the flow layout wraps them as a unit instead of
    // parting them at a line end.
    auto* speedRow = new QWidget(row);
    auto* speedLayout = new QHBoxLayout(speedRow);
    speedLayout->setContentsMargins(0, 0, 0, 0);
    auto* speedLabel = new QLabel(uiText("播放速度"), speedRow);
    speedLabel->setTextFormat(Qt::PlainText);
    speedLayout->addWidget(speedLabel);
    w.speed = new QComboBox(speedRow);
    w.speed->setObjectName(QStringLiteral("replaySpeed"));
    // The factor travels as item data, so it can be read back as a number without parsing the
    // label, for instance 0.25 behind "0.25×".
    for (double factor : {0.25, 0.5, 1.0, 2.0, 4.0})
        w.speed->addItem(uiText("%1×").arg(QString::number(factor)), factor);
    // Index 2 is the factor 1.0 in the list above; a speed inserted before it would change the
    // default.
    w.speed->setCurrentIndex(2);
    w.speed->setEnabled(false);
    speedLayout->addWidget(w.speed);
    layout->addWidget(speedRow);
    // These two stay enabled: their handlers loop over the deck's replay views and do nothing when
    // there are none.
    w.fullView = replayButton("replayFullView", "全览", row);
    w.clearSelection = replayButton("replayClearSelection", "清除选区", row);
    layout->addWidget(w.fullView);
    layout->addWidget(w.clearSelection);
    return row;
}

// Call once: a second call would create new timers and connect each signal again, so one click on
// play would toggle twice. Every connection has this window as its context and ends with it.
void MainWindow::connectReplayView()
{
    ReplayWidgets& w = replay_.widgets;
    replay_.playbackTimer = new QTimer(this);
    replay_.playbackTimer->setInterval(kPlaybackMs);
    replay_.spectrumTimer = new QTimer(this);
    replay_.spectrumTimer->setInterval(kSpectrumPollMs);
    // A callback and not a signal, because the deck needs a value back. It captures this, so the
    // deck must not call it after the window is gone.
    w.numericDeck->statisticsProvider = [this](const std::string& id, double seconds) {
        return replayStatistics(id, seconds);
    };
    connect(replayDeck_, &PlotDeck::channelActivated, this,
            [this](const QString& id) { selectReplayChannel(id.toStdString()); });
    connect(replayDeck_, &PlotDeck::configurationChanged, this,
            [this] { replay_.widgets.numericDeck->setCurveColors(replayDeck_->appearance().curves); });
    connect(replayDeck_, &PlotDeck::editRequested, this, [this](int frame) { editReplayDisplay(frame); });
    connect(w.numericDeck, &NumericDeck::configurationEdited, this, [this] { updateReplayNumbers(true); });
    connect(w.waveform, &Waveform::replayWindowChanged, this, [this] { renderReplayWindow(); });
    connect(w.waveform, &Waveform::replayCursorRequested, this,
            [this](double t) { seekReplay(t, replay_.widgets.waveform); });
    connect(w.waveform, &Waveform::replayCursorCleared, this, [this] { clearReplayCursor(); });
    // Playback stops as soon as the user starts to work in the waveform, so the timer does not
    // move the cursor against the hand.
    connect(w.waveform, &Waveform::replayInteractionStarted, this, [this] { pauseReplay(); });
    connect(replay_.playbackTimer, &QTimer::timeout, this, [this] { playbackTick(); });
    connect(replay_.spectrumTimer, &QTimer::timeout, this, [this] { updateReplaySpectrum(); });
    connect(toggleReplaySpectrum_, &QPushButton::toggled, this, [this](bool on) {
        if (!on) {
            replay_.spectrumTimer->stop();
            return;
        }
        // Updates at once as well as starting the timer, so the panel need not wait 80 ms for its
        // first spectrum. Switching off stops the polling, but a running task is left alone and
        // its result is collected at a later update.
        replay_.spectrumTimer->start();
        updateReplaySpectrum();
    });
    // The resolution is part of the request key, so this update clears the old spectrum and starts
    // a new calculation, or leaves that to a later poll if a task is still running.
    connect(replaySpectrum_, &SpectrumPanel::resolutionChanged, this, [this](SpectrumResolution resolution) {
        replay_.spectrumResolution = resolution;
        updateReplaySpectrum();
    });
    connect(w.loadCancel, &QPushButton::clicked, this, [this] { controller_.cancelReplayLoading(); });
    connect(w.playPause, &QPushButton::clicked, this, [this] { toggleReplay(); });
    // Pauses first so that playback does not run on from the start. With an empty time index there
    // is no first sample to seek to, and pausing is all that happens.
    connect(w.home, &QPushButton::clicked, this, [this] {
        pauseReplay();
        if (!replay_.timeIndex.empty())
            seekReplay(replay_.timeIndex.front().t, nullptr);
    });
    connect(w.tare, &QPushButton::clicked, this, [this] { setReplayZero(true); });
    connect(w.restore, &QPushButton::clicked, this, [this] { setReplayZero(false); });
    // Moves the anchor to the current position and restarts the clock, so that time elapsed at the
    // old speed is not counted again at the new one.
    connect(w.speed, &QComboBox::currentIndexChanged, this, [this](int) {
        replay_.anchor = replay_.position;
        replay_.clock.restart();
    });
    connect(w.fullView, &QPushButton::clicked, this, [this] {
        for (const auto& [view, ids] : replayDeck_->replayViews())
            view->resetReplayView();
    });
    connect(w.clearSelection, &QPushButton::clicked, this, [this] {
        for (const auto& [view, ids] : replayDeck_->replayViews())
            view->clearReplaySelection();
    });
    connect(w.editDisplay, &QPushButton::clicked, this, [this] { editReplayDisplay(0); });
    connect(w.editNumbers, &QPushButton::clicked, this, [this] { replay_.widgets.numericDeck->edit(); });
    connect(exportCsv_, &QPushButton::clicked, this, [this] { exportReplayChannels(); });
    // A partly ticked selection is enough for an export; the button goes off when nothing is
    // ticked. This runs on changes, so the initial state has to be set separately.
    connect(statusModel_, &ChannelModel::exportSelectionChanged, this,
            [this] { exportCsv_->setEnabled(statusModel_->exportCheckState() != Qt::Unchecked); });
}

} // namespace mirast::desktop
