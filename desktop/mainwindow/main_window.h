#pragma once

#include "desktop/controller/controller.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/replay_view_state.h"
#include "tqx500/serial_endpoint.h"
#include "tqx500/transport.h"

#include <QColor>
#include <QMainWindow>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QAbstractItemDelegate;
class QAction;
class QComboBox;
class QCloseEvent;
class QDockWidget;
class QLabel;
class QMenu;
class QModelIndex;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTableView;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace mirast::desktop {

class CalibrationPanel;
class AcquisitionTaskPanel;
class ChannelConfigPage;
class ChannelModel;
class DeviceScenarioModel;
class DeviceStatusSlide;
struct DeviceStatusCard;
class MathPanel;
class NumericDeck;
class PlotDeck;
class SensorNameplateForm;
class SidePanelYield;
class SpectrumPanel;
class Waveform;
class StatusDocking;
struct StatusDockPlacement;
class StatusNotice;
class ThemeSwitchButton;

// The application's only top-level window. It owns the controller, builds the
// whole widget tree and changes only in response to controller signals, its
// views' timers and the user's actions.
//
// Sources by theme: main_window.cpp (construction, workspaces, controller
// wiring), main_window_build.cpp (brand toolbar, acquisition row),
// main_window_pages.cpp (workspace pages and docks), main_window_menus.cpp
// (menus and actions), main_window_refresh.cpp (refresh of the views),
// main_window_theme.cpp (theme switch), main_window_sidebar.cpp (device
// scenario, connection and status card), main_window_channel_tree.cpp and
// main_window_inspector.cpp (channel tree and inspector),
// main_window_layout.cpp (docks, panel layouts and their persistence),
// window_dialogs.cpp (the small dialogs).
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    using ListEndpoints = std::function<std::vector<tqx500::SerialEndpoint>()>;
    using OpenTransport = std::function<std::unique_ptr<tqx500::Transport>(const tqx500::SerialEndpoint&)>;

    // Tabs show the pages in this order: configuration, live, calibration, replay.
    static constexpr std::array<int, 4> workspacePages{0, 2, 1, 3};
    // Workspace codes (0 configuration, 1 live, 2 replay, 3 calibration) to tabs.
    static constexpr std::array<int, 4> visual{0, 1, 3, 2};
    enum Page { configurationPage = 0, calibrationPage = 1, livePage = 2, replayPage = 3 };

    MainWindow(QWidget* parent, ListEndpoints listEndpoints, OpenTransport openTransport);
    ~MainWindow() override;

    Controller& controller() { return controller_; }
    const Controller& controller() const { return controller_; }

    void setWorkspace(int code);
    // Opens a recording for replay and shows the replay workspace.
    bool loadRecording(const QString& path);
    void applyTheme(UiTheme theme, bool persist);
    // A failure of an action the user started: in the error colour, until
    // the next notice or the user's next click or key press.
    void setFailureNotice(const QString& text);
    // The notice of a request told to wait goes once that wait has ended.
    void withdrawEndedWait();
    // A status-bar notice for 8000 ms; a blank text clears the status bar.
    void setNotice(const QString& text);
    // The close of a program the system is ending (a termination signal):
    // nothing is asked, whatever the window holds. A question a close of the
    // user's has open is dismissed, and that close goes on unasked when the
    // question returns.
    void closeWithoutQuestions();
    // The user's close from outside the window (the window manager's): it
    // closes the window or asks, whatever is open. A dialog open over the
    // window is dismissed first; the close's own question is brought to the
    // front. Runs from the event loop, as the request itself does.
    void requestClose();

    void placeStatusPanel(bool fullWidth);
    void placeStatusPanel(const StatusDockPlacement& placement);

    // ---- Window layout (main_window_layout.cpp) ----
    void restoreDefaultLayout();
    // Below this height the default layout keeps the plot's height for it.
    static constexpr int kShortWindowHeight = 820;
    void placeStatusBesideWhenShort();
    void applyPanelLayout(int index);
    void populatePanelMenu(QMenu* menu);
    QMenu* createPopupMenu() override;
    // Focused hides the three docks; unfocused shows them.
    void setFocused(bool focused);
    // Both bottom corners belong to the bottom area: the status panel runs full width.
    bool statusPanelFullWidth() const;

    // ---- Window dialogs (window_dialogs.cpp) ----
    void showLanguageSettings();
    void showAbout();
    void showConnectionErrorDialog(const QString& title, const QString& detail);
    void onConnectionChangeFinished(bool complete, const QString& failure);
    void showScenarioChoice();
    void showDeviceCalibrationDetails();

    void refreshChannels();
    void refreshStatusChannels();
    void refreshSelection();
    void refreshSnapshot();
    // ---- Replay view (main_window_replay*.cpp) ----
    using ReplayChannelData = mirast::desktop::ReplayChannelData;
    void reloadReplay();
    // ---- Channel configuration page and its dialogs (main_window_channel_config.cpp) ----
    void selectLiveCalibrationChannel(const std::string& id);
    // True, with the refusal shown, while a calibration in progress forbids
    // anything that changes the selected channel or the channel set.
    bool refuseChannelSwitch();
    bool refuseScenarioSwitch();
    bool refuseDuringCalibration(const char* refusal);
    bool calibrationLocksInput(const std::string& id) const;
    void openChannelCalibration(const std::string& id);
    void editChannelName();
    void editLowPass(const std::string& id);
    // The form the calibration panel shows on its sensitivity tab.
    SensorNameplateForm* nameplateForm() const { return nameplateForm_; }
    void updateReplayLoadProgress();
    void refreshReplay();
    void renderReplayWindow();
    void configureReplayViews();
    void selectReplayChannel(std::string id);
    void seekReplay(double t, const Waveform* source);
    void toggleReplay();
    void pauseReplay();
    void playbackTick();
    void updateReplaySpectrum();
    std::optional<ReplaySample> replaySampleAt(const std::string& id, double t) const;
    void updateCursor(bool forceNumbers);
    void updateReplayNumbers(bool forceNumbers);
    void showCardsWherePlaybackStopped();
    void setReplayZero(bool set);
    void clearReplayCursor();
    WindowStatistics replayStatistics(const std::string& id, double seconds) const;
    void editReplayDisplay(int frame);
    void exportReplayChannels();
    const ReplayViewState& replayState() const { return replay_; }

    // ---- Device sidebar (main_window_sidebar.cpp) ----
    void refreshDeviceActions();
    void refreshDeviceStatus();
    void flipDeviceStatus(int delta);
    // ---- Channel tree and inspector (main_window_channel_tree.cpp, main_window_inspector.cpp) ----
    void refreshChannelTree();
    void syncChannelTreeSelection();
    void editTreeChannelName(QTreeWidgetItem* item);
    void refreshInspector();

private:
    // ---- Device sidebar (main_window_sidebar.cpp) ----
    QWidget* buildScenarioGroup(QWidget* parent);
    void buildDeviceStatusCard(QVBoxLayout* sidebar);
    void refreshDeviceControls();
    void onScenarioActivated(int index);
    // After a refused change the selector shows again the scenario in force.
    void showScenarioInForce();
    void onConnectClicked();
    QString deviceConnectionText() const;
    QString deviceSessionSummary(const QString& connection) const;
    int describeLiveDevice(const QString& connection, DeviceStatusCard& card);
    void describeReplayDevice(DeviceStatusCard& card);
    void showDeviceStatusCard(const DeviceStatusCard& card, int pageCount, bool replay);
    void stopDeviceStatusSlide();
    // ---- Channel tree and inspector (main_window_channel_tree.cpp, main_window_inspector.cpp) ----
    void buildChannelTree(QWidget* parent);
    // The width at which the properties panel shows its texts in the current language.
    int propertiesDockWidthNeeded() const;
    void onTreeSelectionChanged();
    void onTreeContextMenu(const QPoint& position);
    void onTableRowChanged(const QTableView* view, const QModelIndex& current);
    void commitTreeChannelName(const std::string& id, const QString& name);
    // ---- Replay state the sidebar and tree read (main_window_hooks.cpp) ----
    std::string replaySelectedChannelId() const;
    bool replayPlaying() const;
    QAbstractItemDelegate* makeChannelNameDelegate(std::function<void(std::string, QString)> commit);


protected:
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    // ---- Window layout (main_window_layout.cpp) ----
    void restoreWindowLayout();
    void applyLayoutLock(bool locked);
    void syncStatusPanelActions();
    void installLayoutFollowers();
    void alignStatusContent();
    // ---- Widget tree (main_window_build.cpp, main_window_pages.cpp) ----
    void buildUi();
    void buildBrandToolbar();
    QWidget* buildBrandRow();
    QWidget* buildControlsRow();
    void buildAcquisitionRow(QVBoxLayout* central);
    void buildConfigurationPage();
    QWidget* buildChannelSettingsTab();
    void refreshConfigurationSelection(const std::string& id);
    void refreshConfigurationState();
    void onNameplateDraftMarked();
    void buildLivePage();
    void buildStatusDock();
    void buildReplayPage();
    QWidget* buildReplayLoadBar(QWidget* page);
    QWidget* buildReplayPlaybackRow(QWidget* page);
    void connectReplayView();
    void repointReplayTimeIndex();
    const ChannelDescriptor* visibleReplayChannel(const std::string& id) const;
    QColor replayCurveColor(const std::string& id) const;
    bool replayPageShown() const;
    void refreshReplayInvitation();
    void collectReplayData();
    void restoreReplayDecks();
    void moveToFirstTimeWhenDue();
    void enableReplayPlayback();
    QStringList replayViewTexts(const std::vector<std::string>& ids) const;
    QString replayCursorHead() const;
    EngineSnapshot replayCursorSnapshot() const;
    void showRecordSnapshot();
    void takeReplaySpectrumResult(bool same, const ChannelDescriptor* channel, const QColor& colour);
    void buildCalibrationPage();
    void linkCalibrationPanel();
    // False when the user keeps the calibration panel's unsaved points or
    // the nameplate values typed but not saved.
    bool mayCloseOverCalibrationPoints();
    // What the user must read that no action of the user's brought about:
    // drafts dropped when another device or sensor came back in place of
    // their own, and what a reconnection did to what the user made. In the
    // error colour until seen, beside the failures and notes kept with it.
    void tellUntilSeen(const QString& text);
    // The calibration page keeps the method tab and scroll position the user
    // left it at while the device of its channel is away, and shows them
    // again when that channel comes back; another channel gets the tab of
    // its active method.
    void keepCalibrationViewOfVanishedChannel();
    void followSelectionOnCalibrationPage();
    void buildDevicesDock();
    void buildPropertiesDock();
    void buildStatusBar();
    void refreshAcquisitionBadge(const EngineSnapshot& snapshot);
    void refreshTaskHint(const EngineSnapshot& snapshot);
    void refreshActions(const EngineSnapshot& snapshot);
    // Why the controls that reach a device are held, while a connection or a
    // nameplate save is waited for; empty otherwise.
    QString deviceWaitTip() const;
    void refreshLiveCaption(const EngineSnapshot& snapshot);
    // ---- Live plots and the display editor (main_window_plots.cpp) ----
    void connectLivePlots();
    void syncPlotRequests();
    // The live deck's curve colours for the numeric cards and the status table's swatches.
    void syncLiveCurveColours();
    void refreshValuesTableColours();
    void refreshLivePlots(const EngineSnapshot& snapshot);
    void editDisplay(int frame);
    void onFreezeToggled();
    // Back to the live display (stop, start, task start); no-op when live.
    void leaveFrozenDisplay();
    // ---- Menus and actions (main_window_menus.cpp) ----
    void buildMenus();
    void buildPanelMenus();
    void buildSettingsMenus();
    QMenu* populateSettingsMenu(QMenu* menu);
    void openRuntimeLogFolder();
    // ---- Wiring and handlers (main_window.cpp) ----
    void connectWidgets();
    void connectController();
    void onPageChanged(int page);
    void keepPhysicalSelection();
    void onPrimaryAction();
    void onRecordAction();
    QString recordingRefusal() const;
    void onExcitationPreheatClicked(bool on);
    void onTaskStarted();
    void openRecordingDialog();
    void showWorkspaceTab(int tab);

    // The controller lives exactly as long as the window and goes before any widget.
    Controller controller_;

    QLabel* wordmark_ = nullptr;
    ThemeSwitchButton* themeSwitch_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QToolButton* layoutLock_ = nullptr;
    QTabBar* workspaceTabs_ = nullptr;
    QStackedWidget* workspaces_ = nullptr;
    QWidget* displayActionsRow_ = nullptr;
    QWidget* measurementDisplayActions_ = nullptr;
    QWidget* replayDisplayActions_ = nullptr;
    QPushButton* primaryAction_ = nullptr;
    QPushButton* recordAction_ = nullptr;
    QPushButton* freezeDisplay_ = nullptr;
    QPushButton* tareReading_ = nullptr;
    QPushButton* grossReading_ = nullptr;
    QPushButton* excitationPreheat_ = nullptr;
    QPushButton* toggleLiveSpectrum_ = nullptr;
    QPushButton* toggleReplaySpectrum_ = nullptr;
    QPushButton* openRecording_ = nullptr;
    QPushButton* exportCsv_ = nullptr;
    ChannelModel* configModel_ = nullptr;
    ChannelModel* statusModel_ = nullptr;
    QTableView* configTable_ = nullptr;
    ChannelConfigPage* configPage_ = nullptr;
    SidePanelYield* sidePanelYield_ = nullptr;
    SensorNameplateForm* nameplateForm_ = nullptr;
    QTableView* valuesTable_ = nullptr;
    QTreeWidget* deviceTree_ = nullptr;
    QDockWidget* devicesDock_ = nullptr;
    QDockWidget* propertiesDock_ = nullptr;
    QDockWidget* channelStatusDock_ = nullptr;
    QLabel* sessionStatus_ = nullptr;
    StatusNotice* statusNotice_ = nullptr;
    // Device sidebar.
    QComboBox* scenarioSelect_ = nullptr;
    DeviceScenarioModel* scenarioModel_ = nullptr;
    // The row the selector last showed for the scenario in force.
    int scenarioShown_ = 0;
    QPushButton* connectTqx500_ = nullptr;
    bool refreshingDeviceActions_ = false;
    // Set while one of the window's own actions changes the channel set (a
    // scenario or device chosen, a filter set): the numeric cards store what
    // they show for the set it brings, as they do not after a device loss.
    bool userChangesChannels_ = false;
    // The title of the dialog that tells a failure of the device change the
    // window is waiting for; empty when it waits for none.
    QString connectionDialogTitle_;
    void noteUserChannelSet();
    QLabel* sidebarDeviceInfo_ = nullptr;
    QWidget* deviceStatusNavigation_ = nullptr;
    QLabel* statusPageNumber_ = nullptr;
    DeviceStatusSlide* deviceStatusSlide_ = nullptr;
    QList<QString> devicePageKeys_;
    QString currentDevicePageKey_;
    int currentDevicePageIndex_ = 0;
    // Channel tree and inspector.
    QAction* renameChannelAction_ = nullptr;
    QLabel* channelProperties_ = nullptr;
    QLabel* inspectorDevice_ = nullptr;
    std::array<QLabel*, 6> inspectorValues_{};
    QPushButton* editInspectorChannel_ = nullptr;
    QPushButton* showInspectorDetails_ = nullptr;
    QLabel* acquisitionBadge_ = nullptr;
    QLabel* liveTaskHint_ = nullptr;
    QLabel* liveCaption_ = nullptr;
    Waveform* liveWaveform_ = nullptr;
    PlotDeck* liveDeck_ = nullptr;
    PlotDeck* replayDeck_ = nullptr;
    SpectrumPanel* liveSpectrum_ = nullptr;
    SpectrumPanel* replaySpectrum_ = nullptr;
    MathPanel* mathPanel_ = nullptr;
    CalibrationPanel* calibrationPanel_ = nullptr;
    AcquisitionTaskPanel* taskPanel_ = nullptr;
    NumericDeck* numericDeck_ = nullptr;
    QMenu* panelLayoutMenu_ = nullptr;
    QMenu* themeMenu_ = nullptr;
    QMenu* settingsPopup_ = nullptr;
    QAction* restoreDefaultLayout_ = nullptr;
    QAction* themeActionLight_ = nullptr;
    QAction* themeActionDark_ = nullptr;
    QAction* languageSettings_ = nullptr;
    QAction* aboutSoftware_ = nullptr;
    std::vector<QAction*> dockToggles_;
    std::unique_ptr<StatusDocking> statusDocking_;
    bool displayFrozen_ = false;
    bool pendingDraft_ = false;
    bool closeUnasked_ = false;
    bool closeAsking_ = false;
    // The channel the calibration page was last shown for, and the view as
    // the user left it of each channel whose device went away.
    struct CalibrationView {
        int tab = 0;
        int scroll = 0;
    };
    std::string calibrationViewChannel_;
    std::map<std::string, CalibrationView> awayCalibrationViews_;
    // The name typed in the recording dialog that the acquisition stopped under.
    QString keptRecordingPath_;
    // The wait a refusal told of, while its notice may still be shown.
    QString waitNotice_;
    ReplayViewState replay_;
};

} // namespace mirast::desktop
