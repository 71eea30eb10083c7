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
#include <optional>
#include <string>
#include <vector>

class QAction;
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
class QVBoxLayout;

namespace mirast::desktop {

class ChannelModel;
class MathPanel;
class NumericDeck;
class PlotDeck;
class SpectrumPanel;
class Waveform;
class StatusDocking;
struct StatusDockPlacement;
class ThemeSwitchButton;

// The application's only top-level window. It owns the controller, builds the
// whole widget tree and changes only in response to controller signals, its
// views' timers and the user's actions.
//
// Sources by theme: main_window.cpp (construction, workspaces, controller
// wiring), main_window_build.cpp (brand toolbar, acquisition row),
// main_window_pages.cpp (workspace pages and docks), main_window_menus.cpp
// (menus and actions), main_window_refresh.cpp (refresh of the views),
// main_window_theme.cpp (theme switch).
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
    // A status-bar notice for 8000 ms; a blank text clears the status bar.
    void setNotice(const QString& text);

    void placeStatusPanel(bool fullWidth);
    void placeStatusPanel(const StatusDockPlacement& placement);

    void refreshChannels();
    void refreshStatusChannels();
    void refreshSelection();
    void refreshSnapshot();
    // ---- Replay view (main_window_replay*.cpp) ----
    using ReplayChannelData = mirast::desktop::ReplayChannelData;
    void reloadReplay();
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
    void setReplayZero(bool set);
    void clearReplayCursor();
    WindowStatistics replayStatistics(const std::string& id, double seconds) const;
    void editReplayDisplay(int frame);
    void exportReplayChannels();
    const ReplayViewState& replayState() const { return replay_; }

private:
    // ---- Widget tree (main_window_build.cpp, main_window_pages.cpp) ----
    void buildUi();
    void buildBrandToolbar();
    QWidget* buildBrandRow();
    QWidget* buildControlsRow();
    void buildAcquisitionRow(QVBoxLayout* central);
    void buildConfigurationPage();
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
    void collectReplayData();
    void restoreReplayDecks();
    void enableReplayPlayback();
    QStringList replayViewTexts(const std::vector<std::string>& ids) const;
    QString replayCursorHead() const;
    EngineSnapshot replayCursorSnapshot() const;
    void showRecordSnapshot();
    void takeReplaySpectrumResult(bool same, const ChannelDescriptor* channel, const QColor& colour);
    void buildCalibrationPage();
    void buildDevicesDock();
    void buildPropertiesDock();
    void buildStatusBar();
    void refreshAcquisitionBadge(const EngineSnapshot& snapshot);
    void refreshActions(const EngineSnapshot& snapshot);
    void refreshLiveCaption(const EngineSnapshot& snapshot);
    // ---- Live plots and the display editor (main_window_plots.cpp) ----
    void connectLivePlots();
    void syncPlotRequests();
    void refreshLivePlots(const EngineSnapshot& snapshot);
    void editDisplay(int frame);
    void onFreezeToggled();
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
    void openRecordingDialog();
    void showWorkspaceTab(int tab);
    void selectRow(const ChannelModel& model, const QModelIndex& current);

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
    QTableView* valuesTable_ = nullptr;
    QTreeWidget* deviceTree_ = nullptr;
    QDockWidget* devicesDock_ = nullptr;
    QDockWidget* propertiesDock_ = nullptr;
    QDockWidget* channelStatusDock_ = nullptr;
    QLabel* sessionStatus_ = nullptr;
    QLabel* acquisitionBadge_ = nullptr;
    QLabel* liveCaption_ = nullptr;
    Waveform* liveWaveform_ = nullptr;
    PlotDeck* liveDeck_ = nullptr;
    PlotDeck* replayDeck_ = nullptr;
    SpectrumPanel* liveSpectrum_ = nullptr;
    SpectrumPanel* replaySpectrum_ = nullptr;
    MathPanel* mathPanel_ = nullptr;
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
    ReplayViewState replay_;
};

} // namespace mirast::desktop
