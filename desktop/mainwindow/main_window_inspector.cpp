/*
 * Builds the right-hand dock that describes the selected channel and keeps its texts current. The
 * dock is built once and its value labels are kept as members; from then on refreshInspector only
 * rewrites their texts. Which channel it shows depends on the page in front: the replay page has
 * its own selection, every other page shares the controller's. The width measurement reads the
 * finished widgets, so it works only after the dock has been built.
 */
#include "desktop/mainwindow/main_window.h"
#include "desktop/foundation/widget_updates.h"

#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/inspector_text.h"
#include "desktop/mainwindow/two_line_button.h"
#include "desktop/mainwindow/window_helpers.h"

#include <QDockWidget>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace mirast::desktop {
namespace {

// Row i carries caption i here and value i of InspectorValues in refreshInspector, so the two must
// keep the same order and the same length.
constexpr std::array<const char*, 6> kInspectorCaptions{"传感器", "输入", "采样率", "传感器量程", "低通滤波", "换算与标定"};

} // namespace

// Needs devicesDock_ to exist already, since the closing resizeDocks sets the widths of both side
// columns together.
void MainWindow::buildPropertiesDock()
{
    propertiesDock_ = new QDockWidget(uiText("通道属性"), this);
    // saveState and restoreState know a dock by its object name; with another name, stored layouts
    // no longer find this panel.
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
    channelProperties_ = new QLabel(panel);
    channelProperties_->setObjectName(QStringLiteral("channelProperties"));
    // Rich text built from escaped parts; the details dialog shows it.
    channelProperties_->setTextFormat(Qt::RichText);
    channelProperties_->setWordWrap(true);
    channelProperties_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    channelProperties_->hide();
    panelLayout->addWidget(channelProperties_);
    inspectorDevice_ = makeInspectorRow(panelLayout, uiText("采集器"), "inspectorDevice");
    for (std::size_t row = 0; row < kInspectorCaptions.size(); ++row) {
        // Gives inspectorValue_0 to inspectorValue_5. The array has to stay a named local, because
        // constData points into it during the call.
        const QByteArray name = QByteArrayLiteral("inspectorValue_") + QByteArray::number(static_cast<int>(row));
        inspectorValues_[row] = makeInspectorRow(panelLayout, uiText(kInspectorCaptions[row]), name.constData());
    }
    panelLayout->addSpacing(16);
    // A narrow panel breaks the buttons' texts onto two lines.
    editInspectorChannel_ = new TwoLineButton(uiText("编辑通道设置"), panel);
    editInspectorChannel_->setObjectName(QStringLiteral("editInspectorChannel"));
    connect(editInspectorChannel_, &QPushButton::clicked, this, [this] { showWorkspaceTab(0); });
    panelLayout->addWidget(editInspectorChannel_);
    showInspectorDetails_ = new TwoLineButton(uiText("查看设备与标定详情"), panel);
    showInspectorDetails_->setObjectName(QStringLiteral("showInspectorDetails"));
    connect(showInspectorDetails_, &QPushButton::clicked, this, [this] { showDeviceCalibrationDetails(); });
    panelLayout->addWidget(showInspectorDetails_);
    // Takes up the spare height, so the rows stay together at the top of a tall panel.
    panelLayout->addStretch();
    scroll->setWidget(panel);
    shellLayout->addWidget(scroll);
    propertiesDock_->setWidget(shell);
    addDockWidget(Qt::RightDockWidgetArea, propertiesDock_);
    propertiesDock_->show();
    // Comes last because the measurement goes through the dock's widget and both buttons. A needed
    // width of 310 is used as it is; one of 250 is raised to 270.
    resizeDocks({devicesDock_, propertiesDock_}, {236, std::max(270, propertiesDockWidthNeeded())}, Qt::Horizontal);
}

// The width at which the buttons' longer translations still fit on one line;
// the panel can be narrower, and they break onto two.
int MainWindow::propertiesDockWidthNeeded() const
{
    // Nothing is checked for null on this path: the shell, the named scroll area and its panel
    // must all be in place.
    auto* shell = propertiesDock_->widget();
    auto* scroll = shell->findChild<QScrollArea*>(QStringLiteral("propertiesScrollArea"));
    QWidget* panel = scroll->widget();
    // Style sheets take effect when a widget is polished, normally at its first show. Without this
    // the size hints would be those of unstyled widgets.
    for (QWidget* widget : std::initializer_list<QWidget*>{scroll, scroll->verticalScrollBar(), panel,
                                                            editInspectorChannel_, showInspectorDetails_})
        widget->ensurePolished();
    const QMargins panelMargins = panel->layout()->contentsMargins();
    // With a button hint of 200 and panel margins of 16 and 16, content is at least 232; the
    // shell's 12 and 12 and a scroll bar 14 wide bring the result to 270.
    int content = panel->minimumSizeHint().width();
    for (const QPushButton* button : {editInspectorChannel_, showInspectorDetails_})
        content = std::max(content, button->sizeHint().width() + panelMargins.left() + panelMargins.right());
    const QMargins margins = shell->layout()->contentsMargins();
    // The scroll bar counts even while it is hidden; otherwise its appearance would take the width
    // that keeps the texts on one line.
    return content + margins.left() + margins.right() + 2 * scroll->frameWidth()
           + scroll->verticalScrollBar()->sizeHint().width();
}

// Works from the current page and selection alone, so it can be called after any change. With no
// channel selected, every row shows a dash and the edit button is off.
void MainWindow::refreshInspector()
{
    const bool replay = workspaces_->currentIndex() == replayPage;
    const ChannelDescriptor* channel =
        replay ? channelById(controller_.visibleReplayChannels(), replaySelectedChannelId())
               : channelById(controller_.visibleChannels(), controller_.selectedChannelId());
    const QString device = channel ? measurementDeviceName(*channel) : QString();
    setTextIfChanged(inspectorDevice_, device.isEmpty() ? QStringLiteral("—") : device);
    InspectorValues values;
    values.fill(QStringLiteral("—"));
    // Filter and calibration state are asked of the controller for a live channel only; a replayed
    // one passes empty values in their place.
    if (channel)
        values = inspectorValues(*channel, replay, replay ? std::nullopt : controller_.lowPass(channel->id),
                                 replay ? QString() : controller_.storedCalibrationProblem(channel->deviceId),
                                 replay ? QString() : controller_.calibrationFileReason(channel->deviceId));
    for (std::size_t row = 0; row < values.size(); ++row)
        setTextIfChanged(inspectorValues_[row], values[row]);
    // A channel of a recording can be looked at but not edited from here, so the button stays off
    // on the replay page even with a selection.
    editInspectorChannel_->setEnabled(channel && !replay);
}

} // namespace mirast::desktop
