/*
 * Builds the sidebar of devices and channels with its status card, and handles choosing,
 * connecting and disconnecting devices. A pick or click starts a change in the controller; its end
 * arrives in onConnectionChangeFinished, and connectionDialogTitle_ carries the dialog title
 * between the two. The refresh functions then rebuild the selector rows, button and card from the
 * controller's state. Live cards are paged by device, with currentDevicePageKey_ holding the page
 * the user turned to.
 */
#include "desktop/mainwindow/main_window.h"
#include "desktop/foundation/widget_updates.h"

#include "desktop/controller/file_failure.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/device_status_slide.h"
#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/device_scenario_model.h"
#include "desktop/mainwindow/device_status_card.h"
#include "desktop/mainwindow/window_helpers.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDockWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStringList>
#include <QToolButton>
#include <QTreeWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

namespace mirast::desktop {
namespace {

// Keeps the last message the controller emits during one device operation,
// so that a failure dialog can say why.
class MessageCatcher {
public:
    // The lambda writes through this, which is why the class cannot be copied. Each message
    // overwrites the one before.
    explicit MessageCatcher(Controller& controller)
        : connection_(QObject::connect(&controller, &Controller::message, &controller,
                                       [this](const QString& text) { text_ = text; }))
    {
    }
    ~MessageCatcher() { QObject::disconnect(connection_); }
    MessageCatcher(const MessageCatcher&) = delete;
    MessageCatcher& operator=(const MessageCatcher&) = delete;

    // Writable, so that a caller can put in a reason of its own, as onConnectClicked does when the
    // device list has changed.
    QString& text() { return text_; }
    // Stops listening but keeps the text. Disconnecting once more in the destructor does no harm.
    void release() { QObject::disconnect(connection_); }

private:
    QString text_;
    QMetaObject::Connection connection_;
};

// The fallback is passed untranslated and goes through uiText here, so it must be a source text
// and not one already translated.
QString detailOr(const QString& caught, const char* fallback)
{
    return caught.isEmpty() ? uiText(fallback) : caught;
}

// English needs the singular; the Chinese texts read the same either way.
QString channelCountText(qsizetype count)
{
    return count == 1 ? uiText("1 个通道") : uiText("%1 个通道").arg(count);
}

} // namespace

QWidget* MainWindow::buildScenarioGroup(QWidget* parent)
{
    auto* scenario = new QFrame(parent);
    scenario->setObjectName(QStringLiteral("acquisitionScenario"));
    auto* layout = new QHBoxLayout(scenario);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(6);
    scenarioSelect_ = new QComboBox(scenario);
    scenarioSelect_->setObjectName(QStringLiteral("scenarioSelect"));
    scenarioSelect_->setAccessibleName(uiText("设备场景"));
    // The selector is the model's parent, so both go together. Rows are filled by
    // refreshDeviceActions.
    scenarioModel_ = new DeviceScenarioModel(scenarioSelect_);
    scenarioSelect_->setModel(scenarioModel_);
    scenarioSelect_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    scenarioSelect_->setFixedHeight(36);
    scenarioSelect_->setToolTip(uiText("选择真实设备后，可在旁边连接或断开。"));
    connectTqx500_ = new QPushButton(uiText("连接"), scenario);
    connectTqx500_->setObjectName(QStringLiteral("connectTqx500"));
    connectTqx500_->setCursor(Qt::PointingHandCursor);
    connectTqx500_->setFixedHeight(36);
    connectTqx500_->setMinimumWidth(80);
    layout->addWidget(scenarioSelect_, 0, Qt::AlignVCenter);
    layout->addWidget(connectTqx500_, 0, Qt::AlignVCenter);
    return scenario;
}

// buildChannelTree has to run before deviceTree_ is added to the layout. The tree has the stretch,
// so it takes the spare height and the status card stays at the bottom.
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
    auto* heading = new QLabel(uiText("设备与通道"), sidebar);
    heading->setObjectName(QStringLiteral("sidebarChannelHeading"));
    heading->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    buildChannelTree(sidebar);
    layout->addWidget(deviceTree_, 1);
    buildDeviceStatusCard(layout);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("deviceSidebarScroll"));
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(sidebarScrollStyleSheet(currentTheme()));
    // With the height policy ignored, the scroll area fits the sidebar to its viewport instead of
    // to the content's height. Without it, a tall sidebar would be cut off at the bottom, as the
    // vertical scroll bar is off.
    sidebar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    scroll->setWidget(sidebar);
    devicesDock_->setWidget(scroll);
    addDockWidget(Qt::LeftDockWidgetArea, devicesDock_);
}

// Builds the card without a parent; adding it to the sidebar's layout at the end gives it one. The
// slide is a child of the info label, so it can lie over the label during a page turn.
void MainWindow::buildDeviceStatusCard(QVBoxLayout* sidebar)
{
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("sidebarStatusCard"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 10, 12, 8);
    cardLayout->setSpacing(3);
    sidebarDeviceInfo_ = new QLabel(card);
    sidebarDeviceInfo_->setObjectName(QStringLiteral("sidebarDeviceInfo"));
    sidebarDeviceInfo_->setWordWrap(true);
    // Rich text for the coloured dot; every variable part is escaped.
    sidebarDeviceInfo_->setTextFormat(Qt::RichText);
    deviceStatusSlide_ = new DeviceStatusSlide(sidebarDeviceInfo_);
    deviceStatusSlide_->setObjectName(QStringLiteral("deviceStatusSlide"));
    cardLayout->addWidget(sidebarDeviceInfo_);
    deviceStatusNavigation_ = new QWidget(card);
    auto* navigationLayout = new QHBoxLayout(deviceStatusNavigation_);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    // Both arrows share this handler and differ in the step they pass, -1 or 1.
    const auto flip = [this](int step) { flipDeviceStatus(step); };
    navigationLayout->addWidget(makeDeviceStatusArrow(deviceStatusNavigation_, "previousDeviceStatus",
                                                      uiText("上一台设备"), QStringLiteral("‹"), -1, flip));
    statusPageNumber_ = new QLabel(deviceStatusNavigation_);
    statusPageNumber_->setObjectName(QStringLiteral("statusPageNumber"));
    statusPageNumber_->setTextFormat(Qt::PlainText);
    statusPageNumber_->setAlignment(Qt::AlignCenter);
    navigationLayout->addWidget(statusPageNumber_, 1);
    navigationLayout->addWidget(makeDeviceStatusArrow(deviceStatusNavigation_, "nextDeviceStatus",
                                                      uiText("下一台设备"), QStringLiteral("›"), 1, flip));
    // Stays hidden until showDeviceStatusCard is given at least two pages.
    deviceStatusNavigation_->hide();
    cardLayout->addWidget(deviceStatusNavigation_);
    sidebar->addWidget(card, 0);
}

// Brings the selector, button, cursor and tooltips in line with the controller. During a wait
// without configuration rights the selector is locked, yet the button stays usable for cancelling.
void MainWindow::refreshDeviceControls()
{
    const bool waiting = controller_.connectionWaiting();
    const bool enabled = controller_.canConfigure() && !pendingDraft_;
    scenarioSelect_->setEnabled(enabled);
    // While a device is waited for, the button cancels the wait.
    connectTqx500_->setEnabled(enabled || waiting);
    // The window stays usable; the cursor tells that work goes on beside it.
    if (waiting != testAttribute(Qt::WA_SetCursor) || waiting != (cursor().shape() == Qt::BusyCursor)) {
        if (waiting)
            setCursor(Qt::BusyCursor);
        else
            unsetCursor();
    }
    // A draft holds the selector without any other sign in the sidebar; a
    // wait says that it ends with the connection or with the button beside,
    // a save that it ends with the device's answer.
    if (controller_.nameplateSaveRunning())
        setToolTipIfChanged(scenarioSelect_, deviceWaitTip());
    else if (pendingDraft_)
        setToolTipIfChanged(scenarioSelect_, uiText("铭牌参数尚未保存：请先保存或放弃修改，再切换设备场景。"));
    else if (waiting)
        setToolTipIfChanged(scenarioSelect_, deviceWaitTip());
    else
        setToolTipIfChanged(scenarioSelect_, uiText("选择真实设备后，可在旁边连接或断开。"));
    refreshDeviceActions();
}

// Rebuilds the selector rows and finds the user's choice again among them, then sets the button's
// text and tooltip from the chosen row.
void MainWindow::refreshDeviceActions()
{
    // New rows would shift the entries under an open popup, so the refresh is left out while it is
    // shown. The flag keeps the function from entering itself.
    if (refreshingDeviceActions_ || scenarioSelect_->view()->isVisible())
        return;
    const QScopedValueRollback guard(refreshingDeviceActions_, true);
    // Silences the selector's own signals while its rows and index change; the model's signals
    // still reach it.
    const QSignalBlocker blocker(scenarioSelect_);
    const int previous = scenarioSelect_->currentIndex();
    // Read before setRows, since a row number may stand for another device afterwards. The device
    // is found again by port and USB serial number together, so a different one on the same port
    // does not count as the same choice.
    const QString port = scenarioSelect_->currentData(DeviceScenarioModel::portRole).toString();
    const QString usbSerial = scenarioSelect_->currentData(DeviceScenarioModel::usbSerialRole).toString();
    scenarioModel_->setRows(DeviceScenarioModel::rowsFor(controller_.availableTqx500Devices()));
    // The fallback when the chosen device is no longer listed. If it was unplugged in hardware
    // mode, the choice becomes all devices; outside hardware mode it becomes the simulator. Rows
    // without a port skip the search and also end here.
    int index = previous == DeviceScenarioModel::allDevicesRow || controller_.hardwareMode()
                    ? DeviceScenarioModel::allDevicesRow
                    : DeviceScenarioModel::simulatorRow;
    const auto& rows = scenarioModel_->rows();
    for (int row = DeviceScenarioModel::firstDeviceRow; !port.isEmpty() && row < rows.size(); ++row) {
        if (rows[row].value(DeviceScenarioModel::portRole).toString() == port
            && rows[row].value(DeviceScenarioModel::usbSerialRole).toString() == usbSerial) {
            index = row;
            break;
        }
    }
    if (scenarioSelect_->currentIndex() != index)
        scenarioSelect_->setCurrentIndex(index);
    // Remembered so that showScenarioInForce can return to this row after a refused pick.
    scenarioShown_ = index;
    const bool connected = rows[index].value(DeviceScenarioModel::connectedRole).toBool();
    if (controller_.connectionWaiting()) {
        setTextIfChanged(connectTqx500_, uiText("连接中…"));
        setToolTipIfChanged(connectTqx500_, uiText("正在连接设备，窗口可继续使用；点击取消连接。"));
        return;
    }
    setTextIfChanged(connectTqx500_, connected ? uiText("断开") : uiText("连接"));
    if (controller_.nameplateSaveRunning()) {
        setToolTipIfChanged(connectTqx500_, deviceWaitTip());
        return;
    }
    setToolTipIfChanged(connectTqx500_, index >= DeviceScenarioModel::firstDeviceRow
                                            ? plainToolTip(rows[index].value(Qt::DisplayRole).toString())
                                            : uiText("同时连接所有已接入的TQX500；连接仅查询，开始预览才开启激励。"));
}

void MainWindow::onScenarioActivated(int index)
{
    // Another device set drops the channel whose points are being captured.
    if (refuseScenarioSwitch()) {
        showScenarioInForce();
        return;
    }
    // Forgets the page the user had turned to, so that the card follows the new choice.
    currentDevicePageKey_.clear();
    stopDeviceStatusSlide();
    const bool allowed = controller_.canConfigure() && !pendingDraft_;
    if (index == DeviceScenarioModel::simulatorRow && allowed) {
        // The flag is set just for the duration of this call, marking the channel change as the
        // user's own.
        const QScopedValueRollback userChange(userChangesChannels_, true);
        controller_.setScenario(false);
    } else if (index >= DeviceScenarioModel::allDevicesRow && allowed && !controller_.hardwareMode()) {
        MessageCatcher catcher(controller_);
        const QModelIndex row = scenarioModel_->index(index, 0);
        const QString port = row.data(DeviceScenarioModel::portRole).toString();
        const QString usbSerial = row.data(DeviceScenarioModel::usbSerialRole).toString();
        const tqx500::SerialEndpoint endpoint{port.toStdString(), usbSerial.toStdString()};
        // Set before the start, so that it is in place whenever the end is reported. A refused
        // start clears it again, as its dialog is shown right here.
        connectionDialogTitle_ = uiText("连接设备失败");
        // An empty port asks for every attached device. The endpoint is a local, so the pointer to
        // it is good for the length of this call.
        const bool started = port.isEmpty() ? controller_.beginConnectTqx500(QString())
                                            : controller_.beginConnectTqx500(port, &endpoint);
        // Released before the dialog, so that later messages cannot replace the reason it shows.
        catcher.release();
        if (!started) {
            connectionDialogTitle_.clear();
            const QSignalBlocker blocker(scenarioSelect_);
            scenarioSelect_->setCurrentIndex(DeviceScenarioModel::simulatorRow);
            showConnectionErrorDialog(uiText("连接设备失败"),
                                      detailOr(catcher.text(), "无法连接所选设备，请检查设备连接后重试。"));
        }
    }
    showScenarioChoice();
}

// The selector shows the devices in force, or the user's pick while it is
// being connected.
void MainWindow::showScenarioChoice()
{
    // A real device picked while the controller is still on the simulator, with no wait running,
    // means the pick did not take effect, so the selector goes back. If both sides agree, the
    // picked row is kept.
    const bool realDevicesChosen = scenarioSelect_->currentIndex() >= DeviceScenarioModel::allDevicesRow;
    if (realDevicesChosen != controller_.hardwareMode() && !controller_.connectionWaiting())
        showScenarioInForce();
    else
        refreshDeviceActions();
    refreshDeviceStatus();
}

// Puts the selector back to the mode the controller is in. The inner scope ends the signal block
// before refreshDeviceActions sets its own.
void MainWindow::showScenarioInForce()
{
    {
        const QSignalBlocker blocker(scenarioSelect_);
        // scenarioShown_ may still name the simulator row just after a switch to hardware mode;
        // the maximum lifts it to the row for all devices.
        const int row = controller_.hardwareMode() ? std::max<int>(scenarioShown_, DeviceScenarioModel::allDevicesRow)
                                                   : DeviceScenarioModel::simulatorRow;
        if (row < scenarioSelect_->count())
            scenarioSelect_->setCurrentIndex(row);
    }
    refreshDeviceActions();
}

// One button with three uses: it cancels a running wait, disconnects a connected device, or
// connects the chosen one. A change that cannot be started is explained by a dialog here; one that
// fails later is left to onConnectionChangeFinished.
void MainWindow::onConnectClicked()
{
    if (controller_.connectionWaiting()) {
        // Without a title, the end of the cancelled attempt raises no failure dialog.
        connectionDialogTitle_.clear();
        controller_.cancelConnectionWait();
        showScenarioChoice();
        return;
    }
    // refuseScenarioSwitch comes last, so it is asked when nothing else stands in the way.
    if (!controller_.canConfigure() || pendingDraft_ || refuseScenarioSwitch())
        return;
    MessageCatcher catcher(controller_);
    const QString port = scenarioSelect_->currentData(DeviceScenarioModel::portRole).toString();
    bool started = false;
    bool disconnecting = false;
    if (port.isEmpty()) {
        connectionDialogTitle_ = uiText("连接设备失败");
        started = controller_.beginConnectTqx500(QString());
    } else {
        const QString usbSerial = scenarioSelect_->currentData(DeviceScenarioModel::usbSerialRole).toString();
        const tqx500::SerialEndpoint endpoint{port.toStdString(), usbSerial.toStdString()};
        const bool rowConnected = scenarioSelect_->currentData(DeviceScenarioModel::connectedRole).toBool();
        const auto devices = controller_.connectedTqx500Devices();
        const bool listed = std::any_of(devices.begin(), devices.end(),
                                        [&](const Tqx500ConnectionInfo& device) { return device.endpoint == endpoint; });
        // The row may be older than the controller's list of connected devices. If they disagree,
        // nothing is started, since the button's text may promise the opposite of what would
        // happen; the text set here also serves the dialog below.
        if (listed != rowConnected) {
            catcher.text() = uiText("设备连接已变化，请重新选择设备。");
            setFailureNotice(catcher.text());
        } else if (rowConnected) {
            disconnecting = true;
            connectionDialogTitle_ = uiText("断开设备失败");
            started = controller_.beginDisconnectTqx500(port);
        } else {
            connectionDialogTitle_ = uiText("连接设备失败");
            started = controller_.beginConnectTqx500(port, &endpoint);
        }
    }
    catcher.release();
    // Refreshed before any dialog, so that the window behind it shows the present state.
    refreshDeviceActions();
    refreshDeviceStatus();
    if (started)
        return;
    connectionDialogTitle_.clear();
    if (disconnecting)
        showConnectionErrorDialog(uiText("断开设备失败"), detailOr(catcher.text(), "无法断开所选设备，请重试。"));
    else
        showConnectionErrorDialog(uiText("连接设备失败"),
                                  detailOr(catcher.text(), "无法连接所选设备，请检查设备连接后重试。"));
}

// The end of a change the window asked for: told by a dialog when it failed,
// as the change itself used to be.
void MainWindow::onConnectionChangeFinished(bool complete, const QString& failure)
{
    // Takes the title and clears it in one step, so one request leads to at most one dialog. An
    // empty title means the change was cancelled or not asked for by this window, and a failure
    // then brings no dialog.
    const QString title = std::exchange(connectionDialogTitle_, QString());
    refreshDeviceControls();
    showScenarioChoice();
    if (complete || title.isEmpty())
        return;
    // The title also tells which operation failed, so it must match the text set in
    // onConnectClicked.
    const bool disconnecting = title == uiText("断开设备失败");
    showConnectionErrorDialog(title, detailOr(failure, disconnecting ? "无法断开所选设备，请重试。"
                                                                     : "无法连接所选设备，请检查设备连接后重试。"));
}

// The first matching state wins, so sleep, recovery and waiting hide the device counts.
QString MainWindow::deviceConnectionText() const
{
    if (controller_.sleeping())
        return uiText("系统休眠");
    if (controller_.recovering())
        return uiText("正在重新连接");
    if (controller_.connectionWaiting())
        return uiText("连接中…");
    const auto connected = controller_.connectedTqx500Devices();
    const auto present = std::count_if(connected.begin(), connected.end(),
                                       [](const Tqx500ConnectionInfo& device) { return device.present; });
    // One missing device is enough: with two connected and one present, 1 < 2 reports an
    // interruption. With none connected, 0 < 0 is false and the next check answers.
    if (present < static_cast<std::ptrdiff_t>(connected.size()))
        return uiText("设备连接中断");
    if (connected.empty())
        return uiText("模拟设备 · TQX500 未连接");
    return uiText("%1 台 TQX500 已连接").arg(connected.size());
}

// Joins connection, acquisition, recording, channel count and clock into one line. An acquisition
// error takes precedence over the running state.
QString MainWindow::deviceSessionSummary(const QString& connection) const
{
    const EngineSnapshot& snapshot = controller_.snapshot();
    QString acquisition = uiText("采集停止");
    const std::optional<Controller::FailedDevice>& failed = controller_.failedDevice();
    // Named, as the device that failed may have left and no page tells it.
    if (!snapshot.error.empty() && failed)
        acquisition = uiText("采集异常（%1）")
                          .arg(DeviceScenarioModel::deviceText({failed->endpoint, failed->serialNumber}));
    else if (!snapshot.error.empty())
        acquisition = uiText("采集异常");
    else if (snapshot.running)
        acquisition = uiText("采集中");
    const QStringList parts{connection, acquisition, recordingStateText(snapshot.recording),
                            channelCountText(controller_.visibleChannels().size()),
                            controller_.multipleDevices() ? uiText("独立时钟，未硬件同步") : uiText("设备本地时钟")};
    return parts.join(QStringLiteral("  ·  "));
}

void MainWindow::refreshDeviceStatus()
{
    const QString connection = deviceConnectionText();
    setTextIfChanged(sessionStatus_, deviceSessionSummary(connection));
    DeviceStatusCard card;
    const bool replay = workspaces_->currentIndex() == replayPage;
    int pageCount = 0;
    if (replay) {
        // Without keys flipDeviceStatus has nothing to turn. currentDevicePageKey_ is kept, so the
        // live page the user had turned to can be found again on return.
        devicePageKeys_.clear();
        currentDevicePageIndex_ = 0;
        describeReplayDevice(card);
    } else {
        pageCount = describeLiveDevice(connection, card);
    }
    showDeviceStatusCard(card, pageCount, replay);
}

// Chooses the device page to show and fills the card from it; returns the number of pages. The
// page the user turned to comes first, then the device in the selector or, if none is chosen
// there, the selected channel's device, and last the first page.
int MainWindow::describeLiveDevice(const QString& connection, DeviceStatusCard& card)
{
    devicePageKeys_.clear();
    currentDevicePageIndex_ = 0;
    const std::vector<DeviceStatusPage> pages =
        deviceStatusPages(controller_.visibleChannels(), controller_.availableTqx500Devices());
    for (const DeviceStatusPage& page : pages)
        devicePageKeys_.append(page.key);
    const ChannelDescriptor* selected = controller_.selectedChannel();
    auto find = [&](auto&& matches) {
        const auto found = std::find_if(pages.begin(), pages.end(), matches);
        return found == pages.end() ? -1 : static_cast<int>(found - pages.begin());
    };
    // Searched by key and not by index, because pages shift when devices come and go.
    int current = find([&](const DeviceStatusPage& page) { return page.key == currentDevicePageKey_; });
    if (current < 0) {
        currentDevicePageKey_.clear();
        const int row = scenarioSelect_->currentIndex();
        if (row >= DeviceScenarioModel::firstDeviceRow) {
            // Must be put together just as deviceStatusPages does it: "tqx:", the port, a line
            // feed and the USB serial number. Any difference would make the search miss.
            const QString key = QStringLiteral("tqx:") + scenarioSelect_->currentData(DeviceScenarioModel::portRole).toString()
                                + QLatin1Char('\n')
                                + scenarioSelect_->currentData(DeviceScenarioModel::usbSerialRole).toString();
            current = find([&](const DeviceStatusPage& page) { return page.key == key; });
        } else if (selected) {
            current = find([&](const DeviceStatusPage& page) {
                return page.channel && page.channel->deviceId == selected->deviceId;
            });
        }
        // The key stays empty after such a choice, so each refresh chooses anew until the user
        // turns a page.
        if (current < 0 && !pages.empty())
            current = 0;
    }
    currentDevicePageIndex_ = std::max(current, 0);
    // This and channel may point into the local pages vector, so neither may be kept beyond this
    // function.
    const DeviceStatusPage* page = current >= 0 ? &pages[static_cast<std::size_t>(current)] : nullptr;
    const ChannelDescriptor* channel = page && page->channel ? &*page->channel : nullptr;
    // If the selected channel is on this page's device, its rate and input are shown instead of
    // those of the page's own channel.
    if (channel && selected && selected->deviceId == channel->deviceId)
        channel = selected;

    card.title = page ? page->title : QString();
    // Marks a simulated device, unless its name already ends with the mark and would carry it
    // twice.
    if (channel && channel->simulated && !QString::fromStdString(channel->deviceName).endsWith(QStringLiteral("（模拟）")))
        card.title += QStringLiteral(" · ") + uiText("模拟设备");
    if (card.title.isEmpty() || !page)
        card.title = connection;
    QString power;
    // These are the states deviceConnectionText tests first, so connection holds the matching text
    // here. Otherwise power stays empty.
    if (controller_.sleeping() || controller_.recovering() || controller_.connectionWaiting())
        power = connection;
    const EngineSnapshot& snapshot = controller_.snapshot();
    describeDeviceState({power, page, channel, &snapshot}, card);
    if (channel)
        card.detail = channelRateAndInput(*channel);
    if (page && page->device && page->device->connected) {
        card.calibrationProblem = controller_.storedCalibrationProblem(page->device->id);
        card.calibrationFileProblem = controller_.calibrationFileReason(page->device->id);
    }
    // There is one extra line: a recording that is not idle takes it before the note on
    // independent clocks.
    if (snapshot.recording.state != RecordingState::kIdle)
        card.extra = recordingStateText(snapshot.recording);
    else if (controller_.multipleDevices())
        card.extra = uiText("独立时钟，未硬件同步");
    return static_cast<int>(pages.size());
}

// Fills the card from the selected replay channel. If that channel is not among the visible ones,
// the card says that no record is open and the remaining fields stay empty.
void MainWindow::describeReplayDevice(DeviceStatusCard& card)
{
    const ChannelDescriptor* channel =
        channelById(controller_.visibleReplayChannels(), replaySelectedChannelId());
    card.title = uiText("回放");
    if (!channel) {
        card.subtitle = uiText("未打开记录");
        card.colour = QString::fromLatin1(DeviceStatusColour::idle);
        return;
    }
    card.title += QStringLiteral(" · ") + measurementDeviceName(*channel);
    const bool playing = replayPlaying();
    card.subtitle = playing ? uiText("播放中") : uiText("回放已暂停");
    card.colour = QString::fromLatin1(playing ? DeviceStatusColour::good : DeviceStatusColour::idle);
    card.detail = channelRateAndInput(*channel);
    card.extra = controller_.replayFile().complete ? uiText("使用记录配置快照") : uiText("记录不完整");
}

// Writes the card into the label and its tooltip, and shows the arrows from two pages up. The page
// number counts from one, so index 0 of 3 reads "1 / 3". With fewer pages a running slide is
// stopped, as it would cover the new text.
void MainWindow::showDeviceStatusCard(const DeviceStatusCard& card, int pageCount, bool replay)
{
    deviceStatusNavigation_->setVisible(pageCount >= 2);
    if (pageCount >= 2)
        setTextIfChanged(statusPageNumber_, QStringLiteral("%1 / %2").arg(currentDevicePageIndex_ + 1).arg(pageCount));
    else
        stopDeviceStatusSlide();
    setTextIfChanged(sidebarDeviceInfo_, deviceStatusCardHtml(card));
    QString toolTip = deviceStatusCardPlain(card);
    const EngineSnapshot& snapshot = controller_.snapshot();
    if (!replay) {
        // Worded as the status bar words the same failure.
        const RecordingStatus& recording = snapshot.recording;
        const bool recordingFailed = recording.state == RecordingState::kFailed && !recording.error.empty();
        const QString recordingNotice = recordingFailed ? uiText("记录失败：") + recordingFailureText(recording) : QString();
        // An acquisition error is told first and is handed the recording notice as well; a
        // recording failure on its own gets its own line. Replay leaves both out.
        if (!snapshot.error.empty())
            toolTip += QLatin1Char('\n') + acquisitionStopNotice(snapshot.error, recording, recordingNotice,
                                                                  controller_.failedDeviceName());
        else if (recordingFailed)
            toolTip += QLatin1Char('\n') + recordingNotice;
    }
    setToolTipIfChanged(sidebarDeviceInfo_, plainToolTip(toolTip));
}

// Hiding matters as much as stopping: the slide lies over the label and would leave its last
// picture there.
void MainWindow::stopDeviceStatusSlide()
{
    deviceStatusSlide_->animation()->stop();
    deviceStatusSlide_->hide();
}

// Turns the card by delta pages with a sliding picture. The order counts: take the old picture,
// change the key, refresh, take the new picture, then start.
void MainWindow::flipDeviceStatus(int delta)
{
    const int count = static_cast<int>(devicePageKeys_.size());
    if (count <= 1 || deviceStatusNavigation_->isHidden())
        return;
    // Wraps at both ends. With 3 pages, a step of -1 from index 0 gives (3 - 1 + 0) % 3 = 2, the
    // last page; +1 from index 2 gives 6 % 3 = 0. Adding count once more keeps the result from
    // being negative for larger backward steps.
    const int next = ((count + delta + currentDevicePageIndex_) % count + count) % count;
    // The slide is a child of the label, and grab() draws children too, so a slide still showing
    // would end up in the outgoing picture.
    stopDeviceStatusSlide();
    const QPixmap outgoing = sidebarDeviceInfo_->grab();
    currentDevicePageKey_ = devicePageKeys_[next];
    refreshDeviceStatus();
    const QPixmap incoming = sidebarDeviceInfo_->grab();
    deviceStatusSlide_->setPixmaps(outgoing, incoming);
    deviceStatusSlide_->setDirection(delta);
    // Taken after the refresh, as the label's size may have changed. Its own rect fits because the
    // slide uses the label's coordinates.
    deviceStatusSlide_->setGeometry(sidebarDeviceInfo_->rect());
    deviceStatusSlide_->start();
}

} // namespace mirast::desktop
