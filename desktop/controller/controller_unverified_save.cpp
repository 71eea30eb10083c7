#include "desktop/controller/calibration_store.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"

#include "tqx500/portable_calibration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace mirast::desktop {
namespace {

// Beside the calibration files of the sensor the save was made for, so that
// a save lost just before the program ended is still settled at the next
// connection, and only against that sensor.
const QString kUnverifiedSuffix = QStringLiteral(".unverified.json");

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The revision carries the save's time stamp, so a profile with the same
// revision and points is the one that was sent.
bool sameCalibration(const QJsonObject& held, const QJsonObject& sent)
{
    return !held.isEmpty() && held.value(QStringLiteral("revision")) == sent.value(QStringLiteral("revision")) &&
           held.value(QStringLiteral("points")) == sent.value(QStringLiteral("points"));
}

// The channel with the sensor a calibration was saved for: the files of
// that sensor lie under its key.
ChannelDescriptor withSensor(const ChannelDescriptor& channel, const std::string& sensorSerial)
{
    ChannelDescriptor sensor = channel;
    sensor.sensor.serial = sensorSerial;
    return sensor;
}

QString notePath(const ChannelDescriptor& channel, const std::string& sensorSerial)
{
    return calibrationFile(withSensor(channel, sensorSerial), QString()) + kUnverifiedSuffix;
}

QString backupPath(const ChannelDescriptor& channel, const std::string& sensorSerial)
{
    return calibrationFile(withSensor(channel, sensorSerial), QString()) + QStringLiteral(".voltage.json");
}

QString bindingMember(const QJsonObject& profile, const char* name)
{
    return profile.value(QStringLiteral("binding")).toObject().value(QLatin1String(name)).toString();
}

QString notArrivedNote(bool oldInForce)
{
    return oldInForce ? uiText("上次保存的标定未写入采集器，现按采集器中原有的标定换算。")
                      : uiText("上次保存的标定未写入采集器，采集器中没有在用的标定。");
}

} // namespace

const Controller::HardwareContext* Controller::contextOf(const std::string& deviceId) const
{
    const auto found = std::find_if(hardwareContexts_.begin(), hardwareContexts_.end(),
                                    [&](const HardwareContext& c) { return c.deviceId == deviceId; });
    return found == hardwareContexts_.end() ? nullptr : &*found;
}

// The device may have stored the calibration: what it holds is known only
// once it is read again.
void Controller::rememberUnverifiedSave(const ChannelDescriptor& channel, const PortableLoadingCalibration& saved)
{
    const HardwareContext* context = contextOf(channel.deviceId);
    if (!context)
        return;
    try {
        // As the device would give it back, rounded to what its image holds.
        const PortableLoadingCalibration sent =
            tqx500::decodePortableCalibration(tqx500::encodePortableCalibration(saved));
        const QJsonObject profile = portableProfile(channel, sent);
        unverifiedSaves_[{context->serialNumber, channel.id, sent.sensorSerial}] = profile;
        writeJson(notePath(channel, sent.sensorSerial),
                  QJsonObject{{QStringLiteral("deviceSerial"), q(context->serialNumber)},
                              {QStringLiteral("calibration"), profile}});
    } catch (const std::exception& error) {
        // Kept for this run only; the failed save is told already.
        logEvent("calibration_unverified_unsaved", {{QStringLiteral("reason"), QString::fromUtf8(error.what())}});
    }
}

void Controller::forgetUnverifiedSave(const std::string& deviceSerial, const ChannelDescriptor& channel,
                                      const std::string& sensorSerial)
{
    unverifiedSaves_.erase({deviceSerial, channel.id, sensorSerial});
    QFile::remove(notePath(channel, sensorSerial));
}

// The saves on the device's channel whose outcome is not known, by the
// serial of the sensor each was made for: those of this run, and those a
// run before left in the folder.
std::map<std::string, QJsonObject> Controller::unverifiedSavesOf(const std::string& deviceSerial,
                                                                 const ChannelDescriptor& channel) const
{
    std::map<std::string, QJsonObject> saves;
    for (const auto& [key, profile] : unverifiedSaves_)
        if (std::get<0>(key) == deviceSerial && std::get<1>(key) == channel.id)
            saves.emplace(std::get<2>(key), profile);
    const QDir folder(calibrationFolder());
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*") + kUnverifiedSuffix}, QDir::Files)) {
        try {
            const std::optional<QJsonObject> note =
                readCalibrationJson(file.filePath(), "无法读取本机标定档案，或档案过大");
            if (!note || note->value(QStringLiteral("deviceSerial")) != q(deviceSerial))
                continue;
            const QJsonObject sent = note->value(QStringLiteral("calibration")).toObject();
            const std::string sensor = bindingMember(sent, "sensorSerial").toStdString();
            // Only a note where its own sensor's would lie counts: it is the one removed when settled.
            if (bindingMember(sent, "channel") == q(channel.id) &&
                QFileInfo(notePath(channel, sensor)) == QFileInfo(file.filePath()))
                saves.emplace(sensor, sent);
        } catch (const std::exception&) {
            // A note that cannot be read settles nothing.
        }
    }
    return saves;
}

// A save whose commit went out unconfirmed: on a line still up the device is
// read back at once; else, or when that read fails too, the save is settled
// when the device is connected again. Returns when the device holds the
// calibration sent, as a save read back does; otherwise throws what is told.
void Controller::settleUnconfirmedSave(const ChannelDescriptor& channel, const PortableLoadingCalibration& sent,
                                       const std::exception& error)
{
    logEvent("calibration_save_unconfirmed", {{QStringLiteral("reason"), QString::fromUtf8(error.what())}});
    rememberUnverifiedSave(channel, sent);
    const QString failure = localize(QString::fromUtf8(error.what()));
    const HardwareContext* context = contextOf(channel.deviceId);
    if (!context || context->lineLost->load())
        throw ShownFailure(uiText("%1。标定可能已写入采集器；采集器重新接入后将读回核对，并告知在用的标定。")
                               .arg(failure)
                               .toStdString());
    std::optional<PortableLoadingCalibration> held;
    try {
        held = engine_.exclusive().readPortableCalibration(channel.id);
    } catch (const std::exception&) {
        throw ShownFailure(uiText("%1。标定可能已写入采集器，立即读回核对未成功；采集器下次连接时将再次核对。")
                               .arg(failure)
                               .toStdString());
    }
    const std::string deviceSerial = context->serialNumber;
    const auto remembered = unverifiedSaves_.find({deviceSerial, channel.id, sent.sensorSerial});
    const QJsonObject sentProfile =
        remembered != unverifiedSaves_.end() ? remembered->second : portableProfile(channel, sent);
    forgetUnverifiedSave(deviceSerial, channel, sent.sensorSerial);
    const QJsonObject heldProfile = held ? portableProfile(channel, *held) : QJsonObject();
    const bool arrived = sameCalibration(heldProfile, sentProfile);
    // The channel keeps the scale it had before the save.
    const bool oldInForce =
        !heldProfile.isEmpty() && q(channel.scale.revision) == heldProfile.value(QStringLiteral("revision")).toString();
    logEvent("calibration_unverified_settled", {{QStringLiteral("channel"), q(channel.id)},
                                                {QStringLiteral("inDevice"), arrived},
                                                {QStringLiteral("readBack"), QStringLiteral("immediate")}});
    if (arrived)
        return;
    throw ShownFailure(uiText("%1。已立即读回核对：%2").arg(failure, notArrivedNote(oldInForce)).toStdString());
}

// Run for a newly opened device's channel, selected, once its stored state
// is in force, and for a sensor newly on the channel: says which
// calibration the device holds for a save made with the sensor on the
// channel now and brings that sensor's backup in line with it. A save made
// with another sensor waits for that one, and says so at every connection
// (`retellWaiting`), else once.
void Controller::settleUnverifiedSave(const std::string& channelId, bool retellWaiting)
{
    try {
        const ChannelDescriptor* channel = findChannel(channelId);
        if (!hardwareMode_ || !channel || channel->calculated || selectedChannelId_ != channelId ||
            !portableCalibrationSupported(channelId))
            return;
        const HardwareContext* context = contextOf(channel->deviceId);
        if (!context)
            return;
        const ChannelDescriptor current = *channel;
        const std::string deviceSerial = context->serialNumber;
        const auto before = waitingSaves_.find(channelId);
        const std::string waitedFor = before != waitingSaves_.end() ? before->second : std::string();
        waitingSaves_.erase(channelId);
        for (const auto& [sensorSerial, sent] : unverifiedSavesOf(deviceSerial, current)) {
            if (sensorSerial != current.sensor.serial) {
                waitingSaves_[channelId] = sensorSerial;
                if (retellWaiting || sensorSerial != waitedFor)
                    connectionNotes_ << waitingSaveNotice(channelId);
                continue;
            }
            forgetUnverifiedSave(deviceSerial, current, sensorSerial);
            tellSettledSave(current, sent);
        }
    } catch (const std::exception&) {
        // Nothing the connection needs; the save was told as failed already.
    }
}

void Controller::tellSettledSave(const ChannelDescriptor& channel, const QJsonObject& sent)
{
    const QJsonObject held = readCalibrationProfile();
    const std::vector<ChannelDescriptor> now = engine_->channels();
    const auto installed =
        std::find_if(now.begin(), now.end(), [&](const ChannelDescriptor& c) { return c.id == channel.id; });
    const bool inForce = installed != now.end() && !held.isEmpty() &&
                         q(installed->scale.revision) == held.value(QStringLiteral("revision")).toString();
    const bool arrived = sameCalibration(held, sent);
    logEvent("calibration_unverified_settled", {{QStringLiteral("channel"), q(channel.id)},
                                                {QStringLiteral("inDevice"), arrived},
                                                {QStringLiteral("inForce"), inForce}});
    if (!arrived) {
        connectionNotes_ << notArrivedNote(inForce);
        return;
    }
    connectionNotes_ << (inForce ? uiText("上次保存后未能读回确认的标定已在采集器中，现按此标定换算。")
                                 : uiText("上次保存后未能读回确认的标定已在采集器中，但未启用。"));
    try {
        writeJson(backupPath(channel, bindingMember(sent, "sensorSerial").toStdString()), held);
        connectionNotes_ << uiText("本机备份已更新。");
    } catch (const std::exception& error) {
        logEvent("calibration_backup_failed", {{QStringLiteral("reason"), QString::fromUtf8(error.what())}});
        connectionNotes_ << uiText("本机备份副本未更新：%1").arg(localize(QString::fromUtf8(error.what())));
    }
}

QString Controller::waitingSaveNotice(const std::string& channelId) const
{
    const auto waiting = waitingSaves_.find(channelId);
    const ChannelDescriptor* channel = findChannel(channelId);
    if (waiting == waitingSaves_.end() || !channel || channel->sensor.serial == waiting->second)
        return {};
    return uiText("「%1」上次为传感器 SN %2 保存的标定尚未读回核对：现在接的是另一个传感器。该传感器接回此通道后将核对。")
        .arg(distinctChannelName(*channel, channels_), q(waiting->second));
}

} // namespace mirast::desktop
