/*
 * Turns style-sheet templates into finished Qt style sheets for the dark and light themes.
 * Templates name colours and arrow images as "@name", and fill swaps these for the values in the
 * table of the requested theme. Where a text depends on the theme alone and uses such names, a
 * function-local ThemedText holds both results from the first call on, and later calls only pick
 * one. Object names and card numbers vary per call, so they replace "%1" in a fresh string each
 * time. A few short texts carry literal colours and bypass the tables, so a palette change has to
 * be repeated in them by hand.
 */
#include "desktop/foundation/theme.h"


#include <utility>
#include <vector>

namespace mirast::desktop {

namespace {

using Tokens = std::vector<std::pair<const char*, const char*>>;

// Longer names first, so that "@accentBg" is not taken for "@accent" + "Bg".
const Tokens& darkTokens()
{
    // The pairs are applied from top to bottom, so a new name must stand above every name that is
    // its beginning. With "@sidebar" ahead of "@sidebarText", the latter would become
    // "#14171cText", which is no colour. Values must not contain "@", since later pairs would be
    // searched for in them too. The four arrow entries are Qt resource paths that end up inside
    // url(...), not colours.
    static const Tokens tokens{
        {"@arrowDownDisabled", ":/ui/arrow-down-dark-disabled.png"},
        {"@arrowUpDisabled", ":/ui/arrow-up-dark-disabled.png"},
        {"@arrowDown", ":/ui/arrow-down-dark.png"},
        {"@arrowUp", ":/ui/arrow-up-dark.png"},
        {"@sidebarSelected", "#2e2618"},
        {"@sidebarDisabled", "#4b5260"},
        {"@sidebarBorder", "#272c36"},
        {"@sidebarHover", "#1f232b"},
        {"@sidebarMuted", "#8b93a1"},
        {"@sidebarText", "#e5e7eb"},
        {"@sidebarCard", "#1a1e25"},
        {"@sidebar", "#14171c"},
        {"@textSecondary", "#a1a9b8"},
        {"@taskTabHoverBorder", "#4b5563"},
        {"@taskTabCheckedText", "#fbbf24"},
        {"@taskTabBorder", "#2c313c"},
        {"@taskTabBg", "#191d24"},
        {"@runningBorder", "#22c55e"},
        {"@runningText", "#4ade80"},
        {"@runningBg", "#133122"},
        {"@hintNormal", "#9ca3af"},
        {"@scrollHandle", "#3b4354"},
        {"@accentBgHover", "#3d2e14"},
        {"@accentHover", "#fbbf24"},
        {"@accentText", "#fbbf24"},
        {"@accentBg", "#332611"},
        {"@accent", "#f59e0b"},
        {"@onAccent", "#111317"},
        {"@borderStrong", "#333946"},
        {"@border", "#2c313c"},
        {"@disabledBg", "#171a20"},
        {"@disabled", "#5c6473"},
        {"@recordHover", "#e11d48"},
        {"@record", "#f43f5e"},
        {"@freezeText", "#38bdf8"},
        {"@freezeBg", "#0f2d38"},
        {"@lockBorder", "#7f2a36"},
        {"@lockText", "#fda4af"},
        {"@lockBg", "#3a181e"},
        {"@selection", "#2e2618"},
        {"@pressed", "#1c2027"},
        {"@hover", "#272c36"},
        {"@raised", "#21252e"},
        {"@panel", "#191c22"},
        {"@page", "#111317"},
        {"@muted", "#8b93a1"},
        {"@error", "#f87171"},
        {"@text", "#f3f4f6"},
    };
    return tokens;
}

// Has to define the same names as darkTokens, in an order that follows the same longest-first
// rule. A name present in one table only would stay in the other theme's sheet as literal "@name"
// text, because fill reports nothing about leftovers.
const Tokens& lightTokens()
{
    // Names that share a value in one theme may differ in the other, so they can't be merged.
    // "@record" equals "@accent" here, both "#2f61e8", but in the dark table they are "#f43f5e"
    // and "#f59e0b". Likewise "@taskTabCheckedText" matches "@accentText" only in the dark theme.
    static const Tokens tokens{
        {"@arrowDownDisabled", ":/ui/arrow-down-disabled.png"},
        {"@arrowUpDisabled", ":/ui/arrow-up-disabled.png"},
        {"@arrowDown", ":/ui/arrow-down.png"},
        {"@arrowUp", ":/ui/arrow-up.png"},
        {"@sidebarSelected", "#25406b"},
        {"@sidebarDisabled", "#4a5d7c"},
        {"@sidebarBorder", "#263a5c"},
        {"@sidebarHover", "#1d2f4f"},
        {"@sidebarMuted", "#9fb0cb"},
        {"@sidebarText", "#e8eef8"},
        {"@sidebarCard", "#1a2b48"},
        {"@sidebar", "#14223b"},
        {"@textSecondary", "#52627b"},
        {"@taskTabHoverBorder", "#93b4f5"},
        {"@taskTabCheckedText", "#1255c1"},
        {"@taskTabBorder", "#d7e0eb"},
        {"@taskTabBg", "#f8fafd"},
        {"@runningBorder", "#16a34a"},
        {"@runningText", "#15803d"},
        {"@runningBg", "#e6f7ee"},
        {"@hintNormal", "#5f6b7a"},
        {"@scrollHandle", "#c8d2df"},
        {"@accentBgHover", "#dce6ff"},
        {"@accentHover", "#244dc0"},
        {"@accentText", "#2f61e8"},
        {"@accentBg", "#eaf0ff"},
        {"@accent", "#2f61e8"},
        {"@onAccent", "#ffffff"},
        {"@borderStrong", "#d5deea"},
        {"@border", "#e5ebf3"},
        {"@disabledBg", "#f4f6f9"},
        {"@disabled", "#9da5af"},
        {"@recordHover", "#244dc0"},
        {"@record", "#2f61e8"},
        {"@freezeText", "#0369a1"},
        {"@freezeBg", "#e0f2fe"},
        {"@lockBorder", "#f3b8c2"},
        {"@lockText", "#b4233c"},
        {"@lockBg", "#fcecef"},
        {"@selection", "#eaf0ff"},
        {"@pressed", "#e9eef6"},
        {"@hover", "#f4f7fc"},
        {"@raised", "#ffffff"},
        {"@panel", "white"},
        {"@page", "#f2f5fa"},
        {"@muted", "#738197"},
        {"@error", "#c62828"},
        {"@text", "#17253d"},
    };
    return tokens;
}

// Expands a template by running one replacement over the whole text for each pair of the theme's
// table. "QLabel{color:@text;" becomes "QLabel{color:#f3f4f6;" in dark and "QLabel{color:#17253d;"
// in light. Names the table doesn't know pass through untouched, which withCloseHover relies on;
// so do the "%1" marks that are filled later.
QString fill(const char* text, UiTheme theme)
{
    QString result = QString::fromUtf8(text);
    // Both branches are references to the static tables, so choosing one copies nothing. The
    // search is case-sensitive and knows no word ends: "@text" also matches the start of
    // "@textSecondary", and only the table order prevents that, because the longer name is already
    // gone when "@text" has its turn.
    for (const auto& [name, value] : theme == UiTheme::Dark ? darkTokens() : lightTokens())
        result.replace(QLatin1String(name), QLatin1String(value));
    return result;
}

// Both texts are built once; views ask for them on every theme switch.
struct ThemedText {
    QString dark;
    QString light;
    // For templates that are the same in both themes apart from their tokens. Both versions are
    // expanded here, whichever theme was asked for first, so a later switch costs no replacement
    // work.
    explicit ThemedText(const char* text) : dark(fill(text, UiTheme::Dark)), light(fill(text, UiTheme::Light)) {}
    // For texts that differ by more than tokens, or that need a step beyond fill. The strings are
    // stored exactly as passed, so the caller must have expanded them already.
    ThemedText(QString darkText, QString lightText) : dark(std::move(darkText)), light(std::move(lightText)) {}
    // Returns a reference into the object, which is why the instances are static. The public
    // functions return QString by value, and thanks to Qt's implicit sharing that copy doesn't
    // duplicate the characters until someone changes it.
    const QString& operator()(UiTheme theme) const { return theme == UiTheme::Dark ? dark : light; }
};

// Rule order counts here: between selectors of equal weight Qt takes the later one. For plain
// buttons hover, pressed, checked and disabled follow each other, so a checked button keeps its
// checked fill under the mouse and turns grey when disabled. Rules with an object name outrank the
// general ones wherever they stand. Type selectors also match subclasses, so QDialog covers
// QMessageBox too. Checked radio indicators swap a 14 px core with a 1 px border for an 8 px core
// with a 4 px border: 16 px both times, so the label doesn't move, and the 8 px radius makes a
// circle.
constexpr const char* kMainWindowHead =
    "QMainWindow{background:@page;color:@text;font-size:13px;}\n"
    "QWidget#centralRoot{background:@page;color:@text;font-size:13px;}\n"
    "QLabel{color:@text;background:transparent;}\n"
    "QLabel#muted{color:@muted;font-size:12px;}\n"
    "QLabel#replayTimestamp{color:@textSecondary;font-size:12px;font-family:monospace;}\n"
    "QLabel#sectionTitle{color:@text;font-size:15px;font-weight:600;}\n"
    "QLabel[triggerHint=\"normal\"]{color:@hintNormal;font-size:12px;}\n"
    "QLabel[triggerHint=\"error\"]{color:@error;font-size:12px;}\n"
    "QFrame#brandDivider{background:@border;border:0;min-width:1px;max-width:1px;}\n"
    "QFrame#controlsDivider{background:@border;border:0;min-width:1px;max-width:1px;}\n"
    "QFrame#taskTriggerDivider,QFrame#taskEndTriggerDivider{background:@border;border:0;min-height:1px;max-height:1px;}\n"
    "QToolBar#brandToolbar{background:@panel;border:0;border-bottom:1px solid @border;padding:0;spacing:0;}\n"
    "QWidget#brandHeader{background:@panel;}\n"
    "QMenuBar{background:@panel;color:@text;border:0;}\n"
    "QMenuBar::item{background:transparent;padding:6px 10px;border-radius:6px;}\n"
    "QMenu{background:@panel;color:@text;border:1px solid @borderStrong;border-radius:10px;padding:6px;font-size:15px;}\n"
    "QMenu::item{padding:8px 28px 8px 14px;border-radius:6px;background:transparent;}\n"
    "QMenu::item:selected{background:@accentBg;color:@accentText;}\n"
    "QMenu::item:disabled{color:@disabled;}\n"
    "QMenu::separator{height:1px;background:@border;margin:5px 8px;}\n"
    "QPushButton#settingsButton{background:transparent;border:0;color:@text;padding:0 10px;font-size:14px;}\n"
    "QPushButton#settingsButton:hover{color:@accentText;}\n"
    "QPushButton#settingsButton::menu-indicator{image:none;width:0;}\n"
    "QPushButton#themeToggleButton{background:transparent;border:0;padding:0;}\n"
    "QFrame#acquisitionScenario{background:@raised;border:1px solid @border;border-radius:8px;}\n"
    "QComboBox#scenarioSelect{background:transparent;border:0;color:@text;font-weight:600;padding:4px 30px 4px 8px;}\n"
    "QComboBox#scenarioSelect:hover{color:@accentText;}\n"
    "QComboBox#scenarioSelect:disabled{color:@disabled;}\n"
    "QPushButton#connectTqx500{background:@accentBg;color:@accentText;border:1px solid @accent;border-radius:6px;padding:6px 14px;font-weight:600;}\n"
    "QPushButton#connectTqx500:hover{background:@accentBgHover;}\n"
    "QPushButton#connectTqx500:disabled{background:@disabledBg;color:@disabled;border-color:@border;}\n"
    "QToolButton#layoutLock{background:transparent;border:1px solid transparent;border-radius:6px;padding:4px;}\n"
    "QToolButton#layoutLock:hover{background:@hover;border-color:@border;}\n"
    "QToolButton#layoutLock:checked{background:@lockBg;border-color:@lockBorder;color:@lockText;}\n"
    "QDialog#languageSettingsDialog{background:@panel;}\n"
    "QDialog#languageSettingsDialog QRadioButton{color:@text;font-size:14px;padding:6px 2px;}\n"
    "QDialog#deviceConnectionErrorDialog{background:@panel;}\n"
    "QLabel#deviceConnectionErrorTitle{color:@text;font-size:16px;font-weight:600;}\n"
    "QLabel#deviceConnectionErrorDetail{color:@textSecondary;font-size:13px;background:@page;border:1px solid @border;border-radius:6px;padding:8px 10px;}\n"
    "QTabBar{background:transparent;}\n"
    "QTabBar::tab{background:transparent;color:@textSecondary;border:0;border-bottom:2px solid transparent;padding:8px 14px;}\n"
    "QTabBar::tab:hover{color:@text;}\n"
    "QTabBar::tab:selected{color:@accentText;border-bottom:2px solid @accent;}\n"
    "QTabBar::tab:disabled{color:@disabled;}\n"
    "QTabBar#workspaceTabs{font-size:14px;}\n"
    "QTabBar#workspaceTabs::tab{padding:10px 16px 12px 16px;margin-right:0;}\n"
    "QTabBar#workspaceTabs::tab:selected{color:@accentText;border-bottom:2px solid @accent;font-weight:600;}\n"
    "QTabWidget::pane{border:1px solid @border;border-radius:8px;background:@panel;top:-1px;}\n"
    "QPushButton{background:@raised;color:@text;border:1px solid @borderStrong;border-radius:6px;padding:6px 14px;min-height:20px;}\n"
    "QPushButton:hover{background:@hover;border-color:@accent;}\n"
    "QPushButton:pressed{background:@pressed;}\n"
    "QPushButton:checked{background:@accentBg;color:@accentText;border-color:@accent;}\n"
    "QPushButton:disabled{background:@disabledBg;color:@disabled;border-color:@border;}\n"
    "QPushButton:default{background:@accent;color:@onAccent;border-color:@accent;}\n"
    "QPushButton[leadAction=\"true\"]{background:@accent;color:@onAccent;border:1px solid @accent;font-weight:600;}\n"
    "QPushButton[leadAction=\"true\"]:hover{background:@accentHover;border-color:@accentHover;}\n"
    "QPushButton[leadAction=\"true\"]:disabled{background:@disabledBg;color:@disabled;border-color:@border;}\n"
    "QPushButton#recordAction{background:@record;color:#ffffff;border:1px solid @record;font-weight:600;}\n"
    "QPushButton#recordAction:hover{background:@recordHover;border-color:@recordHover;}\n"
    "QPushButton#recordAction:disabled{background:@disabledBg;color:@disabled;border-color:@border;}\n"
    "QPushButton#freezeDisplay:checked{background:@freezeBg;color:@freezeText;border-color:@freezeText;}\n"
    "QPushButton#excitationPreheat:checked{background:@accentBg;color:@accentText;border-color:@accent;font-weight:600;}\n"
    "QWidget#acquisitionActions QPushButton,QWidget#measurementDisplayActions QPushButton{padding:6px 8px;}\n"
    "QPushButton[objectName^=\"channelLowPass_\"]{padding:3px 8px;min-height:18px;font-size:12px;}\n"
    "QPushButton[objectName^=\"channelLowPass_\"]:checked{background:@accentBg;color:@accentText;border-color:@accent;}\n"
    "QPushButton[taskTab=\"true\"]{background:@taskTabBg;color:@textSecondary;border:1px solid @taskTabBorder;border-radius:6px;padding:5px 12px;font-size:13px;}\n"
    "QPushButton[taskTab=\"true\"]:hover{border-color:@taskTabHoverBorder;color:@text;}\n"
    "QPushButton[taskTab=\"true\"]:checked{background:@accentBg;color:@taskTabCheckedText;border-color:@accent;font-weight:600;}\n"
    "QPushButton[taskTab=\"true\"][taskRunning=\"true\"]{color:@runningText;border-color:@runningBorder;}\n"
    "QPushButton[taskTab=\"true\"][taskRunning=\"true\"]:checked{background:@runningBg;color:@runningText;border-color:@runningBorder;font-weight:600;}\n"
    "QPushButton#addAcquisitionTask{background:transparent;border:1px dashed @borderStrong;color:@textSecondary;}\n"
    "QPushButton#addAcquisitionTask:hover{color:@accentText;border-color:@accent;}\n"
    "QPushButton#removeAcquisitionTask{background:transparent;color:@textSecondary;}\n"
    "QPushButton#removeAcquisitionTask:hover{color:@error;border-color:@error;}\n"
    "QPushButton#exportCsv{font-weight:600;}\n"
    "QDialog{background:@panel;color:@text;}\n"
    "QMessageBox{background:@panel;color:@text;}\n"
    "QMessageBox QLabel{color:@text;font-size:13px;}\n"
    "QLabel#dialogHint{color:@muted;font-size:12px;}\n"
    "QDialog QPushButton:default{background:@accent;color:@onAccent;border-color:@accent;}\n"
    "QMessageBox QPushButton:default{background:@accent;color:@onAccent;border-color:@accent;}\n"
    "QLineEdit{background:@panel;color:@text;border:1px solid @borderStrong;border-radius:4px;padding:7px 10px;selection-background-color:@selection;selection-color:@text;}\n"
    "QLineEdit:focus{border-color:@accent;}\n"
    "QLineEdit:disabled{background:@disabledBg;color:@disabled;border-color:@border;}\n"
    "QLineEdit:read-only{background:@page;color:@textSecondary;}\n"
    "QLineEdit#inlineChannelName{padding:1px 4px;}\n"
    "QComboBox{background:@panel;color:@text;border:1px solid @borderStrong;border-radius:4px;padding:7px 34px 7px 10px;}\n"
    "QComboBox:focus{border-color:@accent;}\n"
    "QComboBox:disabled{background:@disabledBg;color:@disabled;border-color:@border;}\n"
    "QComboBox::drop-down,QDateTimeEdit::drop-down{subcontrol-origin:padding;subcontrol-position:center right;width:28px;border:0;}\n"
    "QComboBox::down-arrow{image:url(@arrowDown);width:10px;height:10px;}\n"
    "QComboBox::down-arrow:disabled{image:url(@arrowDownDisabled);}\n"
    "QComboBox QAbstractItemView{background:@panel;color:@text;border:1px solid @borderStrong;selection-background-color:@accentBg;selection-color:@accentText;outline:0;}\n"
    "QSpinBox,QDoubleSpinBox{background:@panel;color:@text;border:1px solid @borderStrong;border-radius:4px;padding:7px 34px 7px 10px;selection-background-color:@selection;selection-color:@text;}\n"
    "QSpinBox:focus,QDoubleSpinBox:focus{border-color:@accent;}\n"
    "QSpinBox:disabled,QDoubleSpinBox:disabled{background:@disabledBg;color:@disabled;border-color:@border;}\n"
    "QSpinBox::up-button,QDoubleSpinBox::up-button,QDateTimeEdit::up-button{subcontrol-origin:border;subcontrol-position:top right;width:28px;border:0;border-left:1px solid @border;border-top-right-radius:4px;}\n"
    "QSpinBox::down-button,QDoubleSpinBox::down-button,QDateTimeEdit::down-button{subcontrol-origin:border;subcontrol-position:bottom right;width:28px;border:0;border-left:1px solid @border;border-bottom-right-radius:4px;}\n"
    "QSpinBox::up-button:hover,QDoubleSpinBox::up-button:hover,QDateTimeEdit::up-button:hover{background:@hover;}\n"
    "QSpinBox::down-button:hover,QDoubleSpinBox::down-button:hover,QDateTimeEdit::down-button:hover{background:@hover;}\n"
    "QSpinBox::up-arrow,QDoubleSpinBox::up-arrow,QDateTimeEdit::up-arrow{image:url(@arrowUp);width:8px;height:8px;}\n"
    "QSpinBox::down-arrow,QDoubleSpinBox::down-arrow,QDateTimeEdit::down-arrow{image:url(@arrowDown);width:8px;height:8px;}\n"
    "QSpinBox::up-arrow:disabled,QDoubleSpinBox::up-arrow:disabled,QDateTimeEdit::up-arrow:disabled{image:url(@arrowUpDisabled);}\n"
    "QSpinBox::down-arrow:disabled,QDoubleSpinBox::down-arrow:disabled,QDateTimeEdit::down-arrow:disabled{image:url(@arrowDownDisabled);}\n"
    "QDateTimeEdit{background:@panel;color:@text;border:1px solid @borderStrong;border-radius:4px;padding:7px 34px 7px 10px;}\n"
    "QDateTimeEdit:focus{border-color:@accent;}\n"
    "QDateTimeEdit:disabled{background:@disabledBg;color:@disabled;border-color:@border;}\n"
    "QWidget[durationEdit=\"true\"] QSpinBox,QWidget[durationEdit=\"true\"] QDoubleSpinBox{padding:0 4px 0 8px;min-height:0;}\n"
    "QWidget[durationEdit=\"true\"] QSpinBox::up-button,QWidget[durationEdit=\"true\"] QDoubleSpinBox::up-button,"
    "QWidget[durationEdit=\"true\"] QSpinBox::down-button,QWidget[durationEdit=\"true\"] QDoubleSpinBox::down-button{width:22px;}\n"
    "QCheckBox{color:@text;spacing:8px;}\n"
    "QCheckBox:disabled{color:@disabled;}\n"
    "QCheckBox::indicator{width:14px;height:14px;border:1px solid @borderStrong;border-radius:3px;background:@panel;}\n"
    "QCheckBox::indicator:hover{border-color:@accent;}\n"
    "QCheckBox::indicator:checked{background:@accent;border-color:@accent;image:url(:/ui/check.png);}\n"
    "QCheckBox::indicator:indeterminate{background:@accent;border-color:@accent;image:url(:/ui/check-mixed.png);}\n"
    "QCheckBox::indicator:disabled{background:@disabledBg;border-color:@border;}\n"
    "QCheckBox[tableCheck=\"true\"]{spacing:0;padding:0;margin:0;background:transparent;}\n"
    "QCheckBox#selectAllExportChannels{color:@textSecondary;font-size:12px;}\n"
    "QCheckBox#selectAllAcquisitionTaskChannels{spacing:0;}\n"
    "QAbstractItemView::indicator{width:14px;height:14px;border:1px solid @borderStrong;border-radius:3px;background:@panel;}\n"
    "QAbstractItemView::indicator:checked{background:@accent;border-color:@accent;image:url(:/ui/check.png);}\n"
    "QAbstractItemView::indicator:indeterminate{background:@accent;border-color:@accent;image:url(:/ui/check-mixed.png);}\n"
    "QRadioButton{color:@text;spacing:8px;}\n"
    "QRadioButton::indicator{width:14px;height:14px;border:1px solid @borderStrong;border-radius:8px;background:@panel;}\n"
    "QRadioButton::indicator:checked{border:4px solid @accent;width:8px;height:8px;}\n"
    "QWidget#channelInputSettings{background:@page;}\n"
    "QFrame#channelConfigurationCard{background:@panel;border:1px solid @border;border-radius:12px;}\n"
    "QTableView#configTable{background:@panel;border:0;alternate-background-color:@panel;}\n"
    "QTableView#configTable QComboBox{padding:4px 2px 4px 6px;}\n"
    "QTableView#configTable QComboBox::drop-down{width:18px;}\n"
    "QTableView#configTable QPushButton{padding:4px 8px;}\n"
    "QTableView#acquisitionTaskChannels{background:@panel;border:1px solid @border;border-radius:8px;}\n"
    "QTableWidget#acquisitionTaskChannels QDoubleSpinBox{margin:0;}\n"
    "QTableWidget#acquisitionTaskChannels QHeaderView::section{font-size:14px;font-weight:500;}\n"
    "QDialog#numericEditor{background:@panel;}\n"
    "QTableWidget#numericEditorTable{background:@panel;border:1px solid @border;border-radius:8px;}\n"
    "QWidget#deviceSidebar{background:@sidebar;color:@sidebarText;}\n"
    "QTreeView#deviceTree{background:@sidebar;color:@sidebarText;border:0;outline:0;font-size:13px;}\n"
    "QTreeView#deviceTree::item{padding:6px 4px;border-radius:6px;}\n"
    "QTreeView#deviceTree::item:hover{background:@sidebarHover;}\n"
    "QTreeView#deviceTree::item:selected{background:@sidebarSelected;color:#ffffff;}\n"
    "QWidget#sidebarSampleGroup{background:transparent;}\n"
    "QLabel#sidebarChannelHeading{color:@sidebarMuted;font-size:12px;font-weight:600;}\n"
    "QFrame#sidebarStatusCard{background:@sidebarCard;border:1px solid @sidebarBorder;border-radius:10px;}\n"
    "QLabel#sidebarDeviceInfo{color:@sidebarText;font-size:12px;}\n"
    "QLabel#statusPageNumber{color:@sidebarMuted;font-size:11px;}\n"
    "QToolButton[deviceStatusArrow=\"true\"]{background:transparent;border:0;color:@sidebarMuted;padding:2px;border-radius:4px;}\n"
    "QToolButton[deviceStatusArrow=\"true\"]:hover{background:@sidebarHover;color:#ffffff;}\n"
    "QToolButton[deviceStatusArrow=\"true\"]:disabled{color:@sidebarDisabled;}\n"
    "QWidget#propertiesPanel{background:@panel;}\n"
    "QLabel#inspectorCaption{color:@muted;font-size:12px;}\n"
    "QWidget#inspectorRow{background:transparent;border-bottom:1px solid @border;}\n"
    "QLabel[inspectorValue=\"true\"]{color:@text;font-weight:600;}\n"
    "QPushButton#editInspectorChannel{background:transparent;color:@accentText;border:1px solid @borderStrong;}\n";

// The light inspector keeps its edit button flat on hover.
constexpr const char* kMainWindowDarkOnly =
    "QPushButton#editInspectorChannel:hover{background:@accentBg;border-color:@accent;}\n";

// Sizes here depend on each other. A slider handle of 12 px on a 4 px groove needs a margin of -4
// px on both sides, since (12 - 4) / 2 = 4; change one and the handle is no longer centred. A
// scroll bar 14 px wide with a 3 px handle margin shows an 8 px handle, and the 4 px radius rounds
// its ends fully. The group box's top margin is the strip its title sits in, and plot frames set
// it to 0. The transparent text colour of the replay progress bar hides its percentage.
constexpr const char* kMainWindowTail =
    "QTableView{background:@panel;color:@text;border:0;gridline-color:@border;selection-background-color:@selection;selection-color:@text;outline:0;}\n"
    "QTableView::item{padding:0 8px;border:0;border-bottom:1px solid @border;}\n"
    "QTableView::item:selected{background:@selection;}\n"
    "QHeaderView{background:@panel;border:0;}\n"
    "QHeaderView::section{background:@panel;color:@textSecondary;border:0;border-bottom:1px solid @border;padding:8px;font-weight:600;}\n"
    "QTableView#valuesTable{background:@panel;border:0;}\n"
    "QTableView#valuesTable::item{border-bottom:1px solid @border;}\n"
    "QWidget#channelStatusContent{background:@panel;}\n"
    "QLabel#statusChannelHeading{color:@text;font-size:15px;font-weight:600;}\n"
    "QLabel#taskChannelHeading{color:@text;font-size:14px;font-weight:500;background:transparent;}\n"
    "QTreeView,QListView{background:@panel;color:@text;border:1px solid @border;selection-background-color:@selection;selection-color:@text;outline:0;}\n"
    "QGroupBox{background:@panel;border:1px solid @border;border-radius:12px;margin-top:14px;padding:10px;color:@text;}\n"
    "QGroupBox::title{subcontrol-origin:margin;left:12px;padding:0 4px;color:@textSecondary;font-weight:600;}\n"
    "QGroupBox[objectName^=\"numericCard_\"]{background:@panel;border:1px solid @border;border-radius:12px;}\n"
    "QGroupBox[objectName^=\"plotFrame_\"]{background:@panel;border:1px solid @border;border-radius:12px;margin-top:0;}\n"
    "QScrollArea#numericScrollArea{background:transparent;border:0;}\n"
    "QScrollArea#replayNumericScrollArea{background:transparent;border:0;}\n"
    "QScrollArea#plotScrollArea{background:transparent;border:0;}\n"
    "QScrollArea#calibrationScrollArea{background:transparent;border:0;}\n"
    "QScrollArea#livePageScrollArea{background:transparent;border:0;}\n"
    "QScrollArea#replayPageScrollArea{background:transparent;border:0;}\n"
    "QLabel#calibrationStatus[tone=\"error\"]{color:@error;}\n"
    "QLabel#nameplateSaveFailure{color:@error;font-weight:600;}\n"
    "QLabel#recordingDialogNotice{color:@error;font-weight:600;}\n"
    "QLabel#loadingLimitHint{color:@error;}\n"
    "QStatusBar{background:@panel;color:@textSecondary;border-top:1px solid @border;font-size:12px;}\n"
    "QStatusBar QLabel{color:@textSecondary;}\n"
    "QStatusBar[tone=\"error\"]{color:@error;}\n"
    "QScrollBar:vertical{background:transparent;width:14px;margin:0;border:0;}\n"
    "QScrollBar:horizontal{background:transparent;height:14px;margin:0;border:0;}\n"
    "QScrollBar::handle:vertical{background:@scrollHandle;min-height:32px;border-radius:4px;margin:3px;}\n"
    "QScrollBar::handle:horizontal{background:@scrollHandle;min-width:32px;border-radius:4px;margin:3px;}\n"
    "QScrollBar::handle:vertical:hover,QScrollBar::handle:horizontal:hover{background:@accent;}\n"
    "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;border:0;background:transparent;}\n"
    "QSlider::groove:horizontal{height:4px;background:@borderStrong;border-radius:2px;}\n"
    "QSlider::groove:vertical{width:4px;background:@borderStrong;border-radius:2px;}\n"
    "QSlider::handle:horizontal{background:@accent;width:12px;height:12px;margin:-4px 0;border-radius:6px;}\n"
    "QSlider::handle:vertical{background:@accent;width:12px;height:12px;margin:0 -4px;border-radius:6px;}\n"
    "QDockWidget{color:@text;font-size:13px;}\n"
    "QDockWidget::title{background:@page;color:@text;padding:8px 12px;border-left:3px solid @accent;text-align:left;}\n"
    "QMainWindow::separator{background:@page;width:6px;height:6px;}\n"
    "QMainWindow::separator:hover{background:@accentBg;}\n"
    "QWidget#replayLoadBar{background:@panel;border-bottom:1px solid @border;}\n"
    "QLabel#replayLoadLabel{color:@textSecondary;font-size:12px;}\n"
    "QProgressBar#replayLoadProgress{background:@page;border:1px solid @border;border-radius:4px;height:8px;text-align:center;color:transparent;}\n"
    "QProgressBar#replayLoadProgress::chunk{background:@accent;border-radius:3px;}\n"
    "QPushButton#replayLoadCancel{padding:3px 10px;min-height:18px;font-size:12px;}\n";

// Carries its own slider sizes, larger than those of the main window sheet but by the same sum: an
// 18 px handle on a 6 px groove gives (18 - 6) / 2 = 6, hence the -6 px margins. For the vertical
// slider width and height trade places, and so do the two margin values. The QToolButton rules
// name no object, so they reach each tool button below the widget that gets this sheet.
constexpr const char* kWaveform =
    "QSlider#waveformXStretch::groove:horizontal{height:6px;background:@borderStrong;border-radius:3px;}\n"
    "QSlider#waveformXStretch::handle:horizontal{background:@accent;width:16px;height:18px;margin:-6px 0;border-radius:4px;}\n"
    "QSlider#waveformYStretch::groove:vertical{width:6px;background:@borderStrong;border-radius:3px;}\n"
    "QSlider#waveformYStretch::handle:vertical{background:@accent;width:18px;height:16px;margin:0 -6px;border-radius:4px;}\n"
    "QToolButton{color:@textSecondary;background:@raised;border:1px solid @border;border-radius:4px;padding:2px 6px;font-size:13px;font-weight:600;}\n"
    "QToolButton:hover{color:@accentText;border-color:@accent;}\n"
    "QToolButton:checked{color:@accentText;background:@accentBg;border-color:@accent;}\n"
    "QToolButton:disabled{color:@disabled;background:@disabledBg;}\n";

// One rule serves the live and the replay panel, so the two can't drift apart in looks. Both
// object names must stay in the selector list, as a frame with another name gets nothing from it.
constexpr const char* kSpectrumPanel =
    "QFrame#liveSpectrumPanel,QFrame#replaySpectrumPanel{background:@panel;border:1px solid @border;border-radius:12px;}\n";

// Input fields are selected through the popup's object name, so the smaller paddings here, such as
// 4px 6px for spin boxes, don't leak to fields elsewhere. The month, now and confirm buttons are
// matched by their own names instead and don't depend on the popup's. The calendar marks the
// chosen day with the full accent colour and "@onAccent" text, unlike ordinary lists, which use
// the paler "@selection".
constexpr const char* kDateTimePopup =
    "QFrame#dateTimePickerPopup{background:@panel;color:@text;border:1px solid @borderStrong;border-radius:8px;}\n"
    "QPushButton#dateTimePrevMonth,QPushButton#dateTimeNextMonth{background:transparent;color:@textSecondary;border:1px solid @border;border-radius:6px;padding:0;font-size:18px;}\n"
    "QPushButton#dateTimePrevMonth:hover,QPushButton#dateTimeNextMonth:hover{color:@accentText;border-color:@accent;}\n"
    "QFrame#dateTimePickerPopup QSpinBox{background:@panel;color:@text;border:1px solid @borderStrong;border-radius:4px;padding:4px 6px;}\n"
    "QFrame#dateTimePickerPopup QSpinBox:focus{border-color:@accent;}\n"
    "QFrame#dateTimePickerPopup QComboBox{background:@panel;color:@text;border:1px solid @borderStrong;border-radius:4px;padding:4px 26px 4px 8px;}\n"
    "QFrame#dateTimePickerPopup QComboBox:focus{border-color:@accent;}\n"
    "QFrame#dateTimePickerPopup QCalendarWidget QAbstractItemView{background:@panel;color:@text;selection-background-color:@accent;selection-color:@onAccent;outline:0;}\n"
    "QFrame#dateTimePickerPopup QCalendarWidget QAbstractItemView::item:selected{background:@accent;color:@onAccent;}\n"
    "QFrame#dateTimePickerPopup QCalendarWidget QAbstractItemView:disabled{color:@disabled;}\n"
    "QFrame#dateTimeDivider{background:@border;border:0;min-height:1px;max-height:1px;}\n"
    "QLabel#dateTimeSectionLabel{color:@textSecondary;font-size:13px;font-weight:600;}\n"
    "QLabel#dateTimeColon{color:@textSecondary;font-size:15px;font-weight:600;}\n"
    "QPushButton#dateTimeNow{background:transparent;color:@accentText;border:1px solid @border;border-radius:6px;padding:0 14px;}\n"
    "QPushButton#dateTimeNow:hover{border-color:@accent;}\n"
    "QPushButton#dateTimeConfirm{background:@accent;color:@onAccent;border:1px solid @accent;border-radius:6px;padding:0 18px;font-weight:600;}\n"
    "QPushButton#dateTimeConfirm:hover{background:@accentHover;border-color:@accentHover;}\n";

// The buttons are found by dynamic properties instead of object names, so any number of them can
// share a rule. A chip's border has the same colour as its fill and is thus invisible at rest;
// hovering only recolours that 1 px line, so the chip keeps its size and its neighbours stay put.
constexpr const char* kMathPanelCard =
    "QFrame#mathFormulaCard{background:@panel;border:1px solid @border;border-radius:6px;}\n"
    "QPushButton[mathOpButton=\"true\"]{background:@raised;color:@text;border:1px solid @borderStrong;border-radius:4px;padding:4px 8px;min-width:28px;font-family:monospace;}\n"
    "QPushButton[mathOpButton=\"true\"]:hover{color:@accentText;border-color:@accent;}\n"
    "QPushButton[mathChannelChip=\"true\"]{background:@accentBg;color:@accentText;border:1px solid @accentBg;border-radius:10px;padding:3px 10px;}\n"
    "QPushButton[mathChannelChip=\"true\"]:hover{border-color:@accent;}\n";

// "%1" stands for the object name of the card and occurs in each rule, so the rules apply to that
// one widget and not to other QWidgets inside it. The variant with instructions="true" needs no
// exclusion in the first rule: its extra attribute makes the selector weightier, so its background
// and border colour win while the 8 px radius still comes from the plain card.
constexpr const char* kCalibrationCard =
    "QWidget#%1{background:@panel;border:1px solid @border;border-radius:8px;}\n"
    "QWidget#%1[instructions=\"true\"]{background:@accentBg;border-color:@accentBg;}\n"
    "QWidget#%1[instructions=\"true\"] QLabel{color:@textSecondary;}\n"
    "QWidget#%1 QLabel[calibrationHeading=\"true\"]{color:@text;font-size:14px;font-weight:600;}\n";

// Literal colours, used without passing through fill, so an "@name" written here would reach Qt
// unreplaced. The background and label colours repeat the dark values of "@sidebar" and
// "@sidebarText" and must change along with them, or the title bar will stand out from the device
// list below it.
constexpr const char* kDevicesDockTitleDark =
    "QWidget#panelTitleBar{background:#14171c;border:0;}\n"
    "QWidget#panelTitleBar QLabel{color:#e5e7eb;background:transparent;font-size:13px;font-weight:600;}\n"
    "QWidget#panelTitleBar QToolButton{background:transparent;border:0;border-radius:6px;padding:0;}\n"
    "QWidget#panelTitleBar QToolButton:hover{background:#232833;}\n"
    "QWidget#panelTitleBar QToolButton[dockClose=\"true\"]:hover{background:#b91c1c;}\n";

// Here the background, label and hover colours repeat the light values of "@sidebar",
// "@sidebarText" and "@sidebarHover". The close button's red is the same as in the dark text. Its
// rule wins over the general hover rule because the dockClose attribute adds weight to the
// selector.
constexpr const char* kDevicesDockTitleLight =
    "QWidget#panelTitleBar{background:#14223b;border:0;}\n"
    "QWidget#panelTitleBar QLabel{color:#e8eef8;background:transparent;font-size:13px;font-weight:600;}\n"
    "QWidget#panelTitleBar QToolButton{background:transparent;border:0;border-radius:6px;padding:0;}\n"
    "QWidget#panelTitleBar QToolButton:hover{background:#1d2f4f;}\n"
    "QWidget#panelTitleBar QToolButton[dockClose=\"true\"]:hover{background:#b91c1c;}\n";

// "@closeHover" is in neither token table, so this text must go through withCloseHover; fill alone
// would leave the name standing in the last rule. The object names are those of the devices title
// bar as well, so a bar's look depends on which text it is given, not on its name.
constexpr const char* kDockTitle =
    "QWidget#panelTitleBar{background:@page;border:0;}\n"
    "QWidget#panelTitleBar QLabel{color:@text;background:transparent;font-size:15px;font-weight:600;}\n"
    "QWidget#panelTitleBar QToolButton{background:transparent;border:0;border-radius:6px;padding:0;}\n"
    "QWidget#panelTitleBar QToolButton:hover{background:@hover;}\n"
    "QWidget#panelTitleBar QToolButton[dockClose=\"true\"]:hover{background:@closeHover;}\n";

// The number in "%1" ties the rule to a single card. The colours repeat the dark "@panel" and
// "@border" values by hand, since this text is not run through fill. The main window sheet styles
// QGroupBox objects with the same name prefix, but those rules don't match a plain QFrame, so the
// card needs this one.
constexpr const char* kNumericCardDark =
    "QFrame#numericCard_%1{background:#191c22;border:1px solid #2c313c;border-radius:12px;}";
constexpr const char* kNumericCardLight =
    "QFrame#numericCard_%1{background:white;border:1px solid #e5ebf3;border-radius:12px;}";

// In a QScrollArea the first child level is the viewport and the second the content widget, which
// is what "> QWidget > QWidget" reaches. Colouring the area alone would leave the content free to
// paint a different background over it. The colour is the dark "@sidebar" value, written out, and
// must be the same in both rules.
constexpr const char* kSidebarScrollDark =
    "QScrollArea#deviceSidebarScroll{background:#14171c;border:0;}\n"
    "QScrollArea#deviceSidebarScroll > QWidget > QWidget{background:#14171c;}\n";
constexpr const char* kSidebarScrollLight =
    "QScrollArea#deviceSidebarScroll{background:#14223b;border:0;}\n"
    "QScrollArea#deviceSidebarScroll > QWidget > QWidget{background:#14223b;}\n";

// The content widget is transparent, so the panel colour and rounded frame of the scroll area show
// through it. The child selectors stop at the content widget itself, which leaves the widgets
// further down to their own rules.
constexpr const char* kInspectorShell =
    "QWidget#inspectorShell{background:@page;}\n"
    "QScrollArea#propertiesScrollArea{background:@panel;border:1px solid @border;border-radius:12px;}\n"
    "QScrollArea#propertiesScrollArea > QWidget > QWidget{background:transparent;}\n";

// Only the checked state is set here; in the other states the button looks as the sheets above it
// in the widget tree say. The selector has no object name, so the sheet belongs on the toggle
// itself: set on a container, it would recolour each checked button inside. The three colours are
// the dark "@accentText", "@accentBg" and "@accent" values.
constexpr const char* kSpectrumToggleDark =
    "QPushButton:checked{color:#fbbf24;background:#332611;border:1px solid #f59e0b;}";
// Fill and border are shades of their own that no token holds, so changing the light accent
// colours in the table does not carry over to this toggle.
constexpr const char* kSpectrumToggleLight =
    "QPushButton:checked{color:#1255c1;background:#e7efff;border:1px solid #9bb6f5;}";

// Bare declarations without a selector or braces, which Qt accepts only as the whole sheet of a
// widget. Appended to a sheet with rules, this text would make it unparsable. It also applies to
// child widgets, so it suits a widget without children.
constexpr const char* kPlotCursorReadingDark =
    "color:#fbbf24;font-size:13px;background:#332611;border:1px solid #59411a;border-radius:4px;padding:2px 8px;margin-left:8px;";
constexpr const char* kPlotCursorReadingLight =
    "color:#875500;font-size:13px;background:#fff5d6;border:1px solid #f0d78c;border-radius:4px;padding:2px 8px;margin-left:8px;";

// Adds the one colour that only the dock title text uses, which keeps it out of the shared tables.
// In dark the last rule of kDockTitle ends as "background:#7f1d1d;", in light as
// "background:#fde2e4;".
QString withCloseHover(const char* text, UiTheme theme)
{
    // fill runs first and leaves "@closeHover" alone, because no table name is its beginning. A
    // future token called "@close" would break this: it would be replaced inside the longer name,
    // and the search here would find nothing.
    return fill(text, theme).replace(QLatin1String("@closeHover"),
                                     theme == UiTheme::Dark ? QLatin1String("#7f1d1d") : QLatin1String("#fde2e4"));
}

} // namespace

QString mainWindowStyleSheet(UiTheme theme)
{
    // The dark sheet has one part more than the light one, so the template constructor, which
    // expands a single text for both themes, doesn't fit. Each part ends with a complete rule and
    // a line break, so they can be expanded separately and joined. The dark-only hover rule names
    // its button, hence its place between the parts decides nothing; without it, the button's
    // named base rule outranks the general hover rule and the background stays transparent.
    static const ThemedText text(
        fill(kMainWindowHead, UiTheme::Dark) + fill(kMainWindowDarkOnly, UiTheme::Dark) + fill(kMainWindowTail, UiTheme::Dark),
        fill(kMainWindowHead, UiTheme::Light) + fill(kMainWindowTail, UiTheme::Light));
    // A caller gets the full sheet each time. Setting it on a window makes Qt restyle the whole
    // widget tree below, so it is meant for a theme switch and not for frequent updates.
    return text(theme);
}

QString waveformStyleSheet(UiTheme theme)
{
    static const ThemedText text(kWaveform);
    return text(theme);
}

QString spectrumPanelStyleSheet(UiTheme theme)
{
    static const ThemedText text(kSpectrumPanel);
    return text(theme);
}

QString dateTimePopupStyleSheet(UiTheme theme)
{
    static const ThemedText text(kDateTimePopup);
    return text(theme);
}

QString mathPanelCardStyleSheet(UiTheme theme)
{
    static const ThemedText text(kMathPanelCard);
    return text(theme);
}

// The name is put into the selector as it is, so it must equal the card's objectName and be a
// valid style-sheet identifier: a space or dot would change what the selector means. For
// "gainCard" the first rule begins "QWidget#gainCard{".
QString calibrationCardStyleSheet(const QString& objectName, UiTheme theme)
{
    static const ThemedText text(kCalibrationCard);
    // The explicit QString copy is needed because replace works in place and the cached text is
    // const. The template thus keeps its "%1" for the next card. The name goes in after the tokens
    // are expanded, so an "@" in it would not be taken for a token.
    return QString(text(theme)).replace(QLatin1String("%1"), objectName);
}

// The devices dock gets the sidebar's colours, and the other docks get the page colours of the
// theme.
QString statusDockTitleStyleSheet(bool devicesDock, UiTheme theme)
{
    // Uses the constructor for ready texts, as these two hold literal colours and have nothing to
    // expand. The first call builds this pair and the one below, whichever dock it is for.
    static const ThemedText devices(QString::fromUtf8(kDevicesDockTitleDark), QString::fromUtf8(kDevicesDockTitleLight));
    static const ThemedText others(withCloseHover(kDockTitle, UiTheme::Dark), withCloseHover(kDockTitle, UiTheme::Light));
    return devicesDock ? devices(theme) : others(theme);
}

// Builds the text anew on each call because it depends on the index: 3 in the dark theme gives
// "QFrame#numericCard_3{background:#191c22;...". The frame's objectName must use the same plain
// decimal number, without leading zeros.
QString numericCardStyleSheet(int index, UiTheme theme)
{
    const char* text = theme == UiTheme::Dark ? kNumericCardDark : kNumericCardLight;
    return QString::fromUtf8(text).replace(QLatin1String("%1"), QString::number(index));
}

// Converts the chosen literal on each call and keeps no copy. A token added to either text would
// need fill here as well, and then a cached pair like the one in inspectorShellStyleSheet.
QString sidebarScrollStyleSheet(UiTheme theme)
{
    return QString::fromUtf8(theme == UiTheme::Dark ? kSidebarScrollDark : kSidebarScrollLight);
}

QString inspectorShellStyleSheet(UiTheme theme)
{
    static const ThemedText text(kInspectorShell);
    return text(theme);
}

QString spectrumToggleStyleSheet(UiTheme theme)
{
    return QString::fromUtf8(theme == UiTheme::Dark ? kSpectrumToggleDark : kSpectrumToggleLight);
}

// The result is a declaration list, not a set of rules, so give it to the reading's own
// setStyleSheet and don't join it with the other sheets from here.
QString plotCursorReadingStyleSheet(UiTheme theme)
{
    return QString::fromUtf8(theme == UiTheme::Dark ? kPlotCursorReadingDark : kPlotCursorReadingLight);
}

} // namespace mirast::desktop
