/*
 * Builds the main window around its controller and turns clicks into controller requests, page
 * changes and notices. Requests go down to controller_, and its signals come back to the handlers
 * here, which refresh the views. A workspace change runs along one path: the tab bar changes, its
 * signal turns the stacked page, and that page's signal runs onPageChanged. Workspace codes, tabs
 * and pages are three separate numberings, so an index of one must be mapped before it is used as
 * another. Preview, recording and task state is read from the controller at each click, while the
 * window itself holds the frozen flag and the kept recording name.
 */
#include "desktop/mainwindow/main_window.h"
#include "desktop/panels/calibration_panel.h"
#include "desktop/panels/numeric_deck.h"

#include "desktop/controller/logind_sleep_monitor.h"
#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/recording_save_dialog.h"
#include "desktop/mainwindow/sensor_nameplate_form.h"
#include "desktop/mainwindow/side_panel_yield.h"
#include "desktop/mainwindow/single_clicks.h"
#include "desktop/mainwindow/status_notice.h"
#include "desktop/foundation/status_docking.h"
#include "desktop/foundation/user_storage_dir.h"
#include "desktop/mainwindow/window_helpers.h"
#include "desktop/plots/plot_deck.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QTreeWidget>
#include <QUuid>

#include <utility>

// Q_INIT_RESOURCE must be expanded outside any namespace.
static void registerWindowResources()
{
    // Registers the compiled-in resources by name. It has to run before the first ":/brand/" path
    // is read, which the constructor does for the window icon.
    Q_INIT_RESOURCE(brand);
    Q_INIT_RESOURCE(controls);
}

namespace mirast::desktop {
namespace {

// Proposes a file in the folder last used for recordings, or in the default storage folder. At
// 14:07:09 on 5 March 2024 the name would be MIRAST_20240305_140709_ followed by six hex digits
// and .mra.
QString defaultRecordingPath()
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    // The Id128 form has neither braces nor hyphens, so its first six characters are hex digits
    // that can stand in a file name. They keep two names proposed within the same second apart.
    const QString random = QUuid::createUuid().toString(QUuid::Id128).left(6);
    return lastUsedFolder(kRecordingFolderKey, defaultUserStorageDir()) + QStringLiteral("/MIRAST_") + stamp
           + QLatin1Char('_') + random + QStringLiteral(".mra");
}

} // namespace

// The order matters: resources before the icon, buildUi before anything that touches a widget,
// controller signals before the first refreshes. Those refreshes are called directly so that the
// views are filled without waiting for a signal. The stored layout comes last, when the docks it
// arranges exist.
MainWindow::MainWindow(QWidget* parent, ListEndpoints listEndpoints, OpenTransport openTransport)
    : QMainWindow(parent), controller_(this, std::move(listEndpoints), std::move(openTransport))
{
    QApplication::setPalette(applicationPalette(currentTheme()));
    registerWindowResources();
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(uiText("MIRAST 测量软件 %1").arg(QString::fromLatin1(kSoftwareVersion)));
    const QIcon icon = brandWindowIcon(QImage(QStringLiteral(":/brand/mirast-symbol.png")));
    QApplication::setWindowIcon(icon);
    setWindowIcon(icon);
    setDockOptions(AnimatedDocks | AllowNestedDocks | AllowTabbedDocks | GroupedDragging);
    setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    setDocumentMode(true);
    resize(1440, 960);
    setMinimumSize(1000, 650);
    buildUi();
    // The controller calls this later to obtain the display layout, so it reads the decks at that
    // moment rather than now. Both deck pointers must be set by then, hence its place after
    // buildUi.
    controller_.displayLayoutProvider = [this] {
        QJsonObject layout = liveDeck_->configuration(true);
        layout.insert(QStringLiteral("numericDisplays"), numericDeck_->configuration());
        return layout;
    };
    controller_.attachSystemPower(new LogindSleepMonitor(this));
    connectController();
    refreshChannels();
    syncPlotRequests();
    refreshSelection();
    refreshSnapshot();
    restoreWindowLayout();
}

MainWindow::~MainWindow()
{
    // ~QWidget hides a shown window after its QMainWindow part is gone; the
    // panels' yield, which watches the window and the configuration page,
    // must not see that.
    delete sidePanelYield_;
    sidePanelYield_ = nullptr;
    statusDocking_.reset();
    // A running spectrum task holds only its own archive, but it must not outlive the window.
    if (replay_.spectrumTask.valid())
        replay_.spectrumTask.wait();
}

// Maps a code to its tab; codes outside 0 to 3 are ignored. Code 3 gives visual[3] = 2, and tab 2
// in turn shows workspacePages[2] = 1, the calibration page.
void MainWindow::setWorkspace(int code)
{
    if (code < 0 || code > 3)
        return;
    workspaceTabs_->setCurrentIndex(visual[static_cast<std::size_t>(code)]);
}

bool MainWindow::loadRecording(const QString& path)
{
    // A recording that fails to open leaves the workspace as it was.
    if (!controller_.openRecording(path))
        return false;
    // This is a tab index, not a workspace code: tab 3 is the replay, whose code is 2.
    workspaceTabs_->setCurrentIndex(3);
    return true;
}

void MainWindow::setNotice(const QString& text)
{
    statusNotice_->show(text);
}

void MainWindow::setFailureNotice(const QString& text)
{
    statusNotice_->showFailure(text);
}

// Compares the text of the refused wait with what the controller reports now. While both are equal
// the wait goes on and the notice stays; an empty or different text means that wait is over. It
// may be called on many signals, since it does nothing when no wait is noted.
void MainWindow::withdrawEndedWait()
{
    if (waitNotice_.isEmpty() || controller_.deviceJobWaitText() == waitNotice_)
        return;
    // The member is emptied as the text is handed over, so the next call returns early. Passing
    // the text names the one notice to withdraw.
    statusNotice_->withdrawNotice(std::exchange(waitNotice_, QString()));
}

void MainWindow::placeStatusPanel(bool fullWidth)
{
    // The bounds are captured before the plan is made and before any dock is moved.
    statusDocking_->capturePanelBounds();
    placeStatusPanel(statusDocking_->plan(fullWidth ? StatusDocking::FullWidthBand : StatusDocking::BandBetweenDocks));
}

void MainWindow::placeStatusPanel(const StatusDockPlacement& placement)
{
    for (const auto& [dock, area] : placement.dockAreas) {
        // A dock already in its planned area keeps its place and the width the user gave it; only
        // docks that are moved get the planned extent.
        if (!dock->isFloating() && dock->window() == this && dockWidgetArea(dock) == area)
            continue;
        dock->setFloating(false);
        addDockWidget(area, dock);
        dock->show();
        dock->raise();
        if (area == Qt::LeftDockWidgetArea)
            resizeDocks({dock}, {placement.leftExtent}, Qt::Horizontal);
        else if (area == Qt::RightDockWidgetArea)
            resizeDocks({dock}, {placement.rightExtent}, Qt::Horizontal);
    }
    channelStatusDock_->setFloating(false);
    // Taking the panel out of the layout also hides it, which is why it is shown again after being
    // added back.
    removeDockWidget(channelStatusDock_);
    // The owner of the two bottom corners decides the panel's width. With the bottom area owning
    // them it runs under the side docks; otherwise the side docks reach down to the window's edge
    // and the panel lies between them.
    setCorner(Qt::BottomLeftCorner, placement.bottom ? Qt::BottomDockWidgetArea : Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomRightCorner, placement.bottom ? Qt::BottomDockWidgetArea : Qt::RightDockWidgetArea);
    addDockWidget(Qt::BottomDockWidgetArea, channelStatusDock_);
    channelStatusDock_->show();
    resizeDocks({channelStatusDock_}, {placement.preview.height()}, Qt::Vertical);
}

// Takes a tab position. Live is 1 both as tab and as code, but 2 is the calibration tab and the
// replay code.
void MainWindow::showWorkspaceTab(int tab)
{
    workspaceTabs_->setCurrentIndex(tab);
}

void MainWindow::connectWidgets()
{
    connect(workspaceTabs_, &QTabBar::currentChanged, this, [this](int tab) {
        // The tab bar reports -1 when it has no current tab, which must not index the array.
        if (tab >= 0 && tab < 4)
            workspaces_->setCurrentIndex(workspacePages[static_cast<std::size_t>(tab)]);
    });
    connect(workspaces_, &QStackedWidget::currentChanged, this, [this](int page) { onPageChanged(page); });
    // activated fires only for a choice by the user, so setting the selector from code does not
    // come back as a request.
    connect(scenarioSelect_, &QComboBox::activated, this, [this](int index) { onScenarioActivated(index); });
    // A double click asks for one connection: its second click would cancel
    // the wait the first started.
    connect(new SingleClicks(connectTqx500_), &SingleClicks::clicked, this, [this] { onConnectClicked(); });
    connect(deviceTree_, &QTreeWidget::itemSelectionChanged, this, [this] { onTreeSelectionChanged(); });
    // Both row connections hang on the selection model the table has now. A table gets a new one
    // with setModel, so the models must be set before this runs, and replacing one later would
    // require connecting again.
    connect(configTable_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { onTableRowChanged(configTable_, current); });
    connect(valuesTable_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { onTableRowChanged(valuesTable_, current); });
    connect(primaryAction_, &QPushButton::clicked, this, [this] { onPrimaryAction(); });
    connect(recordAction_, &QPushButton::clicked, this, [this] { onRecordAction(); });
    connect(openRecording_, &QPushButton::clicked, this, [this] { openRecordingDialog(); });
    connect(tareReading_, &QPushButton::clicked, this, [this] { controller_.tare(); });
    connect(grossReading_, &QPushButton::clicked, this, [this] { controller_.gross(); });
    // clicked rather than toggled: the handler may set the switch back itself, and that must not
    // count as another request.
    connect(excitationPreheat_, &QPushButton::clicked, this, [this](bool on) { onExcitationPreheatClicked(on); });
}

void MainWindow::connectController()
{
    connect(&controller_, &Controller::tedsApplied, this, [this](const QString& id) {
        nameplateForm_->dropBridgeDraft(id.toStdString());
        // A device connection announces its TEDS channels with another
        // channel still selected, whose SN edit is not the one replaced.
        if (id.toStdString() == controller_.selectedChannelId())
            nameplateForm_->calibrationLink().discardSerial();
        else if (calibrationPanel_)
            calibrationPanel_->dropSensorSerialDraft(id.toStdString());
        // Refreshed only after the drafts are dropped, so the selection is shown without them.
        refreshSelection();
    });
    connect(&controller_, &Controller::channelsDeleted, this, [this](const QStringList& ids) {
        std::set<std::string> deleted;
        for (const QString& id : ids)
            deleted.insert(id.toStdString());
        liveDeck_->dropChannels(deleted);
    });
    connect(&controller_, &Controller::channelsChanged, this, [this] {
        // Goes before the refresh, so that the calibration tab and scroll position are noted
        // before the views change.
        keepCalibrationViewOfVanishedChannel();
        refreshChannels();
    });
    connect(&controller_, &Controller::selectionChanged, this, [this] {
        keepCalibrationViewOfVanishedChannel();
        refreshSelection();
        followSelectionOnCalibrationPage();
    });
    connect(&controller_, &Controller::updated, this, [this] { refreshSnapshot(); });
    connect(&controller_, &Controller::replayChanged, this, [this] { reloadReplay(); });
    connect(&controller_, &Controller::replayProgressChanged, this, [this] { updateReplayLoadProgress(); });
    connect(&controller_, &Controller::message, this, [this](const QString& text) { setNotice(text); });
    connect(&controller_, &Controller::failure, this, [this](const QString& text) { setFailureNotice(text); });
    connect(&controller_, &Controller::lastingNotice, this, [this](const QString& text) { tellUntilSeen(text); });
    connect(&controller_, &Controller::lastingNote, this,
            [this](const QString& text) { statusNotice_->showNote(text, false); });
    connect(&controller_, &Controller::failureAnswered, this,
            [this](const QString& text) { statusNotice_->withdrawFailure(text); });
    connect(&controller_, &Controller::failureRetold, this,
            [this](const QString& told, const QString& text) { statusNotice_->retellFailure(told, text); });
    // A request told to wait is told so for as long as the wait lasts.
    connect(&controller_, &Controller::waitRefused, this, [this](const QString& text) { waitNotice_ = text; });
    // The loop deduces one member-pointer type for its list, so only signals with exactly the same
    // signature can be added here; others need a connect of their own.
    for (const auto ended : {&Controller::deviceRequestChanged, &Controller::updated})
        connect(&controller_, ended, this, [this] { withdrawEndedWait(); });
    connect(&controller_, &Controller::excitationPreheatFinished, this, [this] { withdrawEndedWait(); });
    connect(&controller_, &Controller::inputConfigurationFinished, this, [this] { withdrawEndedWait(); });
    connect(&controller_, &Controller::nameplateSaveFinished, this, [this] { withdrawEndedWait(); });
    connect(&controller_, &Controller::calibrationWriteFinished, this, [this] { withdrawEndedWait(); });
    connect(&controller_, &Controller::connectionWaitChanged, this, [this] {
        refreshDeviceControls();
        refreshDeviceStatus();
        refreshSnapshot();
    });
    connect(&controller_, &Controller::connectionChangeFinished, this,
            [this](bool complete, const QString& failure) { onConnectionChangeFinished(complete, failure); });
}

void MainWindow::onPageChanged(int page)
{
    const bool replay = page == replayPage;
    if (page == calibrationPage)
        calibrationPanel_->selectActiveMethod();
    refreshStatusChannels();
    // Runs before the refreshes below, so that they already show the channel that stands in.
    if (!replay)
        keepPhysicalSelection();
    exportCsv_->setVisible(replay);
    // The configuration table holds what the display shows, which stays
    // behind the controller while the display is frozen.
    if (!replay) {
        statusModel_->setSnapshot(configModel_->snapshot(), false);
        // The replay page put its own colours on the shared table.
        refreshValuesTableColours();
    }
    refreshChannelTree();
    tareReading_->setVisible(!replay);
    grossReading_->setVisible(!replay);
    measurementDisplayActions_->setVisible(page == livePage);
    replayDisplayActions_->setVisible(replay);
    // The row carries the buttons of both the live and the replay page, and disappears on the
    // configuration and calibration pages, where neither set is shown.
    displayActionsRow_->setVisible(page == livePage || replay);
    refreshReplayInvitation();
    refreshSelection();
    refreshSnapshot();
    if (replay)
        refreshReplay();
}

// Device-calculated channels are not configured or calibrated by themselves;
// outside the replay their device's first physical channel stands in.
void MainWindow::keepPhysicalSelection()
{
    // Only a channel the device itself calculates is replaced; any other selection stays. If the
    // device has no visible physical channel, the selection stays too.
    const ChannelDescriptor* selected = controller_.selectedChannel();
    if (!selected || !selected->deviceCalculated)
        return;
    for (const ChannelDescriptor& channel : controller_.visibleChannels()) {
        if (!channel.calculated && channel.deviceId == selected->deviceId) {
            // The search ends with the selection, so neither channel nor selected is used after
            // the change.
            controller_.selectChannel(channel.id);
            return;
        }
    }
}

void MainWindow::onPrimaryAction()
{
    // Asked before the preview, so that during a task the button stops the whole task.
    if (controller_.aggregateTaskStatus().active) {
        controller_.stopAcquisitionTask();
        return;
    }
    if (controller_.snapshot().running) {
        controller_.stopPreview();
        leaveFrozenDisplay();
        return;
    }
    // A refused start changes neither the tab nor a frozen display.
    if (controller_.startPreview()) {
        leaveFrozenDisplay();
        showWorkspaceTab(1);
    }
}

// A refused change puts the switch back to what the device really does.
void MainWindow::onExcitationPreheatClicked(bool on)
{
    // The click has already flipped the button, so a refusal has to flip it back.
    if (!controller_.setExcitationPreheat(on))
        excitationPreheat_->setChecked(controller_.excitationPreheatEnabled());
    refreshSnapshot();
}

void MainWindow::onTaskStarted()
{
    displayFrozen_ = false;
    liveDeck_->unfreeze();
    showWorkspaceTab(1);
}

void MainWindow::onRecordAction()
{
    if (controller_.snapshot().recording.state == RecordingState::kRecording) {
        controller_.stopRecording();
        return;
    }
    // Refused at once: the samples end with the stop under way.
    if (controller_.stopUnderWay()) {
        controller_.startRecording(QString());
        return;
    }
    // A name typed while the acquisition stopped under the dialog comes back.
    const QString kept = std::exchange(keptRecordingPath_, QString());
    // A kept name is offered once, and only while no file has taken it; otherwise a fresh name is
    // proposed.
    const QString initial = kept.isEmpty() || QFileInfo::exists(kept) ? defaultRecordingPath() : kept;
    RecordingSaveDialog dialog(this, initial);
    dialog.setRefusal(recordingRefusal());
    // The acquisition can stop while the dialog runs its own event loop, so the refusal is renewed
    // with each update. The dialog is the connection's context, which ends the connection before
    // the captured reference dangles.
    connect(&controller_, &Controller::updated, &dialog, [this, &dialog] { dialog.setRefusal(recordingRefusal()); });
    const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    const QString chosen = dialog.selectedFiles().value(0);
    if (!accepted) {
        // Only a name the user changed is kept, and only if a refusal stood when the dialog
        // closed. If run7.mra was typed and the preview then stopped, run7.mra is offered next
        // time; a plain cancel keeps nothing.
        if (!dialog.refusal().isEmpty() && !chosen.isEmpty() && chosen != initial)
            keptRecordingPath_ = chosen;
        return;
    }
    rememberUsedFolder(kRecordingFolderKey, chosen);
    controller_.startRecording(chosen);
}

// What keeps a recording from starting now, as the controller would refuse it.
QString MainWindow::recordingRefusal() const
{
    // An empty result means a recording may start. The order counts: a task or a stop under way
    // refuses even if the snapshot still says running. When nothing runs, the failure that stopped
    // the acquisition is told in preference to the general text.
    if (controller_.aggregateTaskStatus().active)
        return uiText("请先停止采集任务。");
    if (controller_.stopUnderWay())
        return uiText("正在停止采集，请等待完成。");
    if (controller_.snapshot().running)
        return {};
    const QString failure = controller_.stoppedOnFailureText();
    return failure.isEmpty() ? localize(QStringLiteral("Preview must be running")) : failure;
}

void MainWindow::openRecordingDialog()
{
    QFileDialog dialog(this, uiText("打开记录"), lastUsedFolder(kRecordingFolderKey, defaultUserStorageDir()),
                       uiText("MIRAST 记录 (*.mra)"));
    dialog.setObjectName(QStringLiteral("openRecordingDialog"));
    // Qt's own dialog is required here, because a native one ignores styling applied to its
    // widgets.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    styleFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Remembered before the file is opened, so the folder is kept even if the recording cannot be
    // read. The save dialog uses the same key and starts there too.
    rememberUsedFolder(kRecordingFolderKey, dialog.selectedFiles().front());
    loadRecording(dialog.selectedFiles().front());
}

} // namespace mirast::desktop
