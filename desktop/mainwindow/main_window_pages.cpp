#include "desktop/mainwindow/main_window.h"
#include "desktop/panels/numeric_deck.h"

#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/device_status_slide.h"
#include "desktop/foundation/divided_table_header.h"
#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/layout_geometry_observer.h"
#include "desktop/mainwindow/measurement_splitter.h"
#include "desktop/mainwindow/numeric_scroll_area.h"
#include "desktop/mainwindow/status_table_header.h"
#include "desktop/mainwindow/window_helpers.h"
#include "desktop/panels/math_panel.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/spectrum_panel.h"
#include "desktop/plots/waveform.h"

#include <QDockWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mirast::desktop {
namespace {

QLabel* plainLabel(const QString& text, const char* objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Where a view of a later stage goes (panels, decks, spectrum); it carries
// the object name of the widget that will take its place.
QWidget* reservedPlace(const char* objectName)
{
    auto* widget = new QWidget;
    widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
}

QPushButton* pushButton(const char* objectName, const char* text, QWidget* parent)
{
    auto* button = new QPushButton(uiText(text), parent);
    button->setObjectName(QString::fromLatin1(objectName));
    return button;
}

// The deck above, the spectrum below in a hidden container that the toggle
// shows; the spectrum spans exactly the width of the deck.
void addSpectrumPanel(QVBoxLayout& layout, QWidget& deck, QWidget& panel, QPushButton& toggle,
                      const char* splitterName)
{
    auto* splitter = new MeasurementSplitter(&panel);
    splitter->setObjectName(QString::fromLatin1(splitterName));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(&deck);
    auto* container = new QWidget;
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(0);
    containerLayout->addWidget(&panel, 1);
    splitter->addWidget(container);
    container->hide();
    panel.hide();
    auto* observer = new LayoutGeometryObserver(container, {container, &deck}, [container, &deck, containerLayout] {
        if (!container->isVisible())
            return;
        const int x = deck.mapTo(container->window(), QPoint(0, 0)).x()
                      - container->mapTo(container->window(), QPoint(0, 0)).x();
        const QMargins margins(std::max(0, x), 0, std::max(0, container->width() - x - deck.width()), 0);
        if (containerLayout->contentsMargins() != margins)
            containerLayout->setContentsMargins(margins);
    });
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 1);
    layout.addWidget(splitter, 1);
    toggle.setCheckable(true);
    QObject::connect(&toggle, &QPushButton::toggled, &panel, [container, &panel, observer, splitter](bool on) {
        container->setVisible(on);
        panel.setVisible(on);
        if (!on)
            return;
        observer->schedule();
        const int height = splitter->height();
        splitter->setSizes({3 * height / 5, 2 * height / 5});
    });
}

} // namespace

void MainWindow::buildConfigurationPage()
{
    configModel_ = new ChannelModel(this);
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("configurationTabs"));
    auto* card = new QWidget;
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->addWidget(plainLabel(QString(), "muted", card));
    configTable_ = new QTableView(card);
    configTable_->setObjectName(QStringLiteral("configTable"));
    configTable_->setHorizontalHeader(new DividedTableHeader(Qt::Horizontal, configTable_));
    configTable_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    setupTable(configTable_, configModel_);
    cardLayout->addWidget(configTable_, 1);
    tabs->addTab(card, uiText("通道设置"));
    mathPanel_ = new MathPanel(controller_, tabs);
    mathPanel_->setObjectName(QStringLiteral("mathPanel"));
    tabs->addTab(mathPanel_, uiText("数字运算"));
    tabs->addTab(reservedPlace("acquisitionTaskPanel"), uiText("采集模式"));
    workspaces_->addWidget(tabs);
}

void MainWindow::buildLivePage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 4, 0, 0);
    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(uiText("实时测量"), "sectionTitle", page));
    acquisitionBadge_ = plainLabel(QString(), "acquisitionBadge", page);
    header->addWidget(acquisitionBadge_);
    QLabel* taskHint = plainLabel(QString(), "liveTaskHint", page);
    taskHint->hide();
    header->addWidget(taskHint);
    header->addStretch();
    layout->addLayout(header);
    liveCaption_ = plainLabel(QString(), "muted", page);
    layout->addWidget(liveCaption_);
    numericDeck_ = new NumericDeck(page, false);
    numericDeck_->setProperty("precisionTheme", true);
    numericDeck_->statisticsProvider = [this](const std::string& id, double seconds) {
        return controller_.engine().windowStatistics(id, seconds);
    };
    auto* numericArea = new NumericScrollArea(numericDeck_, "numericScrollArea");
    connect(numericDeck_, &NumericDeck::preferredHeightChanged, numericArea, [numericArea](int) { numericArea->updateHeight(); });
    layout->addWidget(numericArea);
    liveWaveform_ = new Waveform;
    liveWaveform_->setObjectName(QStringLiteral("liveWaveform"));
    liveDeck_ = new PlotDeck(liveWaveform_, page, false);
    liveSpectrum_ = new SpectrumPanel(page, SpectrumPanel::Mode::live);
    addSpectrumPanel(*layout, *liveDeck_, *liveSpectrum_, *toggleLiveSpectrum_, "liveSpectrumSplit");
    connectLivePlots();
    buildStatusDock();
    workspaces_->addWidget(page);
}

void MainWindow::buildStatusDock()
{
    channelStatusDock_ = new QDockWidget(uiText("通道数值与状态"), this);
    channelStatusDock_->setObjectName(QStringLiteral("channelStatusDock"));
    channelStatusDock_->setAllowedAreas(Qt::AllDockWidgetAreas);
    statusModel_ = new ChannelModel(this);
    valuesTable_ = new QTableView;
    valuesTable_->setObjectName(QStringLiteral("valuesTable"));
    valuesTable_->setHorizontalHeader(new StatusTableHeader(valuesTable_, statusModel_));
    setupTable(valuesTable_, statusModel_);
    exportCsv_ = pushButton("exportCsv", "导出 CSV", channelStatusDock_);
    exportCsv_->setToolTip(uiText("导出所选通道 CSV"));
    exportCsv_->setEnabled(false);
    exportCsv_->hide();
    for (int column : {2, 3, 4, 5, 8, 11})
        valuesTable_->setColumnHidden(column, true);
    valuesTable_->setMinimumHeight(120);
    QHeaderView* header = valuesTable_->horizontalHeader();
    header->setFixedHeight(40);
    header->setSectionResizeMode(1, QHeaderView::Interactive);
    header->setSectionResizeMode(7, QHeaderView::Interactive);
    header->resizeSection(7, 150);
    header->moveSection(header->visualIndex(7), header->visualIndex(9));
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    header->resizeSection(0, 128);
    header->setSectionResizeMode(6, QHeaderView::Interactive);
    header->resizeSection(6, 72);
    header->setSectionResizeMode(9, QHeaderView::Interactive);
    header->resizeSection(9, 120);
    header->moveSection(header->visualIndex(6), header->visualIndex(9));
    header->setSectionResizeMode(10, QHeaderView::Stretch);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("channelStatusContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 0, 16, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(valuesTable_);
    channelStatusDock_->setWidget(content);
    setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::BottomDockWidgetArea);
    addDockWidget(Qt::BottomDockWidgetArea, channelStatusDock_);
    resizeDocks({channelStatusDock_}, {200}, Qt::Vertical);
}

void MainWindow::buildReplayPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 8, 0, 0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(plainLabel(uiText("回放分析"), "sectionTitle", page));
    header->addStretch();
    QLabel* timestamp = plainLabel(QString(), "replayTimestamp", page);
    timestamp->setTextInteractionFlags(Qt::TextSelectableByMouse);
    timestamp->hide();
    header->addWidget(timestamp);
    layout->addLayout(header);
    replay_.widgets.timestamp = timestamp;
    layout->addWidget(buildReplayLoadBar(page));
    layout->addWidget(buildReplayPlaybackRow(page));
    auto* numericDeck = new NumericDeck(page, true);
    numericDeck->setObjectName(QStringLiteral("replayNumericDeck"));
    numericDeck->setProperty("precisionTheme", true);
    auto* numericArea = new NumericScrollArea(numericDeck, "replayNumericScrollArea");
    connect(numericDeck, &NumericDeck::preferredHeightChanged, numericArea, [numericArea](int) { numericArea->updateHeight(); });
    numericArea->hide();
    layout->addWidget(numericArea);
    replay_.widgets.numericDeck = numericDeck;
    replay_.widgets.numericArea = numericArea;

    auto* actions = replayDisplayActions_->layout();
    replay_.widgets.editDisplay = pushButton("editReplayDisplay", "编辑显示", replayDisplayActions_);
    actions->addWidget(replay_.widgets.editDisplay);
    QPushButton* editNumbers = pushButton("editReplayNumericDisplays", "编辑数值", replayDisplayActions_);
    editNumbers->setEnabled(false);
    actions->addWidget(editNumbers);
    replay_.widgets.editNumbers = editNumbers;
    toggleReplaySpectrum_ = pushButton("toggleReplaySpectrum", "FFT 频谱", replayDisplayActions_);
    toggleReplaySpectrum_->setToolTip(uiText("显示当前回放通道在游标附近的频谱"));
    toggleReplaySpectrum_->setEnabled(false);
    toggleReplaySpectrum_->setStyleSheet(spectrumToggleStyleSheet(currentTheme()));
    actions->addWidget(toggleReplaySpectrum_);
    openRecording_ = pushButton("openRecording", "打开记录", replayDisplayActions_);
    actions->addWidget(openRecording_);
    auto* replayWaveform = new Waveform;
    replayWaveform->setObjectName(QStringLiteral("replayWaveform"));
    replayDeck_ = new PlotDeck(replayWaveform, page, true);
    replayDeck_->setObjectName(QStringLiteral("replayPlotDeck"));
    replaySpectrum_ = new SpectrumPanel(page, SpectrumPanel::Mode::replay);
    addSpectrumPanel(*layout, *replayDeck_, *replaySpectrum_, *toggleReplaySpectrum_, "replaySpectrumSplit");
    replay_.widgets.waveform = replayWaveform;
    connectReplayView();
    workspaces_->addWidget(page);
}

void MainWindow::buildCalibrationPage()
{
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("calibrationScrollArea"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(reservedPlace("calibrationPanel"));
    workspaces_->insertWidget(calibrationPage, area);
}

void MainWindow::buildDevicesDock()
{
    devicesDock_ = new QDockWidget(uiText("设备与通道"), this);
    devicesDock_->setObjectName(QStringLiteral("devicesDock"));
    devicesDock_->setMinimumWidth(236);
    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("deviceSidebar"));
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(12, 4, 12, 12);
    layout->setSpacing(6);
    layout->addWidget(plainLabel(uiText("设备与通道"), "sidebarChannelHeading", sidebar));
    deviceTree_ = new QTreeWidget(sidebar);
    deviceTree_->setObjectName(QStringLiteral("deviceTree"));
    deviceTree_->setHeaderHidden(true);
    deviceTree_->setExpandsOnDoubleClick(false);
    deviceTree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    deviceTree_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    deviceTree_->setMinimumHeight(0);
    deviceTree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(deviceTree_, 1);

    auto* card = new QFrame(sidebar);
    card->setObjectName(QStringLiteral("sidebarStatusCard"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 10, 12, 8);
    cardLayout->setSpacing(3);
    auto* info = new QLabel(card);
    info->setObjectName(QStringLiteral("sidebarDeviceInfo"));
    info->setWordWrap(true);
    info->setTextFormat(Qt::RichText);
    auto* slide = new DeviceStatusSlide(info);
    slide->setObjectName(QStringLiteral("deviceStatusSlide"));
    cardLayout->addWidget(info);
    auto* navigation = new QWidget(card);
    auto* navigationLayout = new QHBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->addWidget(makeDeviceStatusArrow(navigation, "previousDeviceStatus", uiText("上一台设备"),
                                                      QStringLiteral("‹"), -1, {}));
    auto* pageNumber = plainLabel(QString(), "statusPageNumber", navigation);
    pageNumber->setAlignment(Qt::AlignCenter);
    navigationLayout->addWidget(pageNumber, 1);
    navigationLayout->addWidget(makeDeviceStatusArrow(navigation, "nextDeviceStatus", uiText("下一台设备"),
                                                      QStringLiteral("›"), 1, {}));
    navigation->hide();
    cardLayout->addWidget(navigation);
    layout->addWidget(card, 0);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("deviceSidebarScroll"));
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(sidebarScrollStyleSheet(currentTheme()));
    sidebar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    scroll->setWidget(sidebar);
    devicesDock_->setWidget(scroll);
    addDockWidget(Qt::LeftDockWidgetArea, devicesDock_);
}

void MainWindow::buildPropertiesDock()
{
    propertiesDock_ = new QDockWidget(uiText("通道属性"), this);
    propertiesDock_->setObjectName(QStringLiteral("propertiesDock"));
    propertiesDock_->setMinimumWidth(240);
    auto* shell = new QWidget;
    shell->setObjectName(QStringLiteral("inspectorShell"));
    shell->setStyleSheet(inspectorShellStyleSheet(currentTheme()));
    auto* shellLayout = new QVBoxLayout(shell);
    shellLayout->setContentsMargins(12, 0, 12, 12);
    auto* scroll = new QScrollArea(shell);
    scroll->setObjectName(QStringLiteral("propertiesScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("propertiesPanel"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(16, 20, 16, 16);
    auto* details = new QLabel(panel);
    details->setObjectName(QStringLiteral("channelProperties"));
    details->setTextFormat(Qt::RichText);
    details->setWordWrap(true);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details->hide();
    panelLayout->addWidget(details);
    panelLayout->addStretch();
    scroll->setWidget(panel);
    shellLayout->addWidget(scroll);
    propertiesDock_->setWidget(shell);
    addDockWidget(Qt::RightDockWidgetArea, propertiesDock_);
    propertiesDock_->show();
}

} // namespace mirast::desktop
