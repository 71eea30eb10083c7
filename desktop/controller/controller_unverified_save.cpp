#include "desktop/controller/calibration_store.h"
#include "desktop/controller/controller.h"
#include "desktop/controller/hand_back.h"
#include "desktop/controller/portable_write.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"

#include "engine/acquisition_engine.h"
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
// revision and points is the one that was sent; switching it on or off
// sends it again with only that flag changed.
bool sameCalibration(const QJsonObject& held, const QJsonObject& sent)
{
    return !held.isEmpty() && held.value(QStringLiteral("revision")) == sent.value(QStringLiteral("revision")) &&
           held.value(QStringLiteral("points")) == sent.value(QStringLiteral("points")) &&
           calibrationEnabled(held) == calibrationEnabled(sent);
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

// The channel's own part of its id ("ch1"), the same whichever way the
// device is named before it.
std::string channelNumber(const std::string& id)
{
    const std::size_t slash = id.rfind('/');
    return slash == std::string::npos ? id : id.substr(slash + 1);
}

// The notes in the folder for the device with serial `deviceSerial`: each
// file with the profile that was sent. A note that cannot be read settles
// nothing.
std::vector<std::pair<QString, QJsonObject>> notesInFolder(const std::string& deviceSerial)
{
    std::vector<std::pair<QString, QJsonObject>> notes;
    const QDir folder(calibrationFolder());
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*") + kUnverifiedSuffix}, QDir::Files)) {
        try {
            const std::optional<QJsonObject> note =
                readCalibrationJson(file.filePath(), "无法读取本机标定档案，或档案过大");
            if (note && note->value(QStringLiteral("deviceSerial")) == q(deviceSerial))
                notes.emplace_back(file.filePath(), note->value(QStringLiteral("calibration")).toObject());
        } catch (const std::exception&) {
            continue;
        }
    }
    return notes;
}

// The driver's reasons for a write left unsettled, in the window's language.
QString deviceFailureText(const std::string& reason)
{
    static const struct {
        const char* reason;
        const char* shown;
    } known[] = {
        {"Portable calibration commit is pending", "采集器仍在存储标定，尚未确认完成"},
        {"Portable calibration device commit failed", "采集器报告标定存储失败"},
        {"Portable calibration readback mismatch", "采集器读回的标定与写入的不一致"},
    };
    for (const auto& entry : known)
        if (reason == entry.reason)
            return uiText(entry.shown);
    return localize(QString::fromStdString(reason));
}

// The note files of the device's channel and sensor, under whichever form
// of the channel id each was written.
void removeNoteFiles(const std::string& deviceSerial, const ChannelDescriptor& channel, const std::string& sensorSerial)
{
    QFile::remove(notePath(channel, sensorSerial));
    for (const auto& [path, sent] : notesInFolder(deviceSerial))
        if (channelNumber(bindingMember(sent, "channel").toStdString()) == channelNumber(channel.id) &&
            bindingMember(sent, "sensorSerial").toStdString() == sensorSerial)
            QFile::remove(path);
}

// On the job's thread, before anything goes out.
void keepNote(CalibrationWriteFiles& files)
{
    if (files.notePath.isEmpty())
        return;
    try {
        writeJson(files.notePath, files.note);
    } catch (const std::exception& error) {
        files.noteFailure = error.what();
    }
}

// On the job's thread, once the device holds the image: the notes it
// settles go and a save's backup takes the image as read back, in the form
// `profile` gives it.
using ProfileOf = QJsonObject (*)(const ChannelDescriptor&, const PortableLoadingCalibration&);
void settleFiles(AcquisitionEngine& engine, CalibrationWriteFiles& files, ProfileOf profile)
{
    files.settled = true;
    try {
        removeNoteFiles(files.deviceSerial, files.channel, files.sensorSerial);
        if (files.backupPath.isEmpty())
            return;
        const std::optional<PortableLoadingCalibration> held =
            engine.dataSource().calibrationSource(files.channelId).portableCalibration();
        writeJson(files.backupPath, held ? profile(files.channel, *held) : QJsonObject());
    } catch (const std::exception& error) {
        files.backupFailure = error.what();
    }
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

void Controller::noteImageRead(const std::string& deviceId, bool read)
{
    for (HardwareContext& context : hardwareContexts_)
        if (context.deviceId == deviceId)
            context.portableImageUnread = !read;
}

// The device may store the calibration: what it holds is known only once
// it is read again. Noted before the image goes out, so that a write cut
// off by the program's end is settled at the next connection too.
void Controller::rememberUnverifiedSave(const ChannelDescriptor& channel, const PortableLoadingCalibration& saved,
                                        CalibrationWriteFiles& files)
{
    const HardwareContext* context = contextOf(channel.deviceId);
    if (!context)
        return;
    try {
        // As the device would give it back, rounded to what its image holds.
        const PortableLoadingCalibration sent =
            tqx500::decodePortableCalibration(tqx500::encodePortableCalibration(saved));
        const QJsonObject profile = portableProfile(channel, sent);
        unverifiedSaves_[{context->serialNumber, channelNumber(channel.id), sent.sensorSerial}] = profile;
        files.notePath = notePath(channel, sent.sensorSerial);
        files.note = QJsonObject{{QStringLiteral("deviceSerial"), q(context->serialNumber)},
                                 {QStringLiteral("calibration"), profile}};
    } catch (const std::exception& error) {
        // Kept for this run only; a failed write is told by itself.
        logEvent("calibration_unverified_unsaved", {{QStringLiteral("reason"), QString::fromUtf8(error.what())}});
    }
}

// Every note of the device's channel and sensor goes, under whichever form
// of the channel id it was written.
void Controller::forgetUnverifiedSave(const std::string& deviceSerial, const ChannelDescriptor& channel,
                                      const std::string& sensorSerial)
{
    unverifiedSaves_.erase({deviceSerial, channelNumber(channel.id), sensorSerial});
    removeNoteFiles(deviceSerial, channel, sensorSerial);
}

// The saves on the device's channel whose outcome is not known, by the
// serial of the sensor each was made for: those of this run, and those a
// run before left in the folder. The channel is found by the device's
// serial and the channel's number, whatever form its id took when the note
// was written: the id names the device by its USB identity, or by its
// serial while another device shares that identity.
std::map<std::string, QJsonObject> Controller::unverifiedSavesOf(const std::string& deviceSerial,
                                                                 const ChannelDescriptor& channel) const
{
    std::map<std::string, QJsonObject> saves;
    const std::string number = channelNumber(channel.id);
    for (const auto& [key, profile] : unverifiedSaves_)
        if (std::get<0>(key) == deviceSerial && std::get<1>(key) == number)
            saves.emplace(std::get<2>(key), profile);
    for (const auto& [path, sent] : notesInFolder(deviceSerial))
        if (channelNumber(bindingMember(sent, "channel").toStdString()) == number)
            saves.emplace(bindingMember(sent, "sensorSerial").toStdString(), sent);
    return saves;
}

// Every path that changes the device's calibration image (a save, switching
// it on or off) writes it so: noted first, then sent beside the window, then
// settled against what the device answered.
void Controller::startCalibrationWrite(const ChannelDescriptor& channel, const PortableLoadingCalibration& image,
                                       std::function<void()> then, std::shared_ptr<CalibrationWriteFiles> files)
{
    const HardwareContext* context = contextOf(channel.deviceId);
    const std::shared_ptr<std::atomic<bool>> lineLost =
        context ? context->lineLost : std::make_shared<std::atomic<bool>>(true);
    if (!files)
        files = std::make_shared<CalibrationWriteFiles>();
    files->deviceSerial = context ? context->serialNumber : std::string();
    files->channelId = channel.id;
    files->sensorSerial = image.sensorSerial;
    files->channel = channel;
    PendingCalibrationWrite write;
    write.number = ++calibrationWrites_;
    write.channel = channel;
    write.image = image;
    write.profileBefore = readCalibrationProfile();
    write.earlier = noteBeforeWrite(channel, image, *files);
    write.answer = std::make_shared<PortableWriteAnswer>();
    write.files = files;
    write.then = std::move(then);
    const std::shared_ptr<PortableWriteAnswer> answer = write.answer;
    const std::uint64_t number = write.number;
    pendingWrite_ = std::move(write);
    // This thread is the only one to reach the devices until the answer is
    // applied: every request of the user's is refused meanwhile, and
    // automatic connection and the TEDS hot-plug check wait. The files go
    // with it, so that the window waits for no disk either.
    engine_.beginJob(
        [answer, files, id = channel.id, image, lineLost](AcquisitionEngine& engine) {
            keepNote(*files);
            *answer = writePortableImage(engine, id, image, *lineLost);
            if (answer->outcome == PortableWriteAnswer::Outcome::written)
                settleFiles(engine, *files, &Controller::portableProfile);
        },
        [this, number] { handBack(this, [this, number] { finishCalibrationWrite(number); }); });
    emit deviceRequestChanged();
}

bool Controller::finishCalibrationWrite(std::uint64_t number)
{
    if (!pendingWrite_ || pendingWrite_->number != number)
        return false;
    PendingCalibrationWrite write = std::move(*pendingWrite_);
    pendingWrite_.reset();
    // A connection change takes the devices from a job still running.
    const bool cutOff = !engine_.jobRunning() || engine_.jobAbandoned();
    engine_.endJob();
    if (!write.files->noteFailure.empty())
        // Kept for this run only; a failed write is told by itself.
        logEvent("calibration_unverified_unsaved", {{QStringLiteral("reason"), q(write.files->noteFailure)}});
    bool written = false;
    reportFailures([&] {
        if (cutOff && write.answer->outcome != PortableWriteAnswer::Outcome::written) {
            noteImageRead(write.channel.deviceId, false);
            // Cut off on a line still up, it is told as what it was.
            const HardwareContext* context = contextOf(write.channel.deviceId);
            const bool lineLost = !context || context->lineLost->load();
            throw ShownFailure(uiText("%1。标定可能已写入采集器；采集器重新接入后将读回核对，并告知在用的标定。")
                                   .arg(lineLost ? uiText("写入过程中采集器连接已中断")
                                                 : uiText("写入过程中对采集器的请求已中断"))
                                   .toStdString());
        }
        applyPortableWrite(write.channel, write.image, write.earlier, *write.answer);
        if (write.then)
            write.then();
        written = true;
    });
    emit deviceRequestChanged();
    emit calibrationWriteFinished(written);
    makeUpTedsHotplug();
    return written;
}

bool Controller::awaitCalibrationWrite()
{
    if (!pendingWrite_)
        return false;
    engine_.waitForJob();
    return finishCalibrationWrite(pendingWrite_->number);
}

// Returns the note the new one replaces, which stands again if the write
// is refused before anything went out.
std::optional<QJsonObject> Controller::noteBeforeWrite(const ChannelDescriptor& channel,
                                                       const PortableLoadingCalibration& image,
                                                       CalibrationWriteFiles& files)
{
    const HardwareContext* context = contextOf(channel.deviceId);
    std::optional<QJsonObject> earlier;
    if (context) {
        const auto found =
            unverifiedSaves_.find({context->serialNumber, channelNumber(channel.id), image.sensorSerial});
        if (found != unverifiedSaves_.end())
            earlier = found->second;
    }
    rememberUnverifiedSave(channel, image, files);
    return earlier;
}

// A write whose commit went out unconfirmed: on a line still up the device
// was read back at once; else, or when that read failed too, the write is
// settled when the device is connected again.
void Controller::applyPortableWrite(const ChannelDescriptor& channel, const PortableLoadingCalibration& sent,
                                    const std::optional<QJsonObject>& earlier, const PortableWriteAnswer& answer)
{
    const HardwareContext* context = contextOf(channel.deviceId);
    const std::string deviceSerial = context ? context->serialNumber : std::string();
    if (answer.outcome == PortableWriteAnswer::Outcome::written) {
        // The device holds what was sent: no earlier write is left to settle.
        // Its note files went on the job's thread.
        unverifiedSaves_.erase({deviceSerial, channelNumber(channel.id), sent.sensorSerial});
        noteImageRead(channel.deviceId, true);
        return;
    }
    if (answer.outcome == PortableWriteAnswer::Outcome::refused) {
        // Nothing went out: what waited before still waits.
        forgetUnverifiedSave(deviceSerial, channel, sent.sensorSerial);
        if (earlier && context) {
            unverifiedSaves_[{deviceSerial, channelNumber(channel.id), sent.sensorSerial}] = *earlier;
            try {
                writeJson(notePath(channel, sent.sensorSerial),
                          QJsonObject{{QStringLiteral("deviceSerial"), q(deviceSerial)},
                                      {QStringLiteral("calibration"), *earlier}});
            } catch (const std::exception&) {
                // Kept for this run; the refusal is what is told.
            }
        }
        std::rethrow_exception(answer.refusal);
    }
    logEvent("calibration_save_unconfirmed", {{QStringLiteral("reason"), QString::fromStdString(answer.failure)}});
    const QString failure = deviceFailureText(answer.failure);
    if (!context || answer.lineLost) {
        noteImageRead(channel.deviceId, false);
        throw ShownFailure(uiText("%1。标定可能已写入采集器；采集器重新接入后将读回核对，并告知在用的标定。")
                               .arg(failure)
                               .toStdString());
    }
    if (answer.readBackFailed) {
        // What this connection knew of the device's image is gone; only an
        // image read from the device again settles the write.
        noteImageRead(channel.deviceId, false);
        const QString meanwhile =
            channel.scale.points.empty()
                ? uiText("%1。标定可能已写入采集器，立即读回核对未成功；核对之前本通道仍按铭牌参数换算。采集器下次连接时将再次核对。")
                : uiText("%1。标定可能已写入采集器，立即读回核对未成功；核对之前本通道仍按保存前的多点标定换算。采集器下次连接时将再次核对。");
        throw ShownFailure(meanwhile.arg(failure).toStdString());
    }
    noteImageRead(channel.deviceId, true);
    const auto remembered = unverifiedSaves_.find({deviceSerial, channelNumber(channel.id), sent.sensorSerial});
    const QJsonObject sentProfile =
        remembered != unverifiedSaves_.end() ? remembered->second : portableProfile(channel, sent);
    forgetUnverifiedSave(deviceSerial, channel, sent.sensorSerial);
    const QJsonObject heldProfile = answer.held ? portableProfile(channel, *answer.held) : QJsonObject();
    const bool arrived = sameCalibration(heldProfile, sentProfile);
    // The channel keeps the scale it had before the write.
    const bool oldInForce = !heldProfile.isEmpty() && calibrationEnabled(heldProfile) &&
                            q(channel.scale.revision) == heldProfile.value(QStringLiteral("revision")).toString();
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
        // Settled only against an image read from the device after the write.
        if (!context || context->portableImageUnread)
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
