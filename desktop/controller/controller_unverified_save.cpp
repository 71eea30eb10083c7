#include "desktop/controller/calibration_store.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include "tqx500/portable_calibration.h"

#include <QFile>

#include <algorithm>

namespace mirast::desktop {
namespace {

// Beside the channel's calibration files, so that a save lost just before
// the program ended is still settled at the next connection.
const QString kUnverifiedSuffix = QStringLiteral(".unverified.json");

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The revision carries the save's time stamp, so a profile with the same
// revision and points is the one that was sent.
bool sameCalibration(const QJsonObject& held, const QJsonObject& sent)
{
    return !held.isEmpty() && held.value(QStringLiteral("revision")) == sent.value(QStringLiteral("revision")) &&
           held.value(QStringLiteral("points")) == sent.value(QStringLiteral("points"));
}

} // namespace

// The device may have stored the calibration before its line went: what it
// holds is known only once it answers again.
void Controller::rememberUnverifiedSave(const ChannelDescriptor& channel, const PortableLoadingCalibration& saved)
{
    const auto context = std::find_if(hardwareContexts_.begin(), hardwareContexts_.end(),
                                      [&](const HardwareContext& c) { return c.deviceId == channel.deviceId; });
    if (context == hardwareContexts_.end() || !context->lineLost->load())
        return;
    try {
        // As the device would give it back, rounded to what its image holds.
        const PortableLoadingCalibration sent =
            tqx500::decodePortableCalibration(tqx500::encodePortableCalibration(saved));
        const QJsonObject profile = portableProfile(channel, sent);
        unverifiedSaves_[{context->serialNumber, channel.id}] = profile;
        writeJson(calibrationPath() + kUnverifiedSuffix,
                  QJsonObject{{QStringLiteral("deviceSerial"), q(context->serialNumber)},
                              {QStringLiteral("calibration"), profile}});
    } catch (const std::exception& error) {
        // Kept for this run only; the failed save is told already.
        logEvent("calibration_unverified_unsaved", {{QStringLiteral("reason"), QString::fromUtf8(error.what())}});
    }
}

// Run for a newly opened device's channel, selected, once its stored state
// is in force: says which calibration the device holds and brings the
// backup in line with it.
void Controller::settleUnverifiedSave(const std::string& channelId)
{
    try {
        const ChannelDescriptor* channel = findChannel(channelId);
        if (!hardwareMode_ || !channel || channel->calculated || selectedChannelId_ != channelId ||
            !portableCalibrationSupported(channelId))
            return;
        const auto context = std::find_if(hardwareContexts_.begin(), hardwareContexts_.end(),
                                          [&](const HardwareContext& c) { return c.deviceId == channel->deviceId; });
        if (context == hardwareContexts_.end())
            return;
        const QString file = calibrationPath() + kUnverifiedSuffix;
        std::optional<QJsonObject> sent;
        const auto remembered = unverifiedSaves_.find({context->serialNumber, channelId});
        if (remembered != unverifiedSaves_.end()) {
            sent = remembered->second;
            unverifiedSaves_.erase(remembered);
        } else if (const std::optional<QJsonObject> stored =
                       readCalibrationJson(file, "无法读取本机标定档案，或档案过大");
                   stored && stored->value(QStringLiteral("deviceSerial")) == q(context->serialNumber)) {
            sent = stored->value(QStringLiteral("calibration")).toObject();
        }
        if (!sent)
            return;
        QFile::remove(file);
        const QJsonObject held = readCalibrationProfile();
        const std::vector<ChannelDescriptor> now = engine_->channels();
        const auto installed = std::find_if(now.begin(), now.end(),
                                            [&](const ChannelDescriptor& c) { return c.id == channelId; });
        const bool inForce = installed != now.end() && !held.isEmpty() &&
                             q(installed->scale.revision) == held.value(QStringLiteral("revision")).toString();
        const bool arrived = sameCalibration(held, *sent);
        logEvent("calibration_unverified_settled", {{QStringLiteral("channel"), q(channelId)},
                                                    {QStringLiteral("inDevice"), arrived},
                                                    {QStringLiteral("inForce"), inForce}});
        if (!arrived) {
            connectionNotes_ << (inForce ? uiText("上次保存的标定未写入采集器，现按采集器中原有的标定换算。")
                                         : uiText("上次保存的标定未写入采集器，采集器中没有在用的标定。"));
            return;
        }
        connectionNotes_ << (inForce ? uiText("上次保存后未能读回确认的标定已在采集器中，现按此标定换算。")
                                     : uiText("上次保存后未能读回确认的标定已在采集器中，但未启用。"));
        try {
            writeJson(calibrationPath() + QStringLiteral(".voltage.json"), held);
            connectionNotes_ << uiText("本机备份已更新。");
        } catch (const std::exception& error) {
            logEvent("calibration_backup_failed", {{QStringLiteral("reason"), QString::fromUtf8(error.what())}});
            connectionNotes_ << uiText("本机备份副本未更新：%1").arg(localize(QString::fromUtf8(error.what())));
        }
    } catch (const std::exception&) {
        // Nothing the connection needs; the save was told as failed already.
    }
}

} // namespace mirast::desktop
