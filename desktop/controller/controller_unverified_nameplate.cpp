/*
 * Tracks nameplate writes to the device whose outcome is not yet known, so that none is lost
 * between a save and the next connection. A note of the values sent goes into a map under device
 * serial and channel number, and has a matching JSON file path in the calibration folder. Once the
 * write has been answered, its result either completes the save, puts the earlier note back, or
 * leaves the note waiting. At a connection, a waiting note is compared with the sensor the device
 * stores, then dropped and reported. Memory and file share one key, so both are cleared together.
 */
#include "desktop/controller/calibration_json.h"
#include "desktop/controller/calibration_store.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <limits>

namespace mirast::desktop {
namespace {

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The channel's own part of its id ("ch1"), the same whichever way the
// device is named before it.
std::string channelNumber(const std::string& id)
{
    // Only the text after the last slash counts: "a/b/ch1" gives "ch1", and an id without a slash
    // is used whole.
    const std::size_t slash = id.rfind('/');
    return slash == std::string::npos ? id : id.substr(slash + 1);
}

// One note per device and channel, found again by the device's serial
// whatever form the channel id takes; its name carries neither as text.
QString notePath(const std::string& deviceSerial, const std::string& channelId)
{
    // Hashing gives a fixed-length hex name, so no character of a serial can upset the path. The
    // same serial and channel number must go in each time, or an older note is not found again.
    const QByteArray key = QCryptographicHash::hash(QByteArray::fromStdString(deviceSerial + "/" + channelNumber(channelId)),
                                                    QCryptographicHash::Sha256)
                               .toHex();
    return QDir(calibrationFolder()).filePath(QString::fromLatin1(key) + QStringLiteral(".nameplate-unverified.json"));
}

QJsonObject noteOf(const std::string& deviceSerial, const std::string& channelId, const BridgeSensorSettings& settings,
                   std::optional<std::uint32_t> serial)
{
    QJsonObject note{{QStringLiteral("deviceSerial"), q(deviceSerial)},
                     {QStringLiteral("channel"), q(channelNumber(channelId))},
                     {QStringLiteral("unitCode"), static_cast<int>(settings.unitCode)},
                     {QStringLiteral("sensitivityMvPerV"), settings.sensitivityMvPerV},
                     {QStringLiteral("range"), settings.range},
                     {QStringLiteral("sensorValid"), settings.valid}};
    // The key is left out when no serial was sent, which serialOf reads back as nullopt. The value
    // is stored as 64 bits because a serial above 2147483647 does not fit a signed int.
    if (serial)
        note[QStringLiteral("serial")] = static_cast<qint64>(*serial);
    return note;
}

BridgeSensorSettings settingsOf(const QJsonObject& note)
{
    const qint64 unit = jsonInteger(note, "unitCode", 0);
    // A unit code outside 0 to 255 becomes 0 instead of wrapping in the cast, where 257 would turn
    // into 1.
    return {static_cast<std::uint8_t>(unit >= 0 && unit <= 255 ? unit : 0),
            note.value(QStringLiteral("sensitivityMvPerV")).toDouble(), note.value(QStringLiteral("range")).toDouble(),
            note.value(QStringLiteral("sensorValid")).toBool()};
}

std::optional<std::uint32_t> serialOf(const QJsonObject& note)
{
    const qint64 serial = jsonInteger(note, "serial", -1);
    // Covers both the missing key, read as -1, and a number too large for the type: 4294967296
    // would otherwise be cast to serial 0.
    if (serial < 0 || serial > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(serial);
}

bool sameSensor(const SensorProfile& a, const SensorProfile& b)
{
    if (a.serial != b.serial || a.bridgeSettings.has_value() != b.bridgeSettings.has_value())
        return false;
    // Two sensors without bridge settings are the same once their serials match. The serials were
    // compared above, so none is passed on here.
    return !a.bridgeSettings || holdsNameplate(a, *b.bridgeSettings, std::nullopt);
}

// What scales the channel, for a nameplate write the device did not take.
QString notArrivedNote(bool multipoint)
{
    return multipoint ? uiText("上次保存的铭牌参数未写入采集器，现按采集器中的多点标定换算。")
                      : uiText("上次保存的铭牌参数未写入采集器，现按采集器中的铭牌参数换算。");
}

QString arrivedNote(bool multipoint)
{
    return multipoint ? uiText("上次保存后未能读回确认的铭牌参数已在采集器中，现按采集器中的多点标定换算。")
                      : uiText("上次保存后未能读回确认的铭牌参数已在采集器中，现按此铭牌参数换算。");
}

} // namespace

// Returns the note this save replaces, so that a refused write can put it back. It writes no file
// itself, but hands the path and contents out through `written`; without a known device nothing is
// noted and `written` stays untouched.
std::optional<QJsonObject> Controller::noteNameplateBeforeWrite(const NameplateSave& save, NameplateNote& written)
{
    const HardwareContext* context = save.before ? contextOf(save.before->deviceId) : nullptr;
    if (!context)
        return std::nullopt;
    const std::pair<std::string, std::string> key{context->serialNumber, channelNumber(save.channelId)};
    std::optional<QJsonObject> earlier;
    // Must be looked up before the new note is stored under the same key, or the new note would be
    // returned as the earlier one.
    if (const auto found = unverifiedNameplates_.find(key); found != unverifiedNameplates_.end())
        earlier = found->second;
    const QJsonObject note = noteOf(context->serialNumber, save.channelId, save.settings, save.serial);
    unverifiedNameplates_[key] = note;
    written.path = notePath(context->serialNumber, save.channelId);
    written.contents = note;
    return earlier;
}

void Controller::forgetUnverifiedNameplate(const std::string& deviceSerial, const std::string& channelId)
{
    unverifiedNameplates_.erase({deviceSerial, channelNumber(channelId)});
    QFile::remove(notePath(deviceSerial, channelId));
}

// The channel keeps what it scaled by while the device's sensor is the one
// it had: a write that did not settle changes nothing the user made. A
// device found holding another sensor has the channel's calibration laid
// on again for that one.
void Controller::applyNameplateWrite(const PendingNameplate& pending, bool cutOff)
{
    const NameplateSave& save = pending.save;
    const NameplateWriteAnswer& answer = *pending.answer;
    const HardwareContext* context = save.before ? contextOf(save.before->deviceId) : nullptr;
    const std::string deviceSerial = context ? context->serialNumber : std::string();
    const auto keepScaling = [&] {
        // The list is refreshed first so that the comparison below sees the sensor the channel has
        // now, and again at the end so that it shows the scale just set.
        reloadChannels();
        const ChannelDescriptor* channel = findChannel(save.channelId);
        if (!channel || !save.before)
            return;
        if (sameSensor(channel->sensor, save.before->sensor))
            engine_.exclusive().setScale(save.channelId, save.before->scale, save.before->sensor.unit);
        else
            restoreBridgeCalibration(save.channelId);
        reloadChannels();
    };
    const bool multipointBefore = save.before && !save.before->scale.points.empty();
    // Tested before `cutOff`: a write confirmed as done counts even if the job was cut off
    // afterwards.
    if (answer.outcome == NameplateWriteAnswer::Outcome::written) {
        forgetUnverifiedNameplate(deviceSerial, save.channelId);
        completeNameplateSave(save);
        return;
    }
    // Nothing could be read back here, so the note is deliberately left in place for
    // settleUnverifiedNameplate to find at a later connection.
    if (cutOff || (answer.outcome == NameplateWriteAnswer::Outcome::unconfirmed && (answer.lineLost || !context))) {
        keepScaling();
        const QString failure = answer.outcome == NameplateWriteAnswer::Outcome::unconfirmed
                                    ? localize(QString::fromStdString(answer.failure))
                                    : uiText("写入过程中采集器连接已中断");
        throw ShownFailure(uiText("%1。铭牌参数可能已写入采集器；采集器重新接入后将读回核对，并告知在用的铭牌参数。")
                               .arg(failure)
                               .toStdString());
    }
    if (answer.outcome == NameplateWriteAnswer::Outcome::refused) {
        // Nothing went out unanswered: what waited before still waits.
        forgetUnverifiedNameplate(deviceSerial, save.channelId);
        // The new note has just been erased from memory and disk, so the earlier one has to be put
        // back in both.
        if (pending.earlier) {
            unverifiedNameplates_[{deviceSerial, channelNumber(save.channelId)}] = *pending.earlier;
            try {
                writeJson(notePath(deviceSerial, save.channelId), *pending.earlier);
            } catch (const std::exception&) {
                // Kept for this run; the refusal is what is told.
            }
        }
        // Has to come before the rethrow, which leaves the function.
        keepScaling();
        std::rethrow_exception(answer.refusal);
    }
    logEvent("nameplate_save_unconfirmed", {{QStringLiteral("reason"), QString::fromStdString(answer.failure)}});
    const QString failure = localize(QString::fromStdString(answer.failure));
    // The note stays here too. Past this point `answer.held` is known to have a value, which the
    // comparison below relies on.
    if (answer.readBackFailed || !answer.held) {
        keepScaling();
        const QString meanwhile =
            multipointBefore
                ? uiText("%1。铭牌参数可能已写入采集器，立即读回核对未成功；核对之前本通道仍按保存前的多点标定换算。采集器下次连接时将再次核对。")
                : uiText("%1。铭牌参数可能已写入采集器，立即读回核对未成功；核对之前本通道仍按保存前的铭牌参数换算。采集器下次连接时将再次核对。");
        throw ShownFailure(meanwhile.arg(failure).toStdString());
    }
    // The device has been read, so the question is settled whichever way the comparison goes, and
    // the next connection must not tell it again.
    forgetUnverifiedNameplate(deviceSerial, save.channelId);
    const bool arrived = holdsNameplate(*answer.held, save.settings, save.serial);
    logEvent("nameplate_unverified_settled", {{QStringLiteral("channel"), q(save.channelId)},
                                              {QStringLiteral("inDevice"), arrived},
                                              {QStringLiteral("readBack"), QStringLiteral("immediate")}});
    if (arrived) {
        // As a save the device confirmed: a TEDS sensor gives way to it.
        if (engine_->hasTedsBridgeOverride(save.channelId))
            engine_.exclusive().clearTedsBridgeSensor(save.channelId);
        completeNameplateSave(save);
        return;
    }
    keepScaling();
    // Looked up only after keepScaling, which reloads the channels and may change the scale; the
    // message names what is in force now, not what was before the save.
    const ChannelDescriptor* channel = findChannel(save.channelId);
    const bool multipoint = channel && !channel->scale.points.empty();
    throw ShownFailure(uiText("%1。已立即读回核对：%2").arg(failure, notArrivedNote(multipoint)).toStdString());
}

// Settles a note left waiting for this channel and adds the result to the connection's notes. It
// does nothing for calculated channels, for inputs other than a bridge, or outside hardware mode,
// and a standard exception ends it quietly.
void Controller::settleUnverifiedNameplate(const std::string& channelId)
{
    try {
        const ChannelDescriptor* channel = findChannel(channelId);
        if (!hardwareMode_ || !channel || channel->calculated || channel->input != InputKind::bridge)
            return;
        const HardwareContext* context = contextOf(channel->deviceId);
        if (!context)
            return;
        const std::string deviceSerial = context->serialNumber;
        std::optional<QJsonObject> note;
        // A note of this run wins over the file, which is read only when memory holds none, as
        // after a restart.
        if (const auto found = unverifiedNameplates_.find({deviceSerial, channelNumber(channelId)});
            found != unverifiedNameplates_.end())
            note = found->second;
        else
            note = readCalibrationJson(notePath(deviceSerial, channelId), "无法读取本机标定档案，或档案过大");
        // The serial inside the note must match as well as the file name; otherwise the note is
        // left alone.
        if (!note || note->value(QStringLiteral("deviceSerial")).toString() != q(deviceSerial))
            return;
        // The sensor the device stores, read as it joined: not a TEDS sensor laid over it.
        std::optional<SensorProfile> held;
        for (const ChannelDescriptor& stored : engine_->dataSource().calibrationSource(channelId).channels())
            if (stored.id == channelId)
                held = stored.sensor;
        // Without a stored sensor to compare with, the note is kept for another attempt.
        if (!held)
            return;
        forgetUnverifiedNameplate(deviceSerial, channelId);
        // The note is turned back into settings and an optional serial, so this is the same test
        // as the immediate read-back: a note without a serial passes nullopt, just as the save
        // did.
        const bool arrived = holdsNameplate(*held, settingsOf(*note), serialOf(*note));
        // As the connection's restore left it, which the channel list shows only later.
        bool multipoint = false;
        for (const ChannelDescriptor& installed : engine_->channels())
            if (installed.id == channelId)
                multipoint = !installed.scale.points.empty();
        logEvent("nameplate_unverified_settled",
                 {{QStringLiteral("channel"), q(channelId)}, {QStringLiteral("inDevice"), arrived}});
        connectionNotes_ << (arrived ? arrivedNote(multipoint) : notArrivedNote(multipoint));
    } catch (const std::exception&) {
        // Nothing the connection needs; the save was told as failed already.
    }
}

} // namespace mirast::desktop
