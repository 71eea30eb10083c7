/*
 * Turns device and acquisition state into the text of a status card. deviceStatusPages() decides
 * which pages exist and which channel stands for each; describeDeviceState() sets the subtitle and
 * colour, leaving a running acquisition to describeRunning(). The card is then rendered by
 * deviceStatusCardHtml() or deviceStatusCardPlain(), which share the helpers for the calibration
 * lines so that both word them alike.
 */
#include "desktop/mainwindow/device_status_card.h"

#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/device_scenario_model.h"
#include "recording/recording_status.h"

#include <QStringList>

#include <algorithm>

namespace mirast::desktop {
namespace {

// Single bits of a channel's flags. A value of 9 has both this one and kOutOfRangeFlag set;
// describeRunning() tests this one first, so the condition alarm is shown.
constexpr std::uint32_t kInvalidConditionFlag = 1;
constexpr std::uint32_t kOutOfRangeFlag = 8;

// The state of a running acquisition as one channel shows it.
void describeRunning(const ChannelDescriptor* channel, const EngineSnapshot& snapshot, DeviceStatusCard& card)
{
    const ChannelSnapshot* entry = channel ? snapshot.channel(channel->id) : nullptr;
    // Stays in force for both alarms as well as for missing data; only a channel fault or normal
    // sampling changes it.
    const char* colour = DeviceStatusColour::waiting;
    // The first match decides. No channel on the page and a channel absent from the snapshot both
    // read as waiting, and a fault is told even before the first sample.
    if (!entry) {
        card.subtitle = uiText("等待采样数据");
    } else if (!entry->status.empty()) {
        card.subtitle = uiText("通道异常");
        colour = DeviceStatusColour::fault;
    } else if (entry->sampleCount == 0) {
        card.subtitle = uiText("等待采样数据");
    } else if (entry->flags & kInvalidConditionFlag) {
        card.subtitle = uiText("采集中 · 测量条件报警");
    } else if (entry->flags & kOutOfRangeFlag) {
        card.subtitle = uiText("⚠ 超量程");
    } else {
        card.subtitle = uiText("采集中");
        colour = DeviceStatusColour::good;
    }
    card.colour = QString::fromLatin1(colour);
}

QString calibrationFileLine(const DeviceStatusCard& card)
{
    return QStringLiteral("⚠ ") + uiText("本机标定文件不可用（%1）").arg(card.calibrationFileProblem);
}

QString calibrationProblemLine(const DeviceStatusCard& card)
{
    return QStringLiteral("⚠ ") + uiText("设备内的标定数据不可用（%1）").arg(card.calibrationProblem);
}

} // namespace

QString devicePageKey(const Tqx500ConnectionInfo& device)
{
    // The line break keeps port and serial apart, so that different pairs do not run together into
    // one key. The prefix keeps real devices distinct from the "sim:" pages.
    return QStringLiteral("tqx:") + QString::fromStdString(device.endpoint.port) + QLatin1Char('\n')
           + QString::fromStdString(device.endpoint.usbSerial);
}

std::vector<DeviceStatusPage> deviceStatusPages(const std::vector<ChannelDescriptor>& visible,
                                                const std::vector<Tqx500ConnectionInfo>& available)
{
    std::vector<DeviceStatusPage> pages;
    for (const ChannelDescriptor& channel : visible) {
        // Calculated channels neither create a page nor stand for one, here and in the search
        // below.
        if (!channel.simulated || channel.calculated)
            continue;
        const QString key = QStringLiteral("sim:") + QString::fromStdString(channel.deviceId);
        // One page per simulated device, represented by its first visible channel: three channels
        // of device "a" leave the single page "sim:a".
        if (std::any_of(pages.begin(), pages.end(), [&](const DeviceStatusPage& page) { return page.key == key; }))
            continue;
        pages.push_back({key, measurementDeviceName(channel), channel, std::nullopt});
    }
    for (const Tqx500ConnectionInfo& device : available) {
        DeviceStatusPage page{devicePageKey(device), DeviceScenarioModel::deviceText(device), std::nullopt, device};
        // A device that is not connected still gets its page, but without a channel. The same goes
        // for a connected one with no visible channel.
        if (device.connected) {
            for (const ChannelDescriptor& channel : visible) {
                if (!channel.calculated && channel.deviceId == device.id) {
                    page.channel = channel;
                    break;
                }
            }
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

QString channelRateAndInput(const ChannelDescriptor& channel)
{
    // An invalid rate shows as a dash, so it cannot be mistaken for a measured zero.
    const QString rate = channel.rate.valid() ? QString::number(channel.rate.hertz(), 'g', 8) : QStringLiteral("—");
    return QStringLiteral("%1 SPS · %2").arg(rate, channelInputDescription(channel));
}

QString recordingStateText(const RecordingStatus& status)
{
    switch (status.state) {
    case RecordingState::kIdle:
        return uiText("未记录");
    case RecordingState::kRecording:
        return uiText("记录中");
    case RecordingState::kFinishing:
        return uiText("正在结束记录");
    case 3:
        // A recording that ended normally but wrote no block is not reported as saved.
        if (status.blocksWritten == 0)
            return uiText("记录中没有任何样本");
        return uiText("记录已保存");
    case 4:
        // Only a writer that has let go of its file is known to have written nothing readable.
        if (!status.path.empty() && status.closed && status.blocksWritten == 0)
            return uiText("记录失败 · 没有可读取的数据");
        return uiText("记录失败 · 文件不完整");
    default:
        return {};
    }
}

// Sets only the subtitle and colour; the other fields of the card stay as they were. The checks
// run in order of precedence: power text, missing connection, lost device, error, running,
// stopped. `facts.snapshot` must not be null, as it is dereferenced at once, while the page and
// channel may be.
void describeDeviceState(const DeviceStatusFacts& facts, DeviceStatusCard& card)
{
    const EngineSnapshot& snapshot = *facts.snapshot;
    // Null without a page, and an empty optional on a simulator's page; both skip the two device
    // checks below.
    const std::optional<Tqx500ConnectionInfo>* device = facts.page ? &facts.page->device : nullptr;
    const bool connectedDevice = device && device->has_value() && (*device)->connected;
    if (!facts.powerText.isEmpty()) {
        card.subtitle = facts.powerText;
        card.colour = QString::fromLatin1(DeviceStatusColour::idle);
        return;
    }
    if (device && device->has_value() && !(*device)->connected) {
        card.subtitle = uiText("设备未连接");
        card.colour = QString::fromLatin1(DeviceStatusColour::idle);
        return;
    }
    // Still held as connected but no longer present: told as a fault, unlike a device that was not
    // connected.
    if (connectedDevice && !(*device)->present) {
        card.subtitle = uiText("设备连接中断");
        card.colour = QString::fromLatin1(DeviceStatusColour::fault);
        return;
    }
    // The page of a device beside the one that failed tells its own state.
    const std::string pageDevice =
        facts.channel ? facts.channel->deviceId : (connectedDevice ? (*device)->id : std::string());
    // Asked before `running`, so an error that concerns this device hides the running state. The
    // id is empty when the page has neither a channel nor a connected device.
    if (snapshot.errorConcernsDevice(pageDevice)) {
        card.subtitle = uiText("采集异常");
        card.colour = QString::fromLatin1(DeviceStatusColour::fault);
    } else if (snapshot.running) {
        describeRunning(facts.channel, snapshot, card);
    } else {
        card.subtitle = connectedDevice ? uiText("已连接 · 采集停止") : uiText("采集停止");
        card.colour = QString::fromLatin1(DeviceStatusColour::idle);
    }
}

// Each text is escaped as its line is built, and the lines are joined with a tag afterwards. The
// colour goes into the style attribute as it is, so it has to be a plain CSS colour.
QString deviceStatusCardHtml(const DeviceStatusCard& card)
{
    QStringList lines{card.title.toHtmlEscaped(),
                      QStringLiteral("<span style=\"color:%1\">●</span> %2").arg(card.colour, card.subtitle.toHtmlEscaped())};
    if (!card.detail.isEmpty())
        lines << card.detail.toHtmlEscaped();
    if (!card.calibrationProblem.isEmpty())
        lines << calibrationProblemLine(card).toHtmlEscaped();
    if (!card.calibrationFileProblem.isEmpty())
        lines << calibrationFileLine(card).toHtmlEscaped();
    if (!card.extra.isEmpty())
        lines << card.extra.toHtmlEscaped();
    return lines.join(QStringLiteral("<br>"));
}

// Has the same lines in the same order as the HTML form, so a line added to one belongs in the
// other. The coloured dot is dropped: the subtitle alone must tell the state.
QString deviceStatusCardPlain(const DeviceStatusCard& card)
{
    QStringList lines{card.title, card.subtitle};
    if (!card.detail.isEmpty())
        lines << card.detail;
    if (!card.calibrationProblem.isEmpty())
        lines << calibrationProblemLine(card);
    if (!card.calibrationFileProblem.isEmpty())
        lines << calibrationFileLine(card);
    if (!card.extra.isEmpty())
        lines << card.extra;
    return lines.join(QLatin1Char('\n'));
}

} // namespace mirast::desktop
