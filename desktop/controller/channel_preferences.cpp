#include "desktop/controller/channel_preferences.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include <QCryptographicHash>
#include <QSettings>

#include <algorithm>

namespace mirast::desktop {

namespace {

constexpr qsizetype kMaxChannelNameLength = 64;

bool validChannelName(const QString& name)
{
    if (name.isEmpty() || name.size() > kMaxChannelNameLength)
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c.isPrint(); });
}

} // namespace

QString channelPreferenceKey(const char* group, const std::string& id)
{
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(id), QCryptographicHash::Sha256);
    return QString::fromUtf8(group) + QLatin1Char('/') + QString::fromLatin1(hash.toHex());
}

void applyChannelPreferences(std::vector<ChannelDescriptor>& channels)
{
    QSettings settings;
    for (ChannelDescriptor& channel : channels) {
        const QString name = settings.value(channelPreferenceKey("channelNames", channel.id)).toString();
        if (!name.isEmpty())
            channel.name = name.toStdString();
    }
}

bool Controller::renameChannel(const std::string& id, const QString& name)
{
    if (aggregateTaskStatus_.active) {
        emit message(uiText("请先停止采集任务。"));
        return false;
    }
    if (manualRecordingBusy()) {
        emit message(uiText("请先停止记录并等待保存完成，再修改通道名称"));
        return false;
    }
    const QString trimmed = name.trimmed();
    if (!validChannelName(trimmed)) {
        emit message(uiText("通道名称需为1～64个可显示字符，不能包含换行"));
        return false;
    }
    const bool known = std::any_of(channels_.begin(), channels_.end(),
                                   [&](const ChannelDescriptor& channel) { return channel.id == id; });
    if (!known) {
        emit message(uiText("请选择要修改名称的通道"));
        return false;
    }
    QSettings settings;
    settings.setValue(channelPreferenceKey("channelNames", id), trimmed);
    settings.sync();
    reloadChannels();
    emit channelsChanged();
    emit selectionChanged();
    poll();
    if (settings.status() != QSettings::NoError)
        emit message(uiText("通道名称已修改，但本机保存失败"));
    else
        emit message(uiText("通道名称已保存：") + trimmed);
    return true;
}

} // namespace mirast::desktop
