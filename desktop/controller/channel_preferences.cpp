/*
 * Keeps the user's choices for each channel in the application settings and puts names and
 * physical quantities back into the channel descriptors. A change is first checked against the
 * controller's state, then stored under a key hashed from the channel id, after which the channels
 * are reloaded and listeners told. On a voltage input the chosen quantity can also switch the
 * sensor kind, which goes to the engine before anything is stored.
 */
#include "desktop/controller/channel_preferences.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/physical_quantity.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>

namespace mirast::desktop {

namespace {

constexpr qsizetype kMaxChannelNameLength = 64;

bool validChannelName(const QString& name)
{
    if (name.isEmpty() || name.size() > kMaxChannelNameLength)
        return false;
    // Line breaks and tabs fail isPrint, but spaces pass, so the caller trims first; otherwise a
    // name of spaces alone would be accepted.
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c.isPrint(); });
}

} // namespace

QString channelPreferenceKey(const char* group, const std::string& id)
{
    // QSettings treats "/" as a group separator. The hexadecimal hash has none, so an id that
    // contains slashes cannot create deeper groups.
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(id), QCryptographicHash::Sha256);
    return QString::fromUtf8(group) + QLatin1Char('/') + QString::fromLatin1(hash.toHex());
}

void applyChannelPreferences(std::vector<ChannelDescriptor>& channels)
{
    QSettings settings;
    for (ChannelDescriptor& channel : channels) {
        const QString name = settings.value(channelPreferenceKey("channelNames", channel.id)).toString();
        // Without a stored name the channel keeps the one it came with. The quantity below is
        // assigned in either case, so an absent entry replaces what the descriptor held.
        if (!name.isEmpty())
            channel.name = name.toStdString();
        const QVariantMap quantity = settings.value(channelPreferenceKey("channelQuantities", channel.id)).toMap();
        channel.physicalQuantity = parsePhysicalQuantity(QJsonObject::fromVariantMap(quantity));
    }
}

// False means that the request was refused and nothing was stored. A failed save still returns
// true and is told by message only.
bool Controller::renameChannel(const std::string& id, const QString& name)
{
    if (aggregateTaskStatus_.active) {
        refuseRequest(uiText("请先停止采集任务。"));
        return false;
    }
    if (manualRecordingBusy()) {
        refuseRequest(uiText("请先停止记录并等待保存完成，再修改通道名称"));
        return false;
    }
    const QString trimmed = name.trimmed();
    if (!validChannelName(trimmed)) {
        refuseRequest(uiText("通道名称需为1～64个可显示字符，不能包含换行"));
        return false;
    }
    const bool known = std::any_of(channels_.begin(), channels_.end(),
                                   [&](const ChannelDescriptor& channel) { return channel.id == id; });
    if (!known) {
        refuseRequest(uiText("请选择要修改名称的通道"));
        return false;
    }
    QSettings settings;
    settings.setValue(channelPreferenceKey("channelNames", id), trimmed);
    // QSettings may delay its writes; syncing now lets status() below report whether this one
    // failed.
    settings.sync();
    reloadChannels();
    emit channelsChanged();
    emit selectionChanged();
    poll();
    if (settings.status() != QSettings::NoError)
        refuseRequest(uiText("通道名称已修改，但本机保存失败"));
    else
        emit message(uiText("通道名称已保存：") + trimmed);
    return true;
}

bool Controller::setPhysicalQuantity(const std::string& id, const QString& category, const QString& label,
                                     bool useDefaultUnit)
{
    const auto channel = std::find_if(channels_.begin(), channels_.end(),
                                      [&](const ChannelDescriptor& c) { return c.id == id; });
    // The end test must come before `calculated` is read, as an unknown id leaves nothing to
    // dereference.
    if (!canConfigure() || channel == channels_.end() || channel->calculated)
        return false;
    const QJsonObject requested{{QStringLiteral("category"), category},
                                {QStringLiteral("label"), label},
                                {QStringLiteral("useDefaultUnit"), useDefaultUnit}};
    const std::optional<PhysicalQuantity> quantity = parsePhysicalQuantity(requested);
    QSettings settings;
    const QString key = channelPreferenceKey("channelQuantities", id);
    if (quantity) {
        // A quantity that parses is stored in its parsed form. If it does not, two empty texts
        // clear the choice, and anything else is refused before the channels are reloaded.
        settings.setValue(key, physicalQuantityJson(*quantity).toVariantMap());
    } else if (category.isEmpty() && label.isEmpty()) {
        settings.remove(key);
    } else {
        refuseRequest(uiText("物理量名称需为1～64个可显示字符，不能包含换行"));
        return false;
    }
    settings.sync();
    reloadChannels();
    emit channelsChanged();
    // Unlike renameChannel, a failed save returns false here, although the channels have been
    // reloaded by then.
    return settings.status() == QSettings::NoError;
}

void Controller::rememberNameplateUnit(const ChannelDescriptor& channel)
{
    if (defaultPhysicalQuantityUnit(channel).empty() || !channel.physicalQuantity)
        return;
    // Works on a copy: only the stored entry loses its default-unit flag, while `channel` keeps
    // its own until it is loaded again.
    PhysicalQuantity kept = *channel.physicalQuantity;
    kept.useDefaultUnit = false;
    QSettings().setValue(channelPreferenceKey("channelQuantities", channel.id), physicalQuantityJson(kept).toVariantMap());
}

bool Controller::selectCalibrationSensorQuantity(const QString& category)
{
    // Starts as false, so an exception thrown before the assignment leaves the request marked as
    // failed.
    bool result = false;
    reportFailures([&] { result = selectCalibrationSensorQuantityUnchecked(category); });
    return result;
}

bool Controller::selectCalibrationSensorQuantityUnchecked(const QString& category)
{
    const ChannelDescriptor* selected = selectedChannel();
    const bool ttl = selected && selected->capabilities && selected->capabilities->current == MeasurementType::ttl;
    if (!selected || selected->calculated || ttl || !canConfigure())
        throw std::logic_error(uiString("请先停止采集和记录"));
    // Copied because the reload below may replace the descriptors; `selected` is not used after
    // it.
    const std::string id = selected->id;
    const bool voltageSensor = category == QLatin1String("voltage") || category == QLatin1String("displacement");
    // Only "voltage" and "displacement" on a voltage input concern the sensor kind. Any other
    // pairing, such as "force" on that input, just stores the quantity.
    if (selected->input != InputKind::voltage || !voltageSensor)
        return setPhysicalQuantity(id, category, QString(), true);

    const bool direct = category == QLatin1String("voltage");
    const bool changed = direct != selected->directVoltage;
    if (changed) {
        // The engine comes first: if it throws, no setting has been written yet. The readback is
        // dropped because it was made for the previous sensor kind.
        engine_.exclusive().configureVoltageSensorType(id, direct ? SensorType::voltage : SensorType::displacement);
        calibrationReadback_.reset();
    }
    QSettings settings;
    // Written even if the kind stays the same, so that an explicit choice is on record.
    settings.setValue(channelPreferenceKey("directVoltageSensors", id), direct);
    if (changed) {
        // The new sensor kind comes back with the source's bare scale; its
        // own nameplate and voltage curve are kept in files of their own.
        reloadChannels();
        // Looked up again by id, since the reload may have moved the channel or dropped it.
        if (const ChannelDescriptor* channel = findChannel(id))
            restoreVoltageScale(*channel);
    }
    const bool result = setPhysicalQuantity(id, category, QString(), false);
    if (changed)
        poll();
    return result;
}

} // namespace mirast::desktop
