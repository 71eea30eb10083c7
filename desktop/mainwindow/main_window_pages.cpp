/*
 * Builds the configuration, live, replay and calibration pages and puts them into the workspaces_
 * stack, together with the docked status table that the live and replay pages share. The live and
 * replay pages have one structure: cards on top, then a splitter with the plots and a spectrum
 * that a button switches on, all inside a scrolling area. Layout observers keep the spectrum
 * aligned with the plots and in view. Buttons and action rows used here have to exist before the
 * page builder that dereferences them runs.
 */
#include "desktop/mainwindow/main_window.h"
#include "desktop/panels/numeric_deck.h"
#include "desktop/panels/calibration_panel.h"

#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/divided_table_header.h"
#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/sensor_nameplate_form.h"
#include "desktop/mainwindow/layout_geometry_observer.h"
#include "desktop/mainwindow/measurement_splitter.h"
#include "desktop/mainwindow/numeric_scroll_area.h"
#include "desktop/mainwindow/status_table_header.h"
#include "desktop/mainwindow/window_helpers.h"
#include "desktop/panels/acquisition_task_panel.h"
#include "desktop/panels/math_panel.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/spectrum_panel.h"
#include "desktop/plots/spectrum_plot.h"
#include "desktop/plots/waveform.h"

#include <QDockWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <memory>

namespace mirast::desktop {
namespace {

// Plain text keeps Qt from reading markup into a label's text, which automatic detection would do
// for a string that looks like HTML.
QLabel* plainLabel(const QString& text, const char* objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The text is the untranslated source string and goes through uiText here, so callers pass the
// literal and not a translated QString.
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
    // Dragging the handle cannot shrink the deck or the spectrum to nothing; the spectrum goes
    // away through the toggle alone.
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(&deck);
    // The wrapper takes the side margins, so the panel can be narrowed to the canvas without
    // changing its own layout. It has no parent until the splitter adopts it.
    auto* container = new QWidget;
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(0);
    containerLayout->addWidget(&panel, 1);
    splitter->addWidget(container);
    container->hide();
    // The panel is hidden along with its container because other code asks the panel itself:
    // refreshLivePlots skips the spectrum while isHidden() is true for it.
    panel.hide();
    // The spectrum spans exactly the plot canvas area, not the deck's margins.
    auto* area = deck.findChild<QScrollArea*>(QStringLiteral("plotScrollArea"));
    // A deck without a plotScrollArea falls back to its full width.
    QWidget* viewport = area ? area->viewport() : &deck;
    // Both left edges are mapped to window coordinates, as the two widgets sit in different
    // branches of the splitter. With the canvas at 60, the container at 10 and widths of 900 and
    // 1000, x is 50, so the left margin is 50 and the right one 1000 - 50 - 900 = 50. Negative
    // results become 0, since a canvas reaching past the container needs no inset.
    auto* observer = new LayoutGeometryObserver(container, {container, viewport}, [container, viewport, containerLayout] {
        // A hidden container has no dependable geometry yet; the toggle schedules another pass
        // once it is shown.
        if (!container->isVisible())
            return;
        const int x = viewport->mapTo(container->window(), QPoint(0, 0)).x()
                      - container->mapTo(container->window(), QPoint(0, 0)).x();
        const QMargins margins(std::max(0, x), 0, std::max(0, container->width() - x - viewport->width()), 0);
        // Setting margins starts a new layout pass, which may bring the observer back here.
        // Leaving equal margins alone lets that settle.
        if (containerLayout->contentsMargins() != margins)
            containerLayout->setContentsMargins(margins);
    });
    // The 2:1 stretch governs how later changes in height are shared out, while the sizes at
    // switch-on are set in the toggle handler below.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 1);
    layout.addWidget(splitter, 1);
    toggle.setCheckable(true);
    // The panel is the context object, so the connection ends with it and the captured reference
    // is not used afterwards.
    QObject::connect(&toggle, &QPushButton::toggled, &panel, [container, &panel, observer, splitter](bool on) {
        container->setVisible(on);
        panel.setVisible(on);
        if (!on)
            return;
        // The margins could not be computed while the container was hidden, so they are requested
        // now.
        observer->schedule();
        const int height = splitter->height();
        // Each switch-on divides the height anew, 500 pixels into 300 and 200 for example, and so
        // replaces a division the user had dragged before. Minimum sizes can still shift the
        // result.
        splitter->setSizes({3 * height / 5, 2 * height / 5});
    });
}

// Switched on, the spectrum is brought into view: in a low window it opens
// below the fold, and the lit button would be all that changes. The page keeps
// it in view while it settles, until the user scrolls or switches it off.
void revealSpectrumWhenSwitchedOn(QScrollArea& area, SpectrumPanel& panel, QPushButton& toggle)
{
    // The flag is shared by the three lambdas below and lives as long as any of them. It is true
    // from switch-on until the user scrolls or switches the spectrum off.
    auto pending = std::make_shared<bool>(false);
    const auto keepInView = [&area, &panel, pending] {
        if (!*pending || !panel.isVisible())
            return;
        // The page's position is the negated scroll offset: scrolled down by 300, its y is -300
        // and the visible rectangle starts at 300 in page coordinates.
        const QRect view(-area.widget()->pos(), area.viewport()->size());
        // A panel taller than the view can never fit whole, so the plot inside it becomes the
        // target; otherwise the test below would fail on every pass.
        QWidget* target = panel.height() <= view.height() ? static_cast<QWidget*>(&panel) : panel.plot();
        if (!view.contains(QRect(target->mapTo(area.widget(), QPoint(0, 0)), target->size())))
            area.ensureWidgetVisible(target, 0, 0);
    };
    // The panel, the page and the viewport are all watched, because a change in any of them while
    // the layout settles can push the spectrum out of view again.
    auto* reveal = new LayoutGeometryObserver(&panel, {&panel, area.widget(), area.viewport()}, keepInView);
    // The caller has to run addSpectrumPanel first. Its toggled handler is then connected earlier
    // and has already shown the panel when this one schedules a pass.
    QObject::connect(&toggle, &QPushButton::toggled, reveal, [reveal, pending](bool on) {
        *pending = on;
        if (on)
            reveal->schedule();
    });
    // actionTriggered comes from the user's scrolling by wheel, arrows or slider, not from the
    // value that ensureWidgetVisible sets, so the page's own scrolling does not cancel the
    // request.
    QObject::connect(area.verticalScrollBar(), &QScrollBar::actionTriggered, reveal, [pending] { *pending = false; });
}

// The plots and the cards keep the height they need to be read; when the
// window is too low for them the page scrolls instead of squeezing them over
// each other. The cards' rows are planned as if the page's scroll bar were
// not there.
QScrollArea* pageScrollArea(QWidget* page, const char* objectName, NumericDeck& cards)
{
    auto* area = new QScrollArea;
    area->setObjectName(QString::fromLatin1(objectName));
    // The page takes the width of the viewport and grows in height at least to its minimum; a
    // minimum above the viewport's height is what brings up the vertical bar.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(page);
    QScrollBar* bar = area->verticalScrollBar();
    // A maximum above 0 means the page is taller than the view: 900 pixels in a view of 700 give
    // 200, and the cards are told the bar's width. At 0 there is no bar and no allowance. Without
    // this, the bar's appearance could change the row plan, and the new height could remove the
    // bar again.
    QObject::connect(bar, &QScrollBar::rangeChanged, &cards, [&cards, bar](int, int maximum) {
        cards.setScrollBarAllowance(maximum > 0 ? bar->sizeHint().width() : 0);
    });
    return area;
}

} // namespace

void MainWindow::buildConfigurationPage()
{
    configModel_ = new ChannelModel(this);
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("configurationTabs"));
    tabs->addTab(buildChannelSettingsTab(), uiText("通道设置"));
    mathPanel_ = new MathPanel(controller_, tabs);
    mathPanel_->setObjectName(QStringLiteral("mathPanel"));
    tabs->addTab(mathPanel_, uiText("数字运算"));
    // Created without a parent; addTab hands it to the tab widget.
    taskPanel_ = new AcquisitionTaskPanel(&controller_);
    connect(taskPanel_, &AcquisitionTaskPanel::taskStarted, this, &MainWindow::onTaskStarted);
    tabs->addTab(taskPanel_, uiText("采集模式"));
    // Pages get their stack index from the order in which they are added, and other code compares
    // currentIndex() with constants such as replayPage. The builders therefore have to be called
    // in the order those constants expect.
    workspaces_->addWidget(tabs);
}

// toggleLiveSpectrum_ must exist beforehand. Inside, the cards, the deck and the spectrum are
// created before connectLivePlots, which connects to all three.
void MainWindow::buildLivePage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 4, 0, 0);
    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(uiText("实时测量"), "sectionTitle", page));
    acquisitionBadge_ = plainLabel(QString(), "acquisitionBadge", page);
    header->addWidget(acquisitionBadge_);
    liveTaskHint_ = plainLabel(QString(), "liveTaskHint", page);
    // Stays out of the header until refreshTaskHint has something to show.
    liveTaskHint_->hide();
    header->addWidget(liveTaskHint_);
    header->addStretch();
    layout->addLayout(header);
    liveCaption_ = plainLabel(QString(), "muted", page);
    layout->addWidget(liveCaption_);
    numericDeck_ = new NumericDeck(page, false);
    numericDeck_->setProperty("precisionTheme", true);
    // The deck asks for statistics when it needs them, and the call goes to the engine at that
    // moment rather than to a stored snapshot.
    numericDeck_->statisticsProvider = [this](const std::string& id, double seconds) {
        return controller_.engine().windowStatistics(id, seconds);
    };
    auto* numericArea = new NumericScrollArea(numericDeck_, "numericScrollArea");
    // The signal's height is ignored; the area works out its own height from the deck it holds.
    connect(numericDeck_, &NumericDeck::preferredHeightChanged, numericArea, [numericArea](int) { numericArea->updateHeight(); });
    layout->addWidget(numericArea);
    liveWaveform_ = new Waveform;
    liveWaveform_->setObjectName(QStringLiteral("liveWaveform"));
    liveDeck_ = new PlotDeck(liveWaveform_, page, false);
    liveSpectrum_ = new SpectrumPanel(page, SpectrumPanel::Mode::live);
    addSpectrumPanel(*layout, *liveDeck_, *liveSpectrum_, *toggleLiveSpectrum_, "liveSpectrumSplit");
    connectLivePlots();
    buildStatusDock();
    QScrollArea* area = pageScrollArea(page, "livePageScrollArea", *numericDeck_);
    revealSpectrumWhenSwitchedOn(*area, *liveSpectrum_, *toggleLiveSpectrum_);
    workspaces_->addWidget(area);
}

void MainWindow::buildStatusDock()
{
    channelStatusDock_ = new QDockWidget(uiText("通道数值与状态"), this);
    // The name also forms that of the dock's toggle action, and QMainWindow uses it to recognise
    // the dock in a saved layout, so changing it breaks both.
    channelStatusDock_->setObjectName(QStringLiteral("channelStatusDock"));
    channelStatusDock_->setAllowedAreas(Qt::AllDockWidgetAreas);
    statusModel_ = new ChannelModel(this);
    valuesTable_ = new QTableView;
    valuesTable_->setObjectName(QStringLiteral("valuesTable"));
    // The header is replaced before anything is configured, because resize modes, hidden columns
    // and section order belong to the header object and would be lost with it.
    valuesTable_->setHorizontalHeader(new StatusTableHeader(valuesTable_, statusModel_));
    setupTable(valuesTable_, statusModel_);
    exportCsv_ = pushButton("exportCsv", "导出 CSV", channelStatusDock_);
    exportCsv_->setToolTip(uiText("导出所选通道 CSV"));
    exportCsv_->setEnabled(false);
    exportCsv_->hide();
    // Of columns 0 to 11, this leaves 0, 1, 6, 7, 9 and 10 visible. Hidden columns still count in
    // the visual indexes used by the moves below.
    for (int column : {2, 3, 4, 5, 8, 11})
        valuesTable_->setColumnHidden(column, true);
    // The header and one row: the panel gives way to the plots before they
    // have to scroll.
    valuesTable_->setMinimumHeight(40 + 38 + 2);
    QHeaderView* header = valuesTable_->horizontalHeader();
    header->setFixedHeight(40);
    // No column here is sized to its contents: with any such mode left as the
    // header's default, every live value would have it measure all rows again
    // and repaint the whole panel.
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(1, QHeaderView::Interactive);
    header->setSectionResizeMode(7, QHeaderView::Interactive);
    header->resizeSection(7, 150);
    // moveSection takes visual positions, not column numbers, hence the lookups. Starting from the
    // natural order, this puts 7 right after 9, and the later move puts 6 between them, so the
    // visible columns read 0, 1, 9, 6, 7, 10. Swapping the two moves would give another order.
    header->moveSection(header->visualIndex(7), header->visualIndex(9));
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    header->resizeSection(0, 128);
    header->setSectionResizeMode(6, QHeaderView::Interactive);
    header->resizeSection(6, 72);
    header->setSectionResizeMode(9, QHeaderView::Interactive);
    header->resizeSection(9, 120);
    header->moveSection(header->visualIndex(6), header->visualIndex(9));
    // The one stretching column takes up whatever width the others leave.
    header->setSectionResizeMode(10, QHeaderView::Stretch);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("channelStatusContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 0, 16, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(valuesTable_);
    channelStatusDock_->setWidget(content);
    // Giving both lower corners to the bottom area lets the status panel run the full width
    // beneath the side docks.
    setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::BottomDockWidgetArea);
    addDockWidget(Qt::BottomDockWidgetArea, channelStatusDock_);
    // The height can be set only after the dock has been added to an area.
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
    QLabel* timestamp = plainLabel(QString(), "replayTimestamp", page);
    timestamp->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The times keep to the right of the title's line and break onto a
    // second line only where the page is too narrow for them, rather than
    // widening the page past its view.
    timestamp->setWordWrap(true);
    timestamp->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    timestamp->hide();
    // The stretch gives the label the rest of the line, so its right alignment reaches the page's
    // edge.
    header->addWidget(timestamp, 1);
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

    // replayDisplayActions_ needs a layout by now. The buttons appear in it in the order of the
    // calls below.
    auto* actions = replayDisplayActions_->layout();
    replay_.widgets.editDisplay = pushButton("editReplayDisplay", "编辑显示", replayDisplayActions_);
    actions->addWidget(replay_.widgets.editDisplay);
    QPushButton* editNumbers = pushButton("editReplayNumericDisplays", "编辑数值", replayDisplayActions_);
    editNumbers->setEnabled(false);
    actions->addWidget(editNumbers);
    replay_.widgets.editNumbers = editNumbers;
    // Made before addSpectrumPanel, which makes it checkable and connects it. It starts disabled,
    // as no recording is loaded.
    toggleReplaySpectrum_ = pushButton("toggleReplaySpectrum", "FFT 频谱", replayDisplayActions_);
    toggleReplaySpectrum_->setToolTip(uiText("显示当前回放通道在游标附近的频谱"));
    toggleReplaySpectrum_->setEnabled(false);
    // The style is computed for the theme in force now and does not follow a later change by
    // itself.
    toggleReplaySpectrum_->setStyleSheet(spectrumToggleStyleSheet(currentTheme()));
    actions->addWidget(toggleReplaySpectrum_);
    // buildMenus connects its open entry to this button, so the replay page has to be built before
    // the menus.
    openRecording_ = pushButton("openRecording", "打开记录", replayDisplayActions_);
    actions->addWidget(openRecording_);
    auto* replayWaveform = new Waveform;
    replayWaveform->setObjectName(QStringLiteral("replayWaveform"));
    replayDeck_ = new PlotDeck(replayWaveform, page, true);
    replayDeck_->setObjectName(QStringLiteral("replayPlotDeck"));
    replaySpectrum_ = new SpectrumPanel(page, SpectrumPanel::Mode::replay);
    addSpectrumPanel(*layout, *replayDeck_, *replaySpectrum_, *toggleReplaySpectrum_, "replaySpectrumSplit");
    replay_.widgets.waveform = replayWaveform;
    // Comes after replay_.widgets has been filled, so the connections find every widget created
    // above.
    connectReplayView();
    refreshReplayInvitation();
    QScrollArea* area = pageScrollArea(page, "replayPageScrollArea", *numericDeck);
    revealSpectrumWhenSwitchedOn(*area, *replaySpectrum_, *toggleReplaySpectrum_);
    workspaces_->addWidget(area);
}

// nameplateForm_ must exist already, as its action row is handed to the panel.
void MainWindow::buildCalibrationPage()
{
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("calibrationScrollArea"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    calibrationPanel_ = new CalibrationPanel(&controller_, nameplateForm_, this, nameplateForm_->actionRow());
    linkCalibrationPanel();
    area->setWidget(calibrationPanel_);
    // Inserted at a fixed index instead of appended. Pages already at or after that index move up
    // by one, and an index beyond the end appends, so the time of this call affects the final
    // order.
    workspaces_->insertWidget(calibrationPage, area);
}

} // namespace mirast::desktop
