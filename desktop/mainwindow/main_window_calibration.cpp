#include "desktop/mainwindow/main_window.h"

#include "desktop/mainwindow/calibration_panel_link.h"
#include "desktop/mainwindow/sensor_nameplate_form.h"
#include "desktop/mainwindow/status_notice.h"
#include "desktop/panels/calibration_panel.h"

#include "desktop/foundation/i18n.h"

#include <QApplication>
#include <QDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

namespace mirast::desktop {

// The nameplate form and the configuration page see the calibration panel
// only through this link.
void MainWindow::linkCalibrationPanel()
{
    CalibrationPanel* panel = calibrationPanel_;
    CalibrationPanelLink link;
    link.calibrationInProgress = [panel] { return panel->calibrationDirty || panel->captureTarget != -1; };
    link.hasSensorSerialDraft = [panel] { return panel->hasSensorSerialDraft(); };
    link.pendingSensorSerial = [panel] { return panel->pendingSensorSerial(); };
    link.discardSensorSerialDraft = [panel] { panel->discardSensorSerialDraft(); };
    link.setNameplateDraft = [panel](bool pending) { panel->nameplateDraftPending = pending; };
    link.refresh = [panel] { panel->refreshIfShown(); };
    link.selectActiveMethod = [panel] { panel->selectActiveMethod(); };
    link.showOutcome = [panel](const QString& text, bool failed) { panel->showOutcome(text, failed); };
    nameplateForm_->setCalibrationLink(std::move(link));
    connect(panel, &CalibrationPanel::sensorSerialDraftChanged, this, [this] { refreshSnapshot(); });
    connect(panel, &CalibrationPanel::draftsDropped, this, [this](const QString& text) { tellUntilSeen(text); });
}

void MainWindow::tellUntilSeen(const QString& text)
{
    statusNotice_->showNote(text, true);
}

// Runs before anything follows a change of the channels or the selection,
// while the page still shows what the user left it at.
void MainWindow::keepCalibrationViewOfVanishedChannel()
{
    if (calibrationViewChannel_.empty() || !calibrationPanel_)
        return;
    const auto& channels = controller_.channels();
    const bool present = std::any_of(channels.begin(), channels.end(), [this](const ChannelDescriptor& channel) {
        return channel.id == calibrationViewChannel_;
    });
    if (present)
        return;
    auto* modes = calibrationPanel_->findChild<QTabWidget*>(QStringLiteral("calibrationModes"));
    auto* area = qobject_cast<QScrollArea*>(workspaces_->widget(calibrationPage));
    awayCalibrationViews_[calibrationViewChannel_] =
        CalibrationView{modes ? modes->currentIndex() : 0, area ? area->verticalScrollBar()->value() : 0};
    calibrationViewChannel_.clear();
}

void MainWindow::followSelectionOnCalibrationPage()
{
    const std::string selected = controller_.selectedChannelId();
    const auto away = awayCalibrationViews_.find(selected);
    const bool changed = selected != calibrationViewChannel_;
    calibrationViewChannel_ = selected;
    if (away == awayCalibrationViews_.end()) {
        const auto& selectActiveMethod = nameplateForm_->calibrationLink().selectActiveMethod;
        if (changed && workspaces_->currentIndex() == calibrationPage && selectActiveMethod)
            selectActiveMethod();
        return;
    }
    const CalibrationView view = away->second;
    awayCalibrationViews_.erase(away);
    if (auto* modes = calibrationPanel_->findChild<QTabWidget*>(QStringLiteral("calibrationModes")))
        modes->setCurrentIndex(view.tab);
    // The page takes its height from the tab once laid out.
    QTimer::singleShot(0, this, [this, view, selected] {
        if (controller_.selectedChannelId() != selected)
            return;
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (auto* area = qobject_cast<QScrollArea*>(workspaces_->widget(calibrationPage)))
            area->verticalScrollBar()->setValue(view.scroll);
    });
}

void MainWindow::closeWithoutQuestions()
{
    closeUnasked_ = true;
    if (!closeAsking_) {
        close();
        return;
    }
    // A close already runs and waits on its question; a second close would
    // be refused as one already under way.
    if (auto* question = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
        question->reject();
}

// Closing ends the program, and with it the calibration draft.
bool MainWindow::mayCloseOverCalibrationPoints()
{
    const bool points = calibrationPanel_ && (calibrationPanel_->holdsUnsavedPoints() || calibrationPanel_->holdsWaitingPoints());
    // The question about points covers the fields of their table.
    const bool parameters =
        calibrationPanel_ && !calibrationPanel_->holdsUnsavedPoints() && calibrationPanel_->holdsUnsavedParameters();
    const bool nameplate = calibrationPanel_ && nameplateForm_->holdsUnsavedValues();
    if (closeUnasked_ || (!points && !parameters && !nameplate))
        return true;
    closeAsking_ = true;
    bool discard = calibrationPanel_->mayDiscardAllPoints();
    if (discard && parameters && !closeUnasked_)
        discard = calibrationPanel_->askToDiscard(
            uiText("「%1」多点标定中填写的量程或上限尚未保存，关闭后将丢失。是否继续？")
                .arg(dataText(controller_.selectedChannel()->name)));
    // A refused save leaves the typed values in the form, and only there.
    if (discard && nameplate && !closeUnasked_)
        discard = calibrationPanel_->askToDiscard(
            uiText("「%1」的铭牌参数尚未保存，关闭后将丢失。是否继续？")
                .arg(nameplateForm_->channelsWithUnsavedValues().join(uiText("、"))),
            uiText("铭牌参数"));
    closeAsking_ = false;
    // The system ended the program while the question was open.
    return discard || closeUnasked_;
}

} // namespace mirast::desktop
