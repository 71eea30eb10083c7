/*
 * Drives a complete main window on a simulated device and checks what its tabs, docks, dialogs,
 * plots and tables then show. The run shares one temporary home, while the fixture builds a new
 * window for each of its tests and finds widgets by object name. Tests that need readings click
 * primaryAction, let the event loop run until the controller's snapshot has moved on, and then
 * read the widgets. Modal dialogs block the click that opens them, so timers started beforehand
 * answer them. Theme and language belong to the whole application, so tests that switch them end
 * on the light theme or on zh_CN.
 */
#include "desktop/mainwindow/main_window.h"
#include "window_fixture.h"
#include "desktop/mainwindow/freeze_button.h"

#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/foundation/theme_switch_button.h"
#include "desktop/mainwindow/q_main.h"
#include "desktop/panels/acquisition_task_panel.h"
#include "desktop/panels/calibration_panel.h"
#include "desktop/panels/math_panel.h"
#include "desktop/panels/numeric_deck.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/spectrum_panel.h"
#include "desktop/plots/waveform.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace mirast::desktop {
namespace {

// Keeps settings, event logs and data of the whole run in one temporary home.
class IsolatedHome : public ::testing::Environment {
public:
    // Runs once before the first test, so HOME already names the temporary folder when the first
    // window is built. The folder is deleted in TearDown, after the last test.
    void SetUp() override
    {
        home_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home_->path().toUtf8());
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<QTemporaryDir> home_;
};
// Initialised before main, which registers the environment in time for the run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

// Gives each test its own window, so selected tabs, hidden docks and a running preview end with
// the test that caused them.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = testing::makeFreshSimulatorWindow();
    }
    void TearDown() override { window.reset(); }

    // Matches both name and type and returns null when no child has both. Callers that use the
    // result at once depend on the name existing.
    template <typename T = QWidget>
    T* find(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    // Tabs and pages are numbered differently. The live workspace is tab 1 but page 2, calibration
    // is tab 2 but page 1; MainWindow::workspacePages translates a tab into its page.
    QTabBar* tabs() const { return find<QTabBar>("workspaceTabs"); }
    QStackedWidget* pages() const { return find<QStackedWidget>("workspaces"); }

    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, BuildsTheWholeTreeUnderItsNames)
{
    const char* widgets[] = {
        "centralRoot", "brandToolbar", "brandHeader", "brandColumn", "brandLogoGroup", "brandSymbol",
        "brandDivider", "workspaceTabs", "layoutLock", "controlsDivider", "acquisitionScenario", "scenarioSelect",
        "connectTqx500", "settingsButton", "themeToggleButton", "acquisitionActions", "primaryAction",
        "recordAction", "freezeDisplay", "tareReading", "grossReading", "excitationPreheat",
        "measurementDisplayActions", "editMeasurementDisplay", "editNumericDisplays", "toggleLiveSpectrum",
        "workspaces", "configurationTabs", "configTable", "calibrationScrollArea", "acquisitionBadge",
        "liveTaskHint", "numericScrollArea", "liveSpectrumSplit", "plotDeck", "liveSpectrumPanel",
        "channelStatusDock", "channelStatusContent", "valuesTable", "statusChannelHeading",
        "selectAllExportChannels", "exportCsv", "replayTimestamp", "replayNumericScrollArea", "replaySpectrumSplit",
        "editReplayDisplay", "editReplayNumericDisplays", "toggleReplaySpectrum", "openRecording", "devicesDock",
        "deviceSidebarScroll", "deviceSidebar", "sidebarChannelHeading", "deviceTree", "sidebarStatusCard",
        "sidebarDeviceInfo", "deviceStatusSlide", "previousDeviceStatus", "statusPageNumber", "nextDeviceStatus",
        "propertiesDock", "inspectorShell", "propertiesScrollArea", "propertiesPanel", "channelProperties",
        "sessionStatus", "settingsPopup"};
    // EXPECT instead of ASSERT lets one run list all the missing names.
    for (const char* name : widgets)
        EXPECT_NE(find(name), nullptr) << name;
    EXPECT_EQ(window->objectName(), QStringLiteral("mainWindow"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("MIRAST 测量软件 1.6.2"));
    EXPECT_EQ(window->minimumSize(), QSize(1000, 650));

    // Fatal on failure, because the lines below use the pages by index and a missing page would be
    // a null pointer.
    ASSERT_EQ(pages()->count(), 4);
    EXPECT_EQ(pages()->widget(0)->objectName(), QStringLiteral("configurationTabs"));
    EXPECT_EQ(pages()->widget(1)->objectName(), QStringLiteral("calibrationScrollArea"));
    EXPECT_TRUE(pages()->widget(2)->isAncestorOf(find("acquisitionBadge")));
    EXPECT_TRUE(pages()->widget(3)->isAncestorOf(find("replayTimestamp")));
    EXPECT_EQ(tabs()->currentIndex(), 1);
    EXPECT_EQ(pages()->currentIndex(), 2) << "the live workspace at start";

    EXPECT_EQ(window->dockWidgetArea(find<QDockWidget>("devicesDock")), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(find<QDockWidget>("propertiesDock")), Qt::RightDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(find<QDockWidget>("channelStatusDock")), Qt::BottomDockWidgetArea);
    EXPECT_TRUE(find("channelStatusDock")->isAncestorOf(find("exportCsv")));
}

// The settings menu in the menu bar and the popup of the settings button must hold the same
// QAction objects. Check marks and enabled states then agree in both places without extra code.
TEST_F(MainWindowTest, MenusShareOneActionPerItem)
{
    QStringList titles;
    for (QAction* action : window->menuBar()->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"文件", "工作区", "视图", "设置", "关于"}));

    // Turns a menu into a list that can be compared: "|" for a separator, the submenu's object
    // name for an entry that opens one, and the action's own object name otherwise.
    auto names = [](QMenu* menu) {
        QStringList list;
        for (QAction* action : menu->actions())
            list << (action->isSeparator() ? QStringLiteral("|")
                     : action->menu()      ? action->menu()->objectName()
                                           : action->objectName());
        return list;
    };
    const QStringList settings{"devicesDockToggle", "propertiesDockToggle", "channelStatusDockToggle", "|",
                               "panelLayoutMenu", "restoreDefaultLayout", "|", "themeMenu",
                               "languageSettingsAction", "|", "aboutSoftwareAction"};
    auto* settingsMenu = find<QMenu>("settingsMenu");
    auto* popup = find<QMenu>("settingsPopup");
    ASSERT_NE(settingsMenu, nullptr);
    EXPECT_EQ(names(settingsMenu), settings);
    EXPECT_EQ(names(popup), settings);
    // Separators are left out of the identity check, since each menu may have its own; their
    // positions are already covered by the name lists.
    for (int i = 0; i < settingsMenu->actions().size(); ++i) {
        if (!settingsMenu->actions()[i]->isSeparator()) {
            EXPECT_EQ(settingsMenu->actions()[i], popup->actions()[i]) << i;
        }
    }
    EXPECT_EQ(find<QPushButton>("settingsButton")->menu(), popup);
    EXPECT_EQ(names(find<QMenu>("panelLayoutMenu")),
              (QStringList{"panelLayout_0", "panelLayout_1", "panelLayout_2", "|", "statusPanelFullWidth",
                           "statusPanelMiddleOnly"}));
    // The number in an action's name is its page, while the menu follows the order of the tabs.
    // That is why 2 comes before 1.
    EXPECT_EQ(names(window->menuBar()->actions()[1]->menu()),
              (QStringList{"workspaceAction_0", "workspaceAction_2", "workspaceAction_1", "workspaceAction_3"}));
}

TEST_F(MainWindowTest, WorkspaceActionsAndCodesSelectTheirTabs)
{
    const std::pair<const char*, int> actions[] = {
        {"workspaceAction_0", 0}, {"workspaceAction_2", 1}, {"workspaceAction_1", 2}, {"workspaceAction_3", 3}};
    for (const auto& [name, tab] : actions) {
        find<QAction>(name)->trigger();
        EXPECT_EQ(tabs()->currentIndex(), tab) << name;
        EXPECT_EQ(pages()->currentIndex(), MainWindow::workspacePages[static_cast<std::size_t>(tab)]) << name;
    }
    // These codes are a third numbering, neither tab nor page: code 2 opens tab 3 and code 3 opens
    // tab 2. The codes 4 and -1 lie outside the range and must end on tab 2 as well, where code 3
    // has just put the window.
    const std::pair<int, int> codes[] = {{0, 0}, {1, 1}, {2, 3}, {3, 2}, {4, 2}, {-1, 2}};
    for (const auto& [code, tab] : codes) {
        window->setWorkspace(code);
        EXPECT_EQ(tabs()->currentIndex(), tab) << code;
    }
}

TEST_F(MainWindowTest, ReplayPageSwapsTareForExport)
{
    window->show();
    tabs()->setCurrentIndex(3);
    EXPECT_TRUE(find("tareReading")->isHidden());
    EXPECT_TRUE(find("grossReading")->isHidden());
    EXPECT_FALSE(find("exportCsv")->isHidden());
    EXPECT_TRUE(find("measurementDisplayActions")->isHidden());
    // isHidden looks at a widget's own flag only. isVisibleTo also counts hidden parents up to the
    // window, so this check holds whether the button itself or the page around it is hidden.
    EXPECT_TRUE(find("openRecording")->isVisibleTo(window.get()));
    tabs()->setCurrentIndex(0);
    EXPECT_FALSE(find("tareReading")->isHidden());
    EXPECT_TRUE(find("exportCsv")->isHidden());
    EXPECT_FALSE(find("openRecording")->isVisibleTo(window.get()));
    // The buttons for editing the display were hidden on the replay page; they must come back on
    // the live one.
    tabs()->setCurrentIndex(1);
    EXPECT_FALSE(find("measurementDisplayActions")->isHidden());
}

TEST_F(MainWindowTest, PrimaryActionStartsAndStopsThePreview)
{
    auto* primary = find<QPushButton>("primaryAction");
    auto* record = find<QPushButton>("recordAction");
    // Leaves the live tab, which is selected at start, so that the later check for tab 1 proves a
    // switch.
    tabs()->setCurrentIndex(0);
    EXPECT_EQ(primary->text(), QStringLiteral("开始预览"));
    EXPECT_FALSE(record->isEnabled());
    primary->click();
    EXPECT_TRUE(window->controller().snapshot().running);
    EXPECT_EQ(primary->text(), QStringLiteral("停止采集"));
    EXPECT_TRUE(record->isEnabled());
    EXPECT_EQ(tabs()->currentIndex(), 1) << "a started preview shows the live workspace";
    EXPECT_EQ(find<QLabel>("acquisitionBadge")->text(), QStringLiteral("● 模拟采集中"));
    // The same button stops the preview. Its text and the badge must both return, so neither may
    // be set on starting alone.
    primary->click();
    EXPECT_FALSE(window->controller().snapshot().running);
    EXPECT_EQ(primary->text(), QStringLiteral("开始预览"));
    EXPECT_EQ(find<QLabel>("acquisitionBadge")->text(), QStringLiteral("● 采集停止"));
}

TEST_F(MainWindowTest, TareButtonsFollowTheControllerAndZeroTheReading)
{
    auto* tare = find<QPushButton>("tareReading");
    auto* gross = find<QPushButton>("grossReading");
    EXPECT_FALSE(tare->isEnabled()) << "nothing to zero before the preview runs";
    find<QPushButton>("primaryAction")->click();
    ASSERT_TRUE(window->controller().snapshot().running);
    EXPECT_TRUE(tare->isEnabled());
    EXPECT_TRUE(gross->isEnabled());
    const ChannelDescriptor* before = window->controller().selectedChannel();
    ASSERT_NE(before, nullptr);
    // Copied as a number, because tare changes the channel's scale and the old zero is needed for
    // both comparisons below.
    const double offset = before->scale.offset;
    // True once the selected channel has at least one sample. Tare takes its zero from a reading,
    // so a click straight after the start could come too early.
    const auto sampled = [&] {
        for (const ChannelSnapshot& reading : window->controller().snapshot().channels)
            if (reading.id == before->id && reading.sampleCount > 0)
                return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(sampled, 5000));
    tare->click();
    EXPECT_NE(window->controller().selectedChannel()->scale.offset, offset) << "tare moves the zero";
    gross->click();
    // An exact comparison of doubles: gross has to put the stored offset back, not calculate one
    // that is nearly equal.
    EXPECT_EQ(window->controller().selectedChannel()->scale.offset, offset) << "gross brings the zero back";
}

TEST_F(MainWindowTest, BuiltViewsTakeTheirPlacesUnderTheirNames)
{
    auto* live = find<PlotDeck>("plotDeck");
    ASSERT_NE(live, nullptr);
    EXPECT_FALSE(live->replayDeck());
    // The name liveWaveform must belong to the waveform of the deck's first view, since other
    // tests find the plot by that name alone.
    EXPECT_EQ(live->views().front().waveform, find<Waveform>("liveWaveform"));
    auto* replay = find<PlotDeck>("replayPlotDeck");
    ASSERT_NE(replay, nullptr);
    EXPECT_TRUE(replay->replayDeck());
    EXPECT_NE(find<MathPanel>("mathPanel"), nullptr);
    EXPECT_NE(find<SpectrumPanel>("liveSpectrumPanel"), nullptr);
    EXPECT_NE(find<SpectrumPanel>("replaySpectrumPanel"), nullptr);
    // This local variable hides the fixture's tabs(): it is the tab widget within the
    // configuration page, not the workspace bar.
    auto* tabs = find<QTabWidget>("configurationTabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("数字运算"));
    EXPECT_EQ(tabs->widget(1), find<MathPanel>("mathPanel"));
    EXPECT_EQ(window->controller().visiblePlotChannels(), live->visibleChannels())
        << "the controller thins exactly what the deck shows";
}

// One button controls two things that must stay in step: whether the panel is shown and whether
// the controller's spectrum is enabled. Both are checked in both directions.
TEST_F(MainWindowTest, SpectrumToggleShowsThePanelAndEnablesTheSpectrum)
{
    window->show();
    auto* toggle = find<QPushButton>("toggleLiveSpectrum");
    auto* panel = find<SpectrumPanel>("liveSpectrumPanel");
    tabs()->setCurrentIndex(1);
    EXPECT_TRUE(panel->isHidden());
    toggle->click();
    EXPECT_FALSE(panel->isHidden());
    EXPECT_TRUE(window->controller().spectrumEnabled());
    toggle->click();
    EXPECT_TRUE(panel->isHidden());
    EXPECT_FALSE(window->controller().spectrumEnabled());
}

// After a preview the last picture stays: picking a channel shows the
// spectrum of what it measured, also on coming back to the first one.
TEST_F(MainWindowTest, AfterThePreviewEveryPickedChannelShowsItsSpectrum)
{
    window->show();
    tabs()->setCurrentIndex(1);
    find<QPushButton>("toggleLiveSpectrum")->click();
    Controller& controller = window->controller();
    // The scenario is set before the ids are read, so both ids come from the channel list the
    // preview will run with.
    ASSERT_TRUE(controller.setScenario(true));
    const std::string first = controller.selectedChannelId();
    std::string other;
    // Takes the first channel that is neither the selected one nor calculated. The test on
    // other.empty() keeps later matches from replacing it.
    for (const ChannelDescriptor& channel : controller.channels())
        if (channel.id != first && !channel.calculated && other.empty()) other = channel.id;
    ASSERT_FALSE(other.empty());
    // Selects the channel and runs the event loop until the snapshot holds a spectrum. It gives
    // false after ten seconds without one.
    const auto spectrumOf = [&](const std::string& id) {
        controller.selectChannel(id);
        return QTest::qWaitFor([&] { return controller.snapshot().spectrum != nullptr; }, 10000);
    };
    find<QPushButton>("primaryAction")->click();
    // Both channels have measured a whole window before the preview stops.
    ASSERT_TRUE(spectrumOf(other));
    // Measuring the first channel last leaves it selected when the preview stops. The loop at the
    // end therefore moves away to the other channel and then back again.
    ASSERT_TRUE(spectrumOf(first));
    controller.stopPreview();
    ASSERT_FALSE(controller.snapshot().running);
    for (const std::string& id : {other, first})
        EXPECT_TRUE(spectrumOf(id)) << id;
}

TEST_F(MainWindowTest, SpectrumSpansExactlyThePlotCanvasOfTheDeck)
{
    window->resize(1400, 900);
    window->show();
    tabs()->setCurrentIndex(1);
    find<QPushButton>("toggleLiveSpectrum")->click();
    auto* panel = find<SpectrumPanel>("liveSpectrumPanel");
    const QWidget* viewport =
        find<PlotDeck>("plotDeck")->findChild<QScrollArea*>(QStringLiteral("plotScrollArea"))->viewport();
    // The panel and the viewport have different parents, so their left edges are compared in
    // global coordinates. Equal left edge and equal width together mean the same span.
    const auto aligned = [&] {
        return panel->mapToGlobal(QPoint(0, 0)).x() == viewport->mapToGlobal(QPoint(0, 0)).x() &&
               panel->width() == viewport->width();
    };
    (void)QTest::qWaitFor(aligned, 2000);
    // The result of the wait is ignored on purpose: repeating the two comparisons makes a failure
    // print the actual positions and widths.
    EXPECT_EQ(panel->mapToGlobal(QPoint(0, 0)).x(), viewport->mapToGlobal(QPoint(0, 0)).x());
    EXPECT_EQ(panel->width(), viewport->width());
}

TEST_F(MainWindowTest, FreezeKeepsThePlotsUntilThePreviewStops)
{
    auto* freeze = find<QPushButton>("freezeDisplay");
    auto* deck = find<PlotDeck>("plotDeck");
    find<QPushButton>("primaryAction")->click();
    // Clicking a disabled button does nothing, so the checks after the click would fail without
    // showing the cause.
    ASSERT_TRUE(freeze->isEnabled());
    EXPECT_EQ(freeze->text(), uiText("冻结显示"));
    // Taken while the live text is shown. The button has to reserve this width from the start for
    // its other text to fit without a change of size.
    const int liveWidth = freeze->minimumWidth();
    freeze->click();
    EXPECT_TRUE(deck->frozen());
    EXPECT_TRUE(freeze->isChecked());
    EXPECT_EQ(freeze->text(), uiText("恢复显示"));
    EXPECT_EQ(freeze->toolTip(), uiText("当前画面已冻结（后台采集与记录仍在继续），点击恢复实时刷新"));
    EXPECT_EQ(freeze->minimumWidth(), liveWidth) << "the text change must not resize the button";
    // Here the click stops the preview while the display is still frozen. Deck, check mark and
    // text must all be reset without a click on the freeze button.
    find<QPushButton>("primaryAction")->click();
    EXPECT_FALSE(deck->frozen()) << "a stopped acquisition never leaves a frozen display behind";
    EXPECT_FALSE(freeze->isChecked());
    EXPECT_EQ(freeze->text(), uiText("冻结显示"));
}

// The status table is frozen with the rest of the display; a page change
// hands it the values the configuration table shows, not the newest ones.
TEST_F(MainWindowTest, PageChangesKeepTheFrozenValuesInTheStatusTable)
{
    auto* values = find<QTableView>("valuesTable");
    auto* config = find<QTableView>("configTable");
    ASSERT_NE(values, nullptr);
    ASSERT_NE(config, nullptr);
    // Reads the value column of all rows as displayed, so two tables, or one table at two moments,
    // can be compared as lists of texts.
    const auto valueTexts = [](QTableView* table) {
        QStringList texts;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            texts << table->model()->index(row, ChannelModel::valueColumn).data().toString();
        return texts;
    };
    find<QPushButton>("primaryAction")->click();
    // Waits for half a second of measured time, so the display has had readings to show before it
    // is frozen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->controller().snapshot().elapsed > 0.5; }, 10000));
    find<QPushButton>("freezeDisplay")->click();
    const QStringList frozen = valueTexts(values);
    ASSERT_EQ(valueTexts(config), frozen);
    const double frozenAt = window->controller().snapshot().elapsed;
    // Measuring goes on behind the frozen display. Frozen at 0.6 s, this waits until after 1.6 s,
    // so the newest readings have had time to move away from the frozen ones.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->controller().snapshot().elapsed > frozenAt + 1.0; }, 10000));

    // Tab 3 is visited but not compared, since the replay page uses the same status table. Going
    // on to tabs 2 and 1 proves that the frozen values return after it.
    for (int tab : {0, 3, 2, 1}) {
        tabs()->setCurrentIndex(tab);
        if (tab != 3) {
            EXPECT_EQ(valueTexts(values), frozen) << "tab " << tab;
        }
    }
    find<QPushButton>("freezeDisplay")->click();
    EXPECT_NE(valueTexts(values), frozen) << "unfreezing shows the newest values again";
}

TEST_F(MainWindowTest, StartingATaskLeavesTheFrozenDisplayForTheLiveTab)
{
    find<QPushButton>("primaryAction")->click();
    find<QPushButton>("freezeDisplay")->click();
    auto* deck = find<PlotDeck>("plotDeck");
    ASSERT_TRUE(deck->frozen());
    tabs()->setCurrentIndex(0);
    // Emits the panel's signal directly. No task runs, so what is tested is the window's reaction
    // alone: it must unfreeze the deck and select the live tab.
    emit window->findChild<AcquisitionTaskPanel*>()->taskStarted();
    EXPECT_FALSE(deck->frozen());
    EXPECT_EQ(tabs()->currentIndex(), 1);
}

// Rejects every modal dialog that opens while it lives and notes what it saw.
class DialogRecorder {
public:
    explicit DialogRecorder(std::function<QString(QDialog&)> describe) : describe_(std::move(describe))
    {
        timer_.setInterval(5);
        // A modal dialog runs its own event loop inside the click that opened it. The timer keeps
        // firing there, which is how the dialog is found and closed while the test itself is
        // blocked.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                // The description is taken before reject(), while the dialog still shows its
                // contents. Once rejected it is no longer the active modal widget, so the next
                // tick does not note it again.
                seen << describe_(*dialog);
                dialog->reject();
            }
        });
        timer_.start();
    }
    QStringList seen;

private:
    std::function<QString(QDialog&)> describe_;
    // Declared last and so destroyed first: no tick can reach the callback or the list after they
    // are gone.
    QTimer timer_;
};

TEST_F(MainWindowTest, DisplayButtonsOpenTheLiveEditors)
{
    // Appends the clock text only if the dialog has such a label. The plot editor gives its name,
    // a colon and the text; the numeric editor gives its name alone.
    DialogRecorder recorder([](QDialog& dialog) {
        auto* clock = dialog.findChild<QLabel*>(QStringLiteral("acquisitionClockStatus"));
        return dialog.objectName() + (clock ? QStringLiteral(": ") + clock->text() : QString());
    });
    // The click returns only after the recorder has rejected the dialog, so the second editor
    // opens after the first has closed.
    find<QPushButton>("editMeasurementDisplay")->click();
    find<QPushButton>("editNumericDisplays")->click();
    EXPECT_EQ(recorder.seen, (QStringList{QStringLiteral("plotEditor: 开始采集后显示计时"), QStringLiteral("numericEditor")}));
}

TEST_F(MainWindowTest, LeavingAStatisticsDisplayBringsTheBufferedPlotBackToTheClock)
{
    auto* waveform = find<Waveform>("liveWaveform");
    ASSERT_TRUE(waveform->bufferedScrolling());
    find<QPushButton>("primaryAction")->click();
    window->controller().setPlotStatisticsSeconds(60);
    window->controller().setPlotDisplayType(1);
    // The delay has to pass 60, the statistics length set above, before the editor is opened.
    // Without this wait the small delay checked at the end could be one that had never grown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return waveform->bufferedDelay() > 60; }, 5000));

    // Back to raw data through the editor, buffered scrolling left on.
    QTimer accept;
    // Plays the user in the editor: it selects the first display type and accepts. The buffered
    // scrolling setting is not touched, so it must still be on afterwards.
    QObject::connect(&accept, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->findChild<QComboBox*>(QStringLiteral("waveformDisplayType"))->setCurrentIndex(0);
            dialog->accept();
        }
    });
    // Must be running before the click, which does not return until the dialog has been accepted.
    accept.start(5);
    find<QPushButton>("editMeasurementDisplay")->click();
    accept.stop();

    EXPECT_EQ(window->controller().plotDisplayType(), 0);
    EXPECT_TRUE(waveform->bufferedScrolling());
    // Below 1 means that the long statistics delay is gone; above 0 means that the plot is still
    // buffered and does not run right at the newest sample.
    EXPECT_TRUE(QTest::qWaitFor([&] { return waveform->bufferedDelay() > 0 && waveform->bufferedDelay() < 1; }, 5000))
        << waveform->bufferedDelay();
}

TEST_F(MainWindowTest, CancelledSaveDialogStartsNoRecordingAndEveryDialogOffersANewName)
{
    DialogRecorder recorder([](QDialog& dialog) {
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        // Reduces the proposed path to its file name. value(0) gives an empty string for an empty
        // selection, which then fails the pattern below instead of reading past the list.
        return files ? QFileInfo(files->selectedFiles().value(0)).fileName() : dialog.objectName();
    });
    auto* record = find<QPushButton>("recordAction");
    find<QPushButton>("primaryAction")->click();
    ASSERT_TRUE(record->isEnabled());
    record->click();
    // Both clicks open a dialog that is rejected, so the second one has to propose a name of its
    // own although nothing was saved under the first.
    record->click();
    EXPECT_EQ(window->controller().snapshot().recording.state, 0);
    EXPECT_EQ(record->text(), QStringLiteral("● 开始记录"));
    // Fatal on failure, because the comparison at the end indexes both entries.
    ASSERT_EQ(recorder.seen.size(), 2);
    // Eight digits, six digits and six lower-case hexadecimal digits, as in
    // MIRAST_12345678_123456_0a1b2c.mra. The anchors reject anything before or after.
    const QRegularExpression name(QStringLiteral("^MIRAST_\\d{8}_\\d{6}_[0-9a-f]{6}\\.mra$"));
    for (const QString& seen : recorder.seen)
        EXPECT_TRUE(name.match(seen).hasMatch()) << seen.toStdString();
    EXPECT_NE(recorder.seen[0], recorder.seen[1]) << "names within one second differ by their random part";
}

TEST(FreezeIndicatorIcon, PaintsTheSnowflakeInTheStateAndThemeColour)
{
    struct Case {
        bool frozen;
        bool dark;
        QIcon::Mode mode;
        QRgb colour;
    };
    // The normal colour depends on both state and theme. In disabled mode the state's colour gives
    // way to one for the theme: frozen on dark is 38bdf8 when enabled but 5c6473 when disabled.
    for (const Case& c : {Case{true, true, QIcon::Normal, qRgb(0x38, 0xbd, 0xf8)},
                          Case{false, true, QIcon::Normal, qRgb(0xa1, 0xa9, 0xb8)},
                          Case{true, false, QIcon::Normal, qRgb(0x02, 0x84, 0xc7)},
                          Case{false, false, QIcon::Normal, qRgb(0x52, 0x67, 0x83)},
                          Case{true, true, QIcon::Disabled, qRgb(0x5c, 0x64, 0x73)},
                          Case{false, false, QIcon::Disabled, qRgb(0x9d, 0xa5, 0xaf)}}) {
        SCOPED_TRACE(::testing::Message() << c.frozen << c.dark << c.mode);
        // A 14 by 14 icon at pixel ratio 2 becomes an image of 28 by 28, so x = 14 in the pixel
        // checks is the centre column.
        const QImage image = freezeIndicatorIcon(c.frozen, c.dark).pixmap(QSize(14, 14), 2.0, c.mode).toImage();
        ASSERT_EQ(image.size(), QSize(28, 28));
        // The vertical arm runs through the centre; the corners stay empty.
        EXPECT_EQ(image.pixelColor(14, 4).rgb(), c.colour);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
}

TEST_F(MainWindowTest, MetadataCarriesTheLivePlotLayout)
{
    const QJsonObject layout = window->controller().displayLayoutProvider();
    const QJsonObject deck = find<PlotDeck>("plotDeck")->configuration(true);
    // Each key of the deck's configuration must appear unchanged in the layout. Further keys are
    // allowed, and the numeric displays are one of them.
    for (auto it = deck.begin(); it != deck.end(); ++it)
        EXPECT_EQ(layout.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_TRUE(layout.value(QStringLiteral("numericDisplays")).isObject());
}

// The whole road of a reading: simulator, engine, controller poll, window
// refresh, plot deck and status table, on the offscreen platform.
TEST_F(MainWindowTest, PreviewOnTheSimulatorReachesThePlotsAndTheStatusNumbers)
{
    window->show();
    auto* deck = find<PlotDeck>("plotDeck");
    auto* values = find<QTableView>("valuesTable");
    ASSERT_NE(values, nullptr);
    // Collects the text of all cells, so a change in any column makes two readings of the table
    // differ.
    const auto statusTexts = [values] {
        QStringList texts;
        for (int row = 0; row < values->model()->rowCount(); ++row)
            for (int column = 0; column < values->model()->columnCount(); ++column)
                texts << values->model()->index(row, column).data().toString();
        return texts;
    };
    const QStringList before = statusTexts();
    find<QPushButton>("primaryAction")->click();
    ASSERT_TRUE(window->controller().snapshot().running);
    // qWait keeps the event loop running, so polls and repaints go on during the pause. The two
    // pauses make about 3 s, which leaves a margin for the check below that more than 2 s were
    // measured.
    QTest::qWait(1500);
    const QStringList early = statusTexts();
    QTest::qWait(1500);
    const QStringList late = statusTexts();
    EXPECT_NE(before, late);
    EXPECT_NE(early, late) << "the status numbers keep moving while the preview runs";
    // Added up over all traces of all views, so the check passes as soon as one trace has points.
    std::size_t points = 0;
    for (const PlotDeck::View& view : deck->views())
        for (const Waveform::Trace& trace : view.waveform->traces())
            points += trace.points.size();
    EXPECT_GT(points, 0u) << "the live plots received data";
    EXPECT_GT(window->controller().snapshot().elapsed, 2.0);
    auto* numbers = find<NumericDeck>("numericDeck");
    ASSERT_NE(numbers, nullptr);
    ASSERT_FALSE(numbers->cards().empty());
    const QString reading = numbers->cards().front().valueLabel->text();
    EXPECT_FALSE(reading.isEmpty());
    // A bare dash is text too, so the check for an empty label alone would not prove that a
    // reading arrived.
    EXPECT_NE(reading, QStringLiteral("—")) << "the numeric cards show the live reading";
}

// Counts what a live tick asks of a table: the paints of its header and the
// size hints that sizing a column to its contents takes from every row.
class TableCostCounter : public QStyledItemDelegate {
public:
    // The table is the parent and so deletes the counter, because setItemDelegate does not take
    // ownership. Paint events of a header arrive at its viewport, so the filter is installed there
    // and not on the header itself.
    explicit TableCostCounter(QTableView* table) : QStyledItemDelegate(table)
    {
        table->setItemDelegate(this);
        table->horizontalHeader()->viewport()->installEventFilter(this);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++sizeHints;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    // Counts only and passes the event on to the base class, so the header is still painted.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++headerPaints;
        return QStyledItemDelegate::eventFilter(watched, event);
    }
    // Mutable because sizeHint is const in Qt's interface but has to count its calls.
    mutable int sizeHints = 0;
    int headerPaints = 0;
};

// A live value changes its own cell only: neither the status table nor the
// configuration table behind its page measures all rows or repaints its
// header on each tick.
TEST_F(MainWindowTest, LiveValuesLeaveTheTableHeadersAlone)
{
    window->show();
    find<QPushButton>("primaryAction")->click();
    ASSERT_TRUE(window->controller().snapshot().running);
    // Lets the first readings arrive before the counters are attached, so that work done once at
    // the start of a preview is not counted.
    QTest::qWait(300);
    auto* values = find<QTableView>("valuesTable");
    auto* config = find<QTableView>("configTable");
    ASSERT_TRUE(values && config);
    auto* status = new TableCostCounter(values);
    auto* configuration = new TableCostCounter(config);
    QTest::qWait(100);
    // Attaching a delegate itself causes layout and painting. The pause above lets that pass, and
    // the counts start from zero here.
    status->sizeHints = status->headerPaints = configuration->sizeHints = configuration->headerPaints = 0;
    const QModelIndex reading = values->model()->index(0, ChannelModel::valueColumn);
    const QString before = reading.data().toString();
    // Each of the ten rounds waits 40 ms for new samples and then polls by hand, so at least ten
    // polls happen however the controller's own timing falls.
    for (int tick = 0; tick < 10; ++tick) {
        QTest::qWait(40);
        window->controller().poll();
    }
    // Repaints are queued, so those asked for by the last poll are given time to arrive before the
    // counts are read.
    QTest::qWait(100);
    // Guards the zeros below: they would mean nothing if no value had changed during the ticks.
    EXPECT_NE(reading.data().toString(), before) << "the values moved";
    EXPECT_EQ(status->headerPaints, 0);
    EXPECT_EQ(status->sizeHints, 0);
    EXPECT_EQ(configuration->sizeHints, 0);
}

// A curve colour chosen for the live plots is the colour of the channel's
// swatch in the status table and of its numeric card, on every page but
// replay, which colours the shared table from the recording's plots.
TEST_F(MainWindowTest, LiveCurveColoursReachTheStatusTableAndTheNumericCards)
{
    window->show();
    auto* deck = find<PlotDeck>("plotDeck");
    auto* values = find<QTableView>("valuesTable");
    ASSERT_NE(deck, nullptr);
    ASSERT_NE(values, nullptr);
    const std::string id = window->controller().selectedChannelId();
    ASSERT_FALSE(id.empty());
    // The colour is set in capitals further down but expected in lower case, the form in which
    // QColor::name() writes it.
    const QVariantMap expected{{QString::fromStdString(id), QStringLiteral("#abcdef")}};

    PlotAppearance appearance = deck->appearance();
    appearance.curves[id] = QColor(QStringLiteral("#ABCDEF"));
    // The deck's own frames and arrangement are handed back unchanged, so the curve colour is the
    // only difference.
    deck->setConfiguration(deck->frames(), deck->arrangement(), appearance);
    EXPECT_EQ(values->property("curveColors").toMap(), expected);
    auto* numbers = find<NumericDeck>("numericDeck");
    ASSERT_NE(numbers, nullptr);
    ASSERT_FALSE(numbers->cards().empty());
    EXPECT_EQ(numbers->cards().front().valueLabel->styleSheet(), QStringLiteral("color:#abcdef;"));

    tabs()->setCurrentIndex(3);
    appearance.curves[id] = QColor(QStringLiteral("#123456"));
    deck->setConfiguration(deck->frames(), deck->arrangement(), appearance);
    // Forces a window refresh while the replay page is open. A refresh that did not look at the
    // page would put #123456 into the shared table here.
    emit window->controller().updated();
    EXPECT_EQ(values->property("curveColors").toMap(), expected) << "the replay page keeps the table's colours";
    // The colour changed while the page was away, so returning has to bring the table up to date
    // instead of keeping what it showed before.
    tabs()->setCurrentIndex(1);
    EXPECT_EQ(values->property("curveColors").toMap(),
              (QVariantMap{{QString::fromStdString(id), QStringLiteral("#123456")}}))
        << "back on the live page";
}

TEST_F(MainWindowTest, ControllerMessagesGoToTheStatusBar)
{
    emit window->controller().message(QStringLiteral("  已打开  "));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("  已打开  "));
    // Text made only of blanks clears the status bar, while blanks around real text, as in the
    // first message, are kept.
    emit window->controller().message(QStringLiteral("   "));
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());
}

TEST_F(MainWindowTest, DockActionsShowAndHideTheThreeDocks)
{
    window->show();
    // Finds the entries of the view menu by their visible text, so it works only in the language
    // the window was built in. If nothing matches, nothing is triggered and the dock checks fail.
    auto trigger = [this](const char* text) {
        for (QAction* action : window->menuBar()->actions()[2]->menu()->actions())
            if (action->text() == QString::fromUtf8(text))
                action->trigger();
    };
    trigger("专注测量");
    for (const char* dock : {"devicesDock", "propertiesDock", "channelStatusDock"})
        EXPECT_TRUE(find(dock)->isHidden()) << dock;
    // The toggle actions must follow when a layout command hides the docks, not only when they are
    // used themselves.
    EXPECT_FALSE(find<QAction>("devicesDockToggle")->isChecked());
    trigger("停靠工作台");
    for (const char* dock : {"devicesDock", "propertiesDock", "channelStatusDock"})
        EXPECT_FALSE(find(dock)->isHidden()) << dock;
    find<QAction>("propertiesDockToggle")->trigger();
    EXPECT_TRUE(find("propertiesDock")->isHidden());
}

TEST_F(MainWindowTest, ThemeControlsSwitchAndStoreTheTheme)
{
    find<QAction>("themeActionDark")->trigger();
    EXPECT_TRUE(isDarkTheme());
    EXPECT_TRUE(find<ThemeSwitchButton>("themeToggleButton")->isDark());
    EXPECT_TRUE(find<QAction>("themeActionDark")->isChecked());
    EXPECT_EQ(QSettings().value(QStringLiteral("ui/theme")).toString(), QStringLiteral("dark"));
    EXPECT_EQ(window->styleSheet(), mainWindowStyleSheet(UiTheme::Dark));
    // The button flips the theme set by the menu action, which shows that both work on the same
    // state. It also leaves the application on the light theme for the tests that follow.
    find<QPushButton>("themeToggleButton")->click();
    EXPECT_FALSE(isDarkTheme());
    EXPECT_TRUE(find<QAction>("themeActionLight")->isChecked());
    EXPECT_EQ(QSettings().value(QStringLiteral("ui/theme")).toString(), QStringLiteral("light"));
}

TEST_F(MainWindowTest, ChannelNamesAreShownAsPlainText)
{
    const std::string id = window->controller().selectedChannelId();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(window->controller().renameChannel(id, QStringLiteral("<b>x</b>")));
    // The search starts from the live page, so a label with the same name on another page is not
    // picked up.
    auto* caption = pages()->widget(2)->findChild<QLabel*>(QStringLiteral("muted"));
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->text().startsWith(QStringLiteral("<b>x</b> / "))) << caption->text().toStdString();
    // With Qt's default format a label could take the name for markup and show a bold x. Plain
    // text keeps the tags visible as typed.
    EXPECT_EQ(caption->textFormat(), Qt::PlainText);
}

// Two failures that go different distances: the .txt path is turned away by its suffix without a
// message, while the .MRA path reaches the controller, which reports it. Neither may move the
// window off the live tab.
TEST_F(MainWindowTest, FileOpenRequestsReadOnlyRecordings)
{
    QSignalSpy messages(&window->controller(), &Controller::message);
    EXPECT_FALSE(openRequestedRecording(*window, QStringLiteral("/no/such/notes.txt"), true));
    EXPECT_EQ(messages.count(), 0) << "another suffix is refused without reading";
    EXPECT_FALSE(openRequestedRecording(*window, QStringLiteral("/no/such/run.MRA"), true));
    EXPECT_GE(messages.count(), 1) << "the suffix test ignores case, so the controller tried";
    EXPECT_EQ(tabs()->currentIndex(), 1);
}

TEST_F(MainWindowTest, AFailedFileOpenShowsThePathAsPlainText)
{
    const QString path = QStringLiteral("<i>run</i>.txt");
    QString shownText;
    // Starts with a value other than the expected one, so the check also fails if no message box
    // was ever found.
    Qt::TextFormat format = Qt::AutoText;
    // Queued before the call, because openRequestedRecording does not return while its message box
    // is open. The callback runs in the box's event loop, notes text and format, and accepts the
    // box so that the call can finish.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                shownText = box->text();
                format = box->textFormat();
                EXPECT_EQ(box->windowTitle(), QStringLiteral("无法打开记录"));
                box->accept();
            }
        }
    });
    // With false as the last argument the failure is shown in a message box. The path follows the
    // fixed sentence on a line of its own, and its tags must not be taken for markup.
    EXPECT_FALSE(openRequestedRecording(*window, path, false));
    EXPECT_EQ(shownText, QStringLiteral("无法读取此 .mra 记录，请检查文件路径及文件内容。\n") + path);
    EXPECT_EQ(format, Qt::PlainText);
}

// Expected texts for one language, with the tab titles in tab order. The C strings hold UTF-8 and
// are converted with fromUtf8 before they are compared.
struct LanguageCase {
    const char* code;
    QStringList tabs;
    const char* title;
    const char* primary;
};

TEST(MainWindowLanguage, TextsFollowTheLanguageOfTheRun)
{
    const LanguageCase cases[] = {
        {"zh_CN", {"通道配置", "实时测量", "标定换算", "回放分析"}, "MIRAST 测量软件 1.6.2", "开始预览"},
        {"en", {"Channel configuration", "Live measurement", "Calibration", "Replay analysis"},
         "MIRAST Measurement 1.6.2", "Start preview"},
        {"zh_TW", {"通道配置", "即時測量", "標定換算", "回放分析"}, "MIRAST 測量軟體 1.6.2", "開始預覽"},
    };
    for (const LanguageCase& c : cases) {
        // Installed before the window is built, and each language gets a new window, so the texts
        // checked are those chosen during construction.
        installLanguage(*qApp, QString::fromLatin1(c.code));
        auto window = testing::makeSimulatorWindow();
        auto* tabs = window->findChild<QTabBar*>(QStringLiteral("workspaceTabs"));
        QStringList texts;
        for (int i = 0; i < tabs->count(); ++i) {
            texts << tabs->tabText(i);
            EXPECT_EQ(tabs->tabToolTip(i), tabs->tabText(i));
        }
        EXPECT_EQ(texts, c.tabs) << c.code;
        EXPECT_EQ(window->windowTitle(), QString::fromUtf8(c.title)) << c.code;
        EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("primaryAction"))->text(),
                  QString::fromUtf8(c.primary));
        // Action 2 belongs to the live workspace, which is tab 1, so it is compared with the
        // second title.
        EXPECT_EQ(window->findChild<QAction*>(QStringLiteral("workspaceAction_2"))->text(), c.tabs[1]);
        // uiText takes the Chinese text as its key and returns the entry for the installed
        // language, so the same line serves all three cases.
        EXPECT_EQ(window->menuBar()->actions()[0]->text(), uiText("文件"));
    }
    // The language is shared by the whole application, and other tests compare Chinese texts, so
    // it is put back.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
}


TEST_F(MainWindowTest, CalibrationWorkspaceHostsTheCalibrationPanel)
{
    auto* area = find<QScrollArea>("calibrationScrollArea");
    ASSERT_NE(area, nullptr);
    auto* panel = qobject_cast<CalibrationPanel*>(area->widget());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->objectName(), QStringLiteral("calibrationPage"));
    auto* modes = panel->findChild<QTabWidget*>(QStringLiteral("calibrationModes"));
    // Marks a calibration as in progress. The inner tab is then moved to 0, so finding it on 1
    // after the page opens shows that the panel switched it.
    panel->calibrationDirty = true;
    modes->setCurrentIndex(0);
    // Changes the page of the stack directly, without the tab bar, so the panel has to react to
    // the page being opened and not to a click on a tab.
    pages()->setCurrentIndex(1);
    EXPECT_EQ(modes->currentIndex(), 1) << "opening the workspace shows the method in progress";
    window->applyTheme(UiTheme::Dark, false);
    auto* card = panel->findChild<QWidget*>(QStringLiteral("loadingFields"));
    // Compares with the style sheet generated for the dark theme, which proves that a theme change
    // on the window reaches the cards inside the panel.
    EXPECT_EQ(card->styleSheet(), calibrationCardStyleSheet(QStringLiteral("loadingFields"), UiTheme::Dark));
    // Returns to the light theme, since the theme applies beyond this one window.
    window->applyTheme(UiTheme::Light, false);
}

} // namespace
} // namespace mirast::desktop
