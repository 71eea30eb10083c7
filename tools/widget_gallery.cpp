/*
 * Builds a throwaway main window full of sample widgets, shows it, grabs it as an image and saves
 * one PNG per theme. writeWidgetGallery creates the folder and calls renderWidgetGallery twice;
 * each call switches the current theme, has buildWindow assemble the boxes and docks, and then
 * switches the theme back. The content helpers return widgets without a parent, which gain an
 * owner once a layout or dock takes them. The current theme is the state shared between renders,
 * and a QApplication must exist before either function runs.
 */
#include "tools/widget_gallery.h"

#include "desktop/foundation/brand_icon_canvas.h"
#include "desktop/foundation/combo_options_model.h"
#include "desktop/foundation/device_status_slide.h"
#include "desktop/foundation/display_settings_button.h"
#include "desktop/foundation/divided_table_header.h"
#include "desktop/foundation/item_delegate.h"
#include "desktop/foundation/settings_icon_engine.h"
#include "desktop/foundation/status_docking.h"
#include "desktop/foundation/theme_switch_button.h"
#include "desktop/foundation/workspace_icon_engine.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

namespace mirast::desktop {

namespace {

// The theme is handed on explicitly to the wordmark and the switch button, while the icon engines
// receive none. Object names such as workspaceTabs are what #name selectors in a Qt style sheet
// match, so renaming one can silently drop its styling.
QWidget* brandRow(UiTheme theme)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    auto* symbol = new QLabel;
    // Fits the symbol inside 25 by 44 pixels; with KeepAspectRatio one side may come out smaller,
    // so a square picture would become 25 by 25.
    symbol->setPixmap(QPixmap(QStringLiteral(":/brand/mirast-symbol.png"))
                          .scaled(25, 44, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* wordmark = new QLabel;
    wordmark->setPixmap(themedWordmarkPixmap(116, 25, theme));
    layout->addWidget(symbol);
    layout->addWidget(wordmark);
    auto* tabs = new QTabBar;
    tabs->setObjectName(QStringLiteral("workspaceTabs"));
    tabs->setDrawBase(false);
    tabs->setIconSize(QSize(15, 15));
    // The number selects the icon kind and is independent of the tab's position: the second tab
    // has index 1 but kind 2, the third has index 2 but kind 1. The array order is the order on
    // screen.
    const std::pair<int, const char*> pages[] = {{0, "通道配置"}, {2, "实时测量"}, {1, "标定换算"}, {3, "回放分析"}};
    // QIcon takes ownership of the engine it is given, so nothing here deletes it.
    for (const auto& [kind, text] : pages) tabs->addTab(QIcon(new WorkspaceIconEngine(kind)), QString::fromUtf8(text));
    tabs->setCurrentIndex(1);
    layout->addWidget(tabs);
    layout->addStretch();
    auto* settings = new QPushButton(QStringLiteral("设置"));
    settings->setObjectName(QStringLiteral("settingsButton"));
    settings->setIcon(QIcon(new SettingsIconEngine));
    settings->setIconSize(QSize(16, 16));
    settings->setFixedHeight(36);
    layout->addWidget(settings);
    layout->addWidget(new ThemeSwitchButton(theme == UiTheme::Dark));
    return row;
}

QWidget* controlsBox()
{
    auto* box = new QGroupBox(QStringLiteral("输入控件"));
    auto* grid = new QGridLayout(box);
    auto* combo = new QComboBox;
    auto* options = new ComboOptionsModel(combo);
    options->setOptions({{QStringLiteral("力 (N)"), 1}, {QStringLiteral("压力 (kPa)"), 2}});
    combo->setModel(options);
    auto* spin = new QDoubleSpinBox;
    // The precision comes before the value because QDoubleSpinBox rounds a value to its current
    // number of decimals.
    spin->setDecimals(3);
    spin->setValue(2.5);
    auto* edit = new QLineEdit(QStringLiteral("灵敏度 2.0 mV/V"));
    auto* disabled = new QLineEdit(QStringLiteral("已禁用"));
    disabled->setEnabled(false);
    auto* checked = new QCheckBox(QStringLiteral("导出所选通道"));
    checked->setChecked(true);
    auto* mixed = new QCheckBox(QStringLiteral("全选"));
    mixed->setTristate(true);
    mixed->setCheckState(Qt::PartiallyChecked);
    grid->addWidget(new QLabel(QStringLiteral("物理量")), 0, 0);
    grid->addWidget(combo, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("满量程")), 1, 0);
    grid->addWidget(spin, 1, 1);
    grid->addWidget(edit, 2, 0, 1, 2);
    grid->addWidget(disabled, 3, 0, 1, 2);
    grid->addWidget(checked, 4, 0);
    grid->addWidget(mixed, 4, 1);
    return box;
}

QWidget* buttonsBox(UiTheme theme)
{
    auto* box = new QGroupBox(QStringLiteral("按钮"));
    auto* layout = new QGridLayout(box);
    auto* primary = new QPushButton(QStringLiteral("开始采集"));
    primary->setObjectName(QStringLiteral("primaryAction"));
    // Qt does not re-evaluate property selectors in a style sheet when a property changes later,
    // so this is set before the window is first shown.
    primary->setProperty("leadAction", true);
    auto* record = new QPushButton(QStringLiteral("开始记录"));
    record->setObjectName(QStringLiteral("recordAction"));
    auto* freeze = new QPushButton(QStringLiteral("冻结显示"));
    freeze->setObjectName(QStringLiteral("freezeDisplay"));
    // setChecked has no effect on a button that is not checkable, so this call must come first.
    freeze->setCheckable(true);
    freeze->setChecked(true);
    auto* plain = new QPushButton(QStringLiteral("导出 CSV"));
    auto* off = new QPushButton(QStringLiteral("不可用"));
    off->setEnabled(false);
    layout->addWidget(primary, 0, 0);
    layout->addWidget(record, 0, 1);
    layout->addWidget(freeze, 0, 2);
    layout->addWidget(plain, 1, 0);
    layout->addWidget(off, 1, 1);
    auto* gear = new DisplaySettingsButton;
    // The alignment keeps the button at its preferred size; without it the layout may stretch the
    // button across the cell.
    layout->addWidget(gear, 1, 2, Qt::AlignLeft);
    auto* icon = new QLabel;
    icon->setPixmap(QPixmap::fromImage(windowsBrandIconCanvas(QImage(QStringLiteral(":/brand/mirast-symbol.png")), 48)));
    layout->addWidget(icon, 2, 0);
    auto* cursor = new QLabel(QStringLiteral("光标 1.250 s · 12.345 N"));
    cursor->setStyleSheet(plotCursorReadingStyleSheet(theme));
    layout->addWidget(cursor, 2, 1, 1, 2);
    return box;
}

QTableView* valuesTable()
{
    auto* model = new QStandardItemModel(0, 11);
    model->setHorizontalHeaderLabels({QStringLiteral("通道"), QStringLiteral("设备"), QStringLiteral("测量类型"),
                                      QStringLiteral("输入量程"), QStringLiteral("激励电压"), QStringLiteral("物理量"),
                                      QStringLiteral("单位"), QStringLiteral("采样率"), QStringLiteral("低通滤波"),
                                      QStringLiteral("当前值"), QStringLiteral("状态")});
    const char* names[] = {"桥路 1", "桥路 2", "IEPE 3"};
    for (int row = 0; row < 3; ++row) {
        QList<QStandardItem*> items;
        // Each column gets an item first, so the fixed indexes below are valid and columns without
        // text, such as 3 to 5 and 8, stay as empty cells.
        for (int column = 0; column < 11; ++column) items.append(new QStandardItem);
        items[0]->setText(QString::fromUtf8(names[row]));
        // Besides the visible text, column 0 carries the ids ch0 to ch2 under UserRole, and column
        // 10 carries a flag under UserRole + 1 that is false for the over-range row.
        items[0]->setData(QStringLiteral("ch%1").arg(row), Qt::UserRole);
        items[1]->setText(QStringLiteral("TQX500"));
        items[2]->setText(QStringLiteral("桥路 · 1/4桥"));
        items[6]->setText(QStringLiteral("N"));
        items[7]->setText(QStringLiteral("1000 SPS"));
        // Gives 12.345, 24.690 and 37.035; the 'f' format with three digits keeps the trailing
        // zero.
        items[9]->setText(QString::number(12.345 * (row + 1), 'f', 3));
        items[10]->setText(row == 2 ? QStringLiteral("⚠ 超量程") : QStringLiteral("真实设备采集中"));
        items[10]->setData(row != 2, Qt::UserRole + 1);
        if (row == 2) items[10]->setForeground(QColor("#bf2026"));
        model->appendRow(items);
    }
    auto* table = new QTableView;
    table->setObjectName(QStringLiteral("valuesTable"));
    // Installed before the resize settings below, because those act on the header the view holds
    // at that moment and would be lost if it were replaced afterwards.
    table->setHorizontalHeader(new DividedTableHeader(Qt::Horizontal, table));
    table->setModel(model);
    // setModel does not take ownership; the parent makes the model go away with the table.
    model->setParent(table);
    table->setItemDelegate(new TableItemDelegate(table));
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    // Must follow setModel, which gives the view a fresh selection model and so would drop an
    // earlier selection.
    table->selectRow(1);
    return table;
}

// The window becomes the dock's parent and setWidget passes the content to the dock. The dock has
// no area yet; the caller places it with addDockWidget.
QDockWidget* dock(QMainWindow& window, const char* name, const char* title, QWidget* content)
{
    auto* dock = new QDockWidget(QString::fromUtf8(title), &window);
    dock->setObjectName(QString::fromLatin1(name));
    dock->setWidget(content);
    return dock;
}

QWidget* devicePanel()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("deviceSidebar"));
    // Lets the style, and with it a style sheet, paint the background of this plain QWidget.
    panel->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(panel);
    auto* heading = new QLabel(QStringLiteral("通道"));
    heading->setObjectName(QStringLiteral("sidebarChannelHeading"));
    auto* info = new QLabel(QStringLiteral("TQX500 · 已连接"));
    info->setObjectName(QStringLiteral("sidebarDeviceInfo"));
    layout->addWidget(heading);
    layout->addWidget(info);
    // The slide is created on the panel but not added to the layout, which therefore neither
    // positions it nor reserves space for it.
    auto* slide = new DeviceStatusSlide(panel);
    slide->setObjectName(QStringLiteral("deviceStatusSlide"));
    layout->addStretch();
    return panel;
}

// The window has no parent, so the caller must delete it; the central widget and both docks go
// with it.
QMainWindow* buildWindow(UiTheme theme)
{
    auto* window = new QMainWindow;
    window->setStyleSheet(mainWindowStyleSheet(theme));
    auto* central = new QWidget;
    central->setObjectName(QStringLiteral("centralRoot"));
    auto* layout = new QGridLayout(central);
    layout->addWidget(brandRow(theme), 0, 0, 1, 2);
    layout->addWidget(controlsBox(), 1, 0);
    layout->addWidget(buttonsBox(theme), 1, 1);
    window->setCentralWidget(central);

    auto* devices = dock(*window, "devicesDock", "设备", devicePanel());
    auto* status = dock(*window, "channelStatusDock", "通道状态", valuesTable());
    window->addDockWidget(Qt::LeftDockWidgetArea, devices);
    window->addDockWidget(Qt::BottomDockWidgetArea, status);
    new StatusDocking(window, status, [](StatusDockPlacement) {}, {devices});
    window->statusBar()->showMessage(QStringLiteral("已就绪"));
    window->resize(1180, 720);
    return window;
}

} // namespace

QImage renderWidgetGallery(UiTheme theme)
{
    const UiTheme previous = currentTheme();
    // Set before the window is built, so that code reading the current theme during construction
    // or painting sees the requested one.
    setCurrentTheme(theme, false);
    QMainWindow* window = buildWindow(theme);
    window->show();
    // Lets the pending show, layout and paint events run before the grab.
    QApplication::processEvents();
    const QImage image = window->grab().toImage();
    // The image holds its own pixels and outlives the window. The window goes before the theme is
    // switched back, so it is never shown in the restored theme.
    delete window;
    setCurrentTheme(previous, false);
    return image;
}

bool writeWidgetGallery(const QString& folder)
{
    // mkpath also succeeds when the folder already exists; on failure nothing is rendered.
    if (!QDir().mkpath(folder)) return false;
    const QDir dir(folder);
    // Each result is stored before the two are combined, so a failed light save still leaves the
    // dark picture attempted, and the function then returns false.
    const bool light = renderWidgetGallery(UiTheme::Light).save(dir.filePath(QStringLiteral("gallery-light.png")));
    const bool dark = renderWidgetGallery(UiTheme::Dark).save(dir.filePath(QStringLiteral("gallery-dark.png")));
    return light && dark;
}

} // namespace mirast::desktop
