/*
 * Handles channel settings and the rules for changing channel while a calibration is under way.
 * The configuration page reports user actions through callbacks set in buildChannelSettingsTab,
 * and these lead to the methods here, which check the calibration or recording state before
 * calling the controller. The refresh methods carry the controller's selection back into the
 * nameplate form, the editors and the tables. The refuse methods return true when the caller must
 * stop.
 */
#include "desktop/mainwindow/main_window.h"

#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/channel_config_page.h"
#include "desktop/mainwindow/channel_config_rules.h"
#include "desktop/mainwindow/channel_details_text.h"
#include "desktop/mainwindow/channel_name_dialog.h"
#include "desktop/mainwindow/low_pass_dialog.h"
#include "desktop/mainwindow/sensor_nameplate_form.h"
#include "desktop/panels/calibration_panel.h"

#include <QInputDialog>
#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <QLabel>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>

namespace mirast::desktop {
namespace {

// Position in the tab bar, counted from 0, so 2 is the third tab. It is not a page number of the
// stack.
constexpr int kCalibrationTab = 2;

// Moves the current row to the channel without selection signals; the whole
// row is selected on the next turn, after the selection event that led here.
void setCurrentRow(QTableView* table, const ChannelModel& model, const std::string& id)
{
    const int row = model.rowOf(id);
    if (row < 0)
        return;
    // Without the blocker, moving the row from code would look like a choice by the user and
    // select the channel again.
    const QSignalBlocker blocker(table->selectionModel());
    table->selectionModel()->setCurrentIndex(model.index(row, 0), QItemSelectionModel::NoUpdate);
}

// A channel that is not in the model clears the selection, unlike setCurrentRow, which then leaves
// the table as it was.
void selectWholeRow(QTableView* table, const ChannelModel& model, const std::string& id)
{
    QItemSelectionModel* selection = table->selectionModel();
    const QSignalBlocker blocker(selection);
    const int row = model.rowOf(id);
    if (row < 0)
        selection->clearSelection();
    else
        selection->select(model.index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The blocked signals also keep the view from learning of the new selection, so it has to be
    // told to repaint.
    table->viewport()->update();
}

} // namespace

// The form is created before the page because the page's callbacks reach the calibration state
// through it.
QWidget* MainWindow::buildChannelSettingsTab()
{
    nameplateForm_ = new SensorNameplateForm(controller_, this);
    ChannelConfigActions actions;
    // The link is looked up at each call, since linkCalibrationPanel sets it on the form after the
    // form has been created. A copy taken here would miss that.
    actions.calibrationInProgress = [this] { return nameplateForm_->calibrationLink().inProgress(); };
    actions.selectChannel = [this](const std::string& id) { selectLiveCalibrationChannel(id); };
    actions.refreshSelection = [this] { refreshSelection(); };
    actions.openCalibration = [this](const std::string& id) { openChannelCalibration(id); };
    actions.editLowPass = [this](const std::string& id) { editLowPass(id); };
    actions.editChannelName = [this] { editChannelName(); };
    configPage_ = new ChannelConfigPage(controller_, configModel_, std::move(actions));
    configTable_ = configPage_->table();
    connect(nameplateForm_, &SensorNameplateForm::draftMarked, this, [this] { onNameplateDraftMarked(); });
    connect(nameplateForm_, &SensorNameplateForm::refreshRequested, this, [this] { refreshSelection(); });
    return configPage_;
}

bool MainWindow::calibrationLocksInput(const std::string& id) const
{
    return configPage_->calibrationLocksInput(id);
}

bool MainWindow::refuseChannelSwitch()
{
    return refuseDuringCalibration("请先保存或取消当前标定，再切换通道。");
}

// Another device set takes the calibrated channel away. Accepted points not
// saved yet are asked about, as a close asks: they go only when the user
// agrees, and then at once instead of waiting for the channel to return.
// Any other draft in progress, or a running capture, refuses the switch.
bool MainWindow::refuseScenarioSwitch()
{
    // A captureTarget of -1 means that no capture is running. Only then, and with unsaved points,
    // is the user asked; in other cases the general refusal below decides.
    const bool asks = calibrationPanel_ && calibrationPanel_->captureTarget == -1 &&
                      calibrationPanel_->holdsUnsavedPoints();
    if (!asks)
        return refuseDuringCalibration("请先保存或取消当前标定，再切换设备场景。");
    // The user kept the points, so the switch is refused; no notice is needed after the question.
    if (!calibrationPanel_->mayDiscardAcceptedPoints())
        return true;
    calibrationPanel_->reset();
    return false;
}

// Returns false without side effects when no calibration is in progress. Otherwise it shows the
// refusal, which callers pass untranslated, and returns true.
bool MainWindow::refuseDuringCalibration(const char* refusal)
{
    if (!nameplateForm_->calibrationLink().inProgress())
        return false;
    setFailureNotice(uiText(refusal));
    return true;
}

// The calibration panel follows the selected channel on every page: a switch
// made anywhere would discard its captured points.
void MainWindow::selectLiveCalibrationChannel(const std::string& id)
{
    // Choosing the channel that is already selected is let through even during a calibration, as
    // nothing would be lost.
    if (id != controller_.selectedChannelId() && refuseChannelSwitch()) {
        // The table or tree has already moved to the refused row. The refresh puts it back on the
        // controller's channel, and waits a turn so that the running selection event can finish
        // first.
        QTimer::singleShot(0, this, [this] { refreshSelection(); });
        return;
    }
    controller_.selectChannel(id);
}

void MainWindow::openChannelCalibration(const std::string& id)
{
    const ChannelDescriptor* channel = configModel_->channel(configModel_->rowOf(id));
    // Calculated and TTL channels have no calibration to open, so the request is dropped without a
    // notice.
    if (!channel || channel->calculated || isTtlChannel(*channel))
        return;
    const CalibrationPanelLink& link = nameplateForm_->calibrationLink();
    if (id != controller_.selectedChannelId() && refuseChannelSwitch())
        return;
    // The channel is selected before the method, so that the active method is looked up for the
    // new channel and not the previous one.
    controller_.selectChannel(id);
    // The link's functions are empty until the panel is linked, and calling an empty std::function
    // throws.
    if (link.selectActiveMethod)
        link.selectActiveMethod();
    showWorkspaceTab(kCalibrationTab);
}

void MainWindow::editChannelName()
{
    const ChannelDescriptor* channel = controller_.selectedChannel();
    if (!channel)
        return;
    const std::int32_t recording = controller_.snapshot().recording.state;
    // Finishing counts as recording here: the name stays fixed until the save is complete.
    if (recording == RecordingState::kRecording || recording == RecordingState::kFinishing) {
        setFailureNotice(uiText("请先停止记录并等待保存完成，再修改通道名称"));
        return;
    }
    // The dialog runs its own event loop, in which the selection can change. The copied id keeps
    // the new name on the channel the dialog was opened for, without relying on the pointer
    // afterwards.
    const std::string id = channel->id;
    QInputDialog dialog(this);
    setupChannelNameDialog(dialog, QString::fromStdString(channel->name));
    if (dialog.exec() == QDialog::Accepted)
        controller_.renameChannel(id, dialog.textValue());
}

void MainWindow::editLowPass(const std::string& id)
{
    const ChannelDescriptor* channel = channelById(controller_.channels(), id);
    if (!channel || channel->calculated || !controller_.canConfigure())
        return;
    LowPassDialog dialog(*channel, controller_.lowPass(id), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Marks the change as the user's for the length of this call; leaving the scope restores the
    // earlier value. It is set after the dialog closes, so that events handled while it was open
    // are not marked.
    const QScopedValueRollback userChange(userChangesChannels_, true);
    controller_.setLowPass(id, dialog.settings());
}

// Loads the form before asking it for a pending draft, so that pendingDraft_ describes the new
// channel.
void MainWindow::refreshConfigurationSelection(const std::string& id)
{
    nameplateForm_->load();
    configPage_->refreshEditors();
    pendingDraft_ = nameplateForm_->pendingDraft();
    setCurrentRow(configTable_, *configModel_, id);
    // On the replay page the values table follows the replay selection, which the live channel
    // must not move.
    if (workspaces_->currentIndex() != replayPage)
        setCurrentRow(valuesTable_, *statusModel_, id);
    // The id is read again when the timer fires, because the selection may have moved on from the
    // one passed in.
    QTimer::singleShot(0, this, [this] {
        const std::string& selected = controller_.selectedChannelId();
        selectWholeRow(configTable_, *configModel_, selected);
        if (workspaces_->currentIndex() != replayPage)
            selectWholeRow(valuesTable_, *statusModel_, selected);
    });
    if (workspaces_->currentIndex() == replayPage)
        return;
    if (auto* details = findChild<QLabel*>(QStringLiteral("channelProperties"))) {
        if (const ChannelDescriptor* channel = controller_.selectedChannel())
            details->setText(channelDetailsText(*channel, controller_.connectionLabel(),
                                                controller_.storedCalibrationProblem(channel->deviceId),
                                                controller_.calibrationFileProblem(channel->deviceId)));
    }
}

void MainWindow::refreshConfigurationState()
{
    pendingDraft_ = nameplateForm_->pendingDraft();
    const std::int32_t recording = controller_.snapshot().recording.state;
    // Renaming needs both conditions: no aggregate task active, and a recording that is neither
    // running nor finishing.
    const bool renameAllowed = !controller_.aggregateTaskStatus().active && recording != RecordingState::kRecording
                               && recording != RecordingState::kFinishing;
    configPage_->refreshEnables(renameAllowed);
    nameplateForm_->refreshState();
    // Calculated channels have no sensor of their own to calibrate.
    if (calibrationPanel_) {
        const ChannelDescriptor* selected = controller_.selectedChannel();
        // With no channel selected the panel is disabled as well.
        calibrationPanel_->setEnabled(selected && !selected->calculated);
    }
}

void MainWindow::onNameplateDraftMarked()
{
    const ChannelDescriptor* channel = controller_.selectedChannel();
    if (channel && workspaces_->currentIndex() != replayPage) {
        const QString text = computedChannelDetailsText(*channel);
        auto* details = findChild<QLabel*>(QStringLiteral("channelProperties"));
        // An empty text means there is nothing computed to show, so the details already on display
        // stay.
        if (details && !text.isEmpty())
            details->setText(text);
    }
    // Updated before the refresh, so that the refresh already finds the new draft state.
    pendingDraft_ = nameplateForm_->pendingDraft();
    refreshSnapshot();
}

} // namespace mirast::desktop
