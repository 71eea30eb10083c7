/*
 * Brings the window's widgets in line with the controller. A changed channel set enters at
 * refreshChannels, a new selection at refreshSelection and new data at refreshSnapshot, and each
 * of the first two ends by running the next. While the display is frozen, controls and status
 * still follow the controller, but tables, plots and caption keep their contents. The status table
 * is shared with the replay page, so the current page decides which channels it gets.
 */
#include "desktop/mainwindow/main_window.h"
#include "desktop/foundation/widget_updates.h"
#include "desktop/mainwindow/freeze_button.h"
#include "desktop/mainwindow/live_task_hint.h"

#include "desktop/foundation/channel_model.h"
#include "desktop/panels/acquisition_task_panel.h"
#include "desktop/panels/math_panel.h"
#include "desktop/panels/numeric_deck.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/sensor_nameplate_form.h"
#include "desktop/plots/plot_deck.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>

#include <set>
#include <string>

namespace mirast::desktop {
// Told before every look of the numeric cards at the channel set, while the
// set may be changing: a change is announced in several signals, and any of
// them may reach the cards first.
void MainWindow::noteUserChannelSet()
{
    // A change counts as the user's when the window, the controller or the math panel is applying
    // one. The math panel is tested for null because this can run before it is built.
    if (userChangesChannels_ || controller_.applyingUserChange() || (mathPanel_ && mathPanel_->applying()))
        numericDeck_->expectUserChannelSet(controller_.channels());
}

void MainWindow::refreshChannels()
{
    noteUserChannelSet();
    // Compares the model's present channels with the new ones, so it has to run before setChannels
    // overwrites them.
    nameplateForm_->dropDraftsOfChangedQuantities(*configModel_, controller_.visibleChannels());
    configModel_->setChannels(controller_.visibleChannels(), false, true);
    // On the replay page the status table shows the recording's channels, which a change to the
    // live set must not replace.
    if (workspaces_->currentIndex() != replayPage)
        refreshStatusChannels();
    if (const QString dropped = nameplateForm_->followChannels(controller_.channels()); !dropped.isEmpty())
        tellUntilSeen(dropped);
    refreshChannelTree();
    refreshSelection();
    // Disabled math channels are collected first, and the deck is told about them before it gets
    // the new channel list, so it already knows which ones are off when it takes the list in.
    std::set<std::string> switchedOff;
    for (const MathChannelDefinition& definition : controller_.mathDefinitions())
        if (!definition.enabled)
            switchedOff.insert(definition.id);
    liveDeck_->setSwitchedOffChannels(std::move(switchedOff));
    liveDeck_->setChannels(controller_.channels(), controller_.selectedChannelId());
}

void MainWindow::refreshStatusChannels()
{
    // The second argument marks replay channels. As the table's contents depend on the page, this
    // has to run again after a change of page.
    if (workspaces_->currentIndex() == replayPage)
        statusModel_->setChannels(controller_.visibleReplayChannels(), true, false);
    else
        statusModel_->setChannels(controller_.visibleChannels(), false, false);
}

void MainWindow::refreshSelection()
{
    // A copy, so the id stays the same for all calls below.
    const std::string id = controller_.selectedChannelId();
    syncChannelTreeSelection();
    // With no selection the deck and the configuration page keep their last channel, but the
    // snapshot is still refreshed so that the buttons and the badge stay correct.
    if (!controller_.selectedChannel()) {
        refreshSnapshot();
        return;
    }
    liveDeck_->selectChannel(id);
    refreshConfigurationSelection(id);
    refreshSnapshot();
}

void MainWindow::refreshSnapshot()
{
    const EngineSnapshot& snapshot = controller_.snapshot();
    refreshConfigurationState();
    refreshInspector();
    refreshAcquisitionBadge(snapshot);
    refreshTaskHint(snapshot);
    refreshDeviceControls();
    // A frozen display is released on its own when acquisition stops. This comes before
    // refreshActions, which shows the frozen state on the freeze button and disables it when
    // nothing is running; otherwise the user could be left with a frozen display and no way out.
    if (displayFrozen_ && !snapshot.running) {
        displayFrozen_ = false;
        liveDeck_->unfreeze();
    }
    refreshActions(snapshot);
    refreshDeviceStatus();
    // What follows shows measured data and must stand still while frozen; what precedes it keeps
    // stopping and recording usable.
    if (displayFrozen_)
        return;
    // A table behind another page or a closed panel formats nothing per tick.
    configModel_->setSnapshot(snapshot, false, configTable_->isVisible());
    // On the replay page the table holds the recording's channels, so live values are kept out of
    // it.
    if (workspaces_->currentIndex() != replayPage)
        statusModel_->setSnapshot(snapshot, false, valuesTable_->isVisible());
    refreshLivePlots(snapshot);
    refreshLiveCaption(snapshot);
}

void MainWindow::refreshAcquisitionBadge(const EngineSnapshot& snapshot)
{
    const bool dark = isDarkTheme();
    QString text;
    QString style;
    // Beside the caption of the selected channel: another device's failure
    // is not this channel's.
    const ChannelDescriptor* selected = controller_.selectedChannel();
    // With a channel selected, an error counts only if it concerns that channel; with none
    // selected, any error does. An error takes precedence over running, so a stream that still
    // runs can show as failed.
    if (selected ? snapshot.errorConcerns(*selected) : !snapshot.error.empty()) {
        text = uiText("● 采集异常");
        style = dark ? QStringLiteral("color:#f87171;background:#3a181e;")
                     : QStringLiteral("color:#bf2026;background:#fcecef;");
    } else if (snapshot.running) {
        text = controller_.hardwareMode() ? uiText("● 真实设备采集中") : uiText("● 模拟采集中");
        style = dark ? QStringLiteral("color:#4ade80;background:#133122;")
                     : QStringLiteral("color:#218665;background:#e5f6f0;");
    } else {
        text = uiText("● 采集停止");
        style = dark ? QStringLiteral("color:#a1a9b8;background:#232730;")
                     : QStringLiteral("color:#738197;background:#e8edf3;");
    }
    setTextIfChanged(acquisitionBadge_, text);
    // Text and style are set only on a change, as this runs with every snapshot and each new style
    // sheet makes Qt restyle the label.
    setStyleIfChanged(acquisitionBadge_, style + QStringLiteral("border-radius:12px;padding:5px 12px;font-size:12px;"));
}

void MainWindow::refreshTaskHint(const EngineSnapshot& snapshot)
{
    const LiveTaskHint hint = liveTaskHint(controller_.aggregateTaskStatus());
    // The deck's hint is set before the early return, so it is also updated when the header hint
    // stays hidden.
    liveDeck_->setEmptyHint(hint.emptyHint);
    if (!hint.shown) {
        liveTaskHint_->hide();
        return;
    }
    // Finalizing counts as writing, so the style stays the same until the file is finished.
    const bool writing = snapshot.task.state == TaskState::kRecording || snapshot.task.state == TaskState::kFinalizing;
    setTextIfChanged(liveTaskHint_, hint.text);
    setStyleIfChanged(liveTaskHint_, liveTaskHintStyle(writing, isDarkTheme()));
    liveTaskHint_->show();
}

void MainWindow::refreshActions(const EngineSnapshot& snapshot)
{
    const bool task = controller_.aggregateTaskStatus().active;
    const bool running = snapshot.running;
    const std::int32_t recording = snapshot.recording.state;
    if (taskPanel_)
        taskPanel_->setStartBlocked(pendingDraft_);
    // An active task takes over the button, whatever the stream is doing: its one function is then
    // to stop the task.
    if (task)
        setTextIfChanged(primaryAction_, uiText("停止采集任务"));
    else
        setTextIfChanged(primaryAction_, running ? uiText("停止采集") : uiText("开始预览"));
    // What needs the device is off while one is being connected or written
    // to, not deferred, and says why: no preview starts before the device has
    // joined or taken the nameplate.
    const bool waiting = controller_.connectionWaiting();
    const bool idle = !task && !running;
    const QString waitTip = deviceWaitTip();
    // Wider than waiting above: it also covers a nameplate being written, since deviceWaitTip
    // reports both.
    const bool held = !waitTip.isEmpty();
    // A stop under way is shown as one: nothing more is asked of the stream.
    const bool stopping = !task && controller_.stopUnderWay();
    const QString stopTip = uiText("正在停止采集，请等待完成。");
    // Stopping a task is possible at all times. Otherwise a pending draft, a recording being
    // finished or a stop under way blocks the button, and a pending connection blocks only a
    // start: running and waiting leaves it enabled, idle and waiting does not.
    primaryAction_->setEnabled(task || (!pendingDraft_ && recording != RecordingState::kFinishing && !stopping &&
                                        (running || !waiting)));
    // A stop under way comes first, then the wait for the device, and the latter only when idle,
    // where it explains why no preview starts. An empty text removes the tip.
    setToolTipIfChanged(primaryAction_, stopping ? stopTip : held && idle ? waitTip : QString());
    setTextIfChanged(recordAction_, recording == RecordingState::kRecording ? uiText("■ 停止记录")
                                                                             : uiText("● 开始记录"));
    // Manual recording needs a running preview outside any task.
    recordAction_->setEnabled(!task && running && !stopping && recording != RecordingState::kFinishing);
    setToolTipIfChanged(recordAction_, stopping ? stopTip : held && idle ? waitTip : QString());
    freezeDisplay_->setEnabled(running);
    refreshFreezeButton(freezeDisplay_, displayFrozen_);
    const ChannelDescriptor* selected = controller_.selectedChannel();
    // Needs a selected channel with a valid scale that is not calculated. Taring further needs a
    // running stream, while the button for the gross reading stays usable after a stop.
    const bool tare = controller_.canTare() && selected && selected->scale.valid && !selected->calculated;
    tareReading_->setEnabled(tare && running);
    setToolTipIfChanged(tareReading_, held && idle && tare ? waitTip : QString());
    grossReading_->setEnabled(tare);
    const bool preheat = controller_.supportsExcitationPreheat();
    excitationPreheat_->setVisible(preheat);
    // Stays off while a recording is being finished, a draft is pending or a connection is being
    // made; without support it is hidden too.
    excitationPreheat_->setEnabled(preheat && recording != RecordingState::kFinishing && !pendingDraft_ && !waiting);
    setToolTipIfChanged(excitationPreheat_,
                        preheat && held ? waitTip
                                        : uiText("提前开启电桥激励预热；停采与标定期间保持激励不断电，消除开机前十几秒热漂弯曲。"));
    excitationPreheat_->setChecked(preheat && controller_.excitationPreheatEnabled());
    measureInCheckedWeight(excitationPreheat_);
}

// An empty result means nothing is being waited for, and refreshActions relies on that as its
// flag. A connection is reported ahead of a nameplate write if both are under way.
QString MainWindow::deviceWaitTip() const
{
    if (controller_.connectionWaiting())
        return uiText("正在连接设备，请等待连接完成或取消连接。");
    if (controller_.nameplateSaveRunning())
        return uiText("正在将铭牌参数写入采集器，请等待完成。");
    return {};
}

void MainWindow::refreshLiveCaption(const EngineSnapshot& snapshot)
{
    const ChannelDescriptor* selected = controller_.selectedChannel();
    // Without a selection, or for a device-calculated channel, the caption is left as it is rather
    // than cleared.
    if (!selected || selected->deviceCalculated)
        return;
    // This default holds while nothing runs, when the values shown are the last ones received.
    // During a run, the channel's own simulated flag picks the wording, not the controller's mode
    // as in the badge.
    QString mode = uiText(" · 未采集或最后值");
    if (snapshot.running)
        mode = selected->simulated ? uiText(" · 模拟预览") : uiText(" · 真实设备预览");
    setTextIfChanged(liveCaption_,
                     dataText(selected->name) + QStringLiteral(" / ") + measurementDeviceName(*selected) + mode);
}

} // namespace mirast::desktop
