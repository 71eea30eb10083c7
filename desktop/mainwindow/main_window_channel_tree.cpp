/*
 * Shows channels in a tree grouped by device and passes row changes in the tree and tables on to
 * channel selection. The replay page lists and selects replay channels and allows no renaming; the
 * other pages work on the live channels. refreshChannelTree rebuilds the items and then restores
 * the current one, with signals blocked so that neither step counts as a user's choice. Double
 * click, F2 and the context menu all lead to editTreeChannelName, and the finished edit comes back
 * through commitTreeChannelName.
 */
#include "desktop/mainwindow/main_window.h"

#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"
#include "desktop/plots/plot_trace_rules.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace mirast::desktop {
namespace {

// Channel items carry the first role and device items the second, so an empty channel id is how
// the code recognises a device row.
constexpr int kChannelIdRole = Qt::UserRole;
constexpr int kDeviceIdRole = Qt::UserRole + 1;

// The circle spans 2 to 10 in a 12 pixel square, which leaves a clear margin of 2 pixels on each
// side.
QPixmap channelDot(const QColor& colour)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(2, 2, 8, 8));
    return pixmap;
}

// Gives an empty string for a null item as well as for a device row, so callers need a single
// check for both.
QString itemChannelId(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kChannelIdRole).toString() : QString();
}

} // namespace

void MainWindow::buildChannelTree(QWidget* parent)
{
    deviceTree_ = new QTreeWidget(parent);
    deviceTree_->setObjectName(QStringLiteral("deviceTree"));
    deviceTree_->setHeaderHidden(true);
    deviceTree_->setExpandsOnDoubleClick(false);
    // The view must not open an editor by itself: editing starts through editTreeChannelName,
    // which first checks the page and the recording state.
    deviceTree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The ignored vertical size hint and the minimum of 0 let the surrounding layout decide the
    // height, however many channels there are.
    deviceTree_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    deviceTree_->setMinimumHeight(0);
    deviceTree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (QAbstractItemDelegate* delegate = makeChannelNameDelegate(
            [this](std::string id, QString name) { commitTreeChannelName(id, name); }))
        deviceTree_->setItemDelegate(delegate);
    connect(deviceTree_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { editTreeChannelName(item); });
    renameChannelAction_ = new QAction(uiText("修改通道名"), deviceTree_);
    renameChannelAction_->setObjectName(QStringLiteral("renameChannelAction"));
    renameChannelAction_->setShortcut(QKeySequence(Qt::Key_F2));
    // F2 works while the tree itself has the focus, which leaves the key free for other widgets.
    // The action must also be added to the tree for the shortcut to work.
    renameChannelAction_->setShortcutContext(Qt::WidgetShortcut);
    deviceTree_->addAction(renameChannelAction_);
    connect(renameChannelAction_, &QAction::triggered, this,
            [this] { editTreeChannelName(deviceTree_->currentItem()); });
    deviceTree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(deviceTree_, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { onTreeContextMenu(position); });
}

void MainWindow::commitTreeChannelName(const std::string& id, const QString& name)
{
    // Checked again here, because the page may have changed while the editor was open.
    if (workspaces_->currentIndex() == replayPage)
        return;
    // The editor is still closing; the rename reloads the channels and with
    // them the tree, so it waits for the next turn of the event loop.
    QTimer::singleShot(0, this, [this, id, name] { controller_.renameChannel(id, name); });
}

void MainWindow::refreshChannelTree()
{
    // Clearing the tree would otherwise report a changed current item and could select another
    // channel in the middle of the rebuild.
    const QSignalBlocker blocker(deviceTree_);
    deviceTree_->clear();
    const bool replay = workspaces_->currentIndex() == replayPage;
    const auto& channels = replay ? controller_.visibleReplayChannels() : controller_.visibleChannels();
    // Devices in order of first appearance. Channels of one device need not be adjacent: with
    // devices A, B, A the third channel joins the first group.
    std::vector<std::pair<std::string, QTreeWidgetItem*>> devices;
    for (std::size_t position = 0; position < channels.size(); ++position) {
        const ChannelDescriptor& channel = channels[position];
        auto device = std::find_if(devices.begin(), devices.end(),
                                   [&](const auto& entry) { return entry.first == channel.deviceId; });
        if (device == devices.end()) {
            auto* item = new QTreeWidgetItem(deviceTree_, {measurementDeviceName(channel)});
            item->setData(0, kDeviceIdRole, QString::fromStdString(channel.deviceId));
            // Expanding takes effect because the item already belongs to the tree; on a detached
            // item it would do nothing.
            item->setExpanded(true);
            devices.emplace_back(channel.deviceId, item);
            device = devices.end() - 1;
        }
        auto* item = new QTreeWidgetItem(device->second, {dataText(channel.name)});
        // The colour follows the position in the whole visible list, not within the device. If the
        // first device has two channels at 0 and 1, the second device starts with colour 2.
        item->setData(0, Qt::DecorationRole, channelDot(curvePaletteColor(position)));
        item->setData(0, kChannelIdRole, QString::fromStdString(channel.id));
        // Without this flag editItem opens no editor, so replay channels cannot be renamed.
        if (!replay)
            item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    syncChannelTreeSelection();
}

void MainWindow::syncChannelTreeSelection()
{
    const QSignalBlocker blocker(deviceTree_);
    const QString id = QString::fromStdString(workspaces_->currentIndex() == replayPage ? replaySelectedChannelId()
                                                                                       : controller_.selectedChannelId());
    for (QTreeWidgetItemIterator it(deviceTree_); *it; ++it) {
        // Device rows also return an empty id, so without the first test an empty selection would
        // match the first device.
        if (!id.isEmpty() && itemChannelId(*it) == id) {
            deviceTree_->setCurrentItem(*it);
            return;
        }
    }
    // The selected channel is not in the tree, for example because it is not among the visible
    // ones, so no row stays current.
    deviceTree_->setCurrentItem(nullptr);
}

// Accepts a null item, as F2 may be pressed with no current row; null and device rows are ignored.
void MainWindow::editTreeChannelName(QTreeWidgetItem* item)
{
    if (workspaces_->currentIndex() == replayPage || itemChannelId(item).isEmpty())
        return;
    const std::int32_t recording = controller_.snapshot().recording.state;
    if (recording == RecordingState::kRecording || recording == RecordingState::kFinishing) {
        setFailureNotice(uiText("请先停止记录并等待保存完成，再修改通道名称"));
        return;
    }
    deviceTree_->editItem(item, 0);
}

void MainWindow::onTreeContextMenu(const QPoint& position)
{
    QTreeWidgetItem* item = deviceTree_->itemAt(position);
    if (workspaces_->currentIndex() == replayPage || itemChannelId(item).isEmpty())
        return;
    // The rename action works on the current item, so the clicked row has to become current before
    // the menu opens.
    deviceTree_->setCurrentItem(item);
    QMenu menu(deviceTree_);
    menu.addAction(renameChannelAction_);
    // The position is relative to the viewport, not to the tree widget, so it is mapped from
    // there.
    menu.exec(deviceTree_->viewport()->mapToGlobal(position));
}

void MainWindow::onTreeSelectionChanged()
{
    QTreeWidgetItem* item = deviceTree_->currentItem();
    if (!item)
        return;
    const QString id = itemChannelId(item);
    // A channel row selects its channel, and the properties text is left to that selection. A
    // device row has no channel to select, so its own details are written below.
    if (!id.isEmpty()) {
        if (workspaces_->currentIndex() == replayPage)
            selectReplayChannel(id.toStdString());
        else
            selectLiveCalibrationChannel(id.toStdString());
        return;
    }
    // The label receives HTML, so the device name and connection label are escaped to keep their
    // characters from acting as tags.
    const QString source = controller_.hardwareMode() ? controller_.connectionLabel().toHtmlEscaped() : uiText("模拟设备");
    channelProperties_->setText(QStringLiteral("<h3>") + item->text(0).toHtmlEscaped() + QStringLiteral("</h3><p>")
                                + source + QStringLiteral("</p><p>") + uiText("独立设备时钟") + QStringLiteral("</p>"));
}

void MainWindow::onTableRowChanged(const QTableView* view, const QModelIndex& current)
{
    // An emptied or reset table reports an invalid index, which must not be turned into an empty
    // channel id.
    if (!current.isValid() || current.row() < 0 || current.column() < 0 || !current.model())
        return;
    const std::string id = current.data(ChannelModel::channelIdRole).toString().toStdString();
    // Only the values table shows replay channels, and only on the replay page; a row of another
    // table selects a live channel there too.
    if (view == valuesTable_ && workspaces_->currentIndex() == replayPage)
        selectReplayChannel(id);
    else
        selectLiveCalibrationChannel(id);
}

} // namespace mirast::desktop
