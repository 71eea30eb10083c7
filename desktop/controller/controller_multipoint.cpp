/*
 * Finds, checks and saves the unit, range and reference frequency for a multipoint calibration of
 * the selected channel, and starts the capture of a calibration point. Reading tries the settings
 * file first, then the stored curve or calibration profile, and last derives values from the
 * channel itself. Stored values must pass validMultipoint for the channel as it is now, so those
 * that no longer fit fall through to the next source. Saving applies the same check before it
 * writes.
 */
#include "desktop/controller/calibration_store.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/physical_quantity.h"

#include "core/sensor_units.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cmath>

namespace mirast::desktop {
namespace {

constexpr double kMinimumRange = 0.001;
// Caps only the derived suggestion; validMultipoint accepts higher frequencies below half the
// sample rate.
constexpr double kMaximumIepeReferenceHz = 100.0;

bool multipointInput(const ChannelDescriptor& channel)
{
    return channel.input == InputKind::bridge || channel.input == InputKind::iepe ||
           channel.input == InputKind::voltage;
}

std::optional<MultipointParameters> candidate(const ChannelDescriptor& channel, const QJsonObject& o)
{
    const qint64 unit = jsonInteger(o, "unitCode", -1);
    // Checked before the cast to eight bits, where 256 would turn into unit 0. A missing code
    // reads as -1 and is refused here too.
    if (unit < 0 || unit > 255)
        return std::nullopt;
    // Missing numbers become 0.0. That rules out a missing range, but is the required frequency
    // for bridge and voltage inputs, whose files leave the key out.
    const MultipointParameters p{static_cast<std::uint8_t>(unit), o.value(QStringLiteral("range")).toDouble(0.0),
                                 o.value(QStringLiteral("referenceFrequencyHz")).toDouble(0.0)};
    if (!validMultipoint(channel, p))
        return std::nullopt;
    return p;
}

// The parameters file is a convenience: anything wrong with it means "none".
QJsonObject parametersFile(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > kCalibrationFileLimit)
        return {};
    // Reads one byte past the limit, so a file that grew after the size check is still noticed.
    // Text that does not parse gives an empty object, which candidate turns down for its missing
    // unit.
    const QByteArray bytes = file.read(kCalibrationFileLimit + 1);
    if (bytes.size() > kCalibrationFileLimit)
        return {};
    return QJsonDocument::fromJson(bytes).object();
}

// Builds a starting suggestion from the descriptor alone. The result is not always valid: it may
// carry a range of 0 that has to be filled in before saving.
MultipointParameters derivedParameters(const ChannelDescriptor& channel)
{
    if (channel.input == InputKind::iepe || channel.input == InputKind::voltage) {
        MultipointParameters p;
        p.unitCode = voltageCalibrationUnitCode(channel);
        const std::optional<VoltageNameplateSettings>& nameplate = channel.sensor.voltageNameplate;
        // The nameplate's range is used only when it is in the chosen unit, since the number would
        // mean something else in another. Next comes the voltage limit of a direct voltage input,
        // then 10.
        if (nameplate && nameplate->unitCode == p.unitCode && nameplate->range > 0.0)
            p.range = nameplate->range;
        else if (channel.directVoltage && channel.voltageLimit)
            p.range = *channel.voltageLimit;
        else
            p.range = 10.0;
        // A quarter of the sample rate in whole hertz, at most 100: a rate of 256 Hz gives 64, and
        // 1000 Hz gives 250, cut to 100.
        if (channel.input == InputKind::iepe)
            p.referenceFrequencyHz = std::min(std::floor(channel.rate.hertz() / 4.0), kMaximumIepeReferenceHz);
        return p;
    }
    const std::optional<BridgeSensorSettings>& sensor = channel.sensor.bridgeSettings;
    if (sensor && sensor->valid) {
        // Rounds to three decimals, so 9.9999998 is offered as 10. A range of 0.0004 would round
        // to 0 and fail the check, so the sensor's own value is returned instead.
        const MultipointParameters rounded{sensor->unitCode, std::round(sensor->range * 1000.0) / 1000.0, 0.0};
        if (validMultipoint(channel, rounded))
            return rounded;
        return {sensor->unitCode, sensor->range, 0.0};
    }
    return {suggestedNameplateUnit(channel), 0.0, 0.0};
}

} // namespace

// The one rule for reading and saving: a unit known for this kind of input, a finite range within
// both limits, and a reference frequency for IEPE only.
bool validMultipoint(const ChannelDescriptor& channel, const MultipointParameters& p)
{
    bool unitKnown = false;
    if (channel.input == InputKind::bridge)
        unitKnown = channel.simulated ? nameplateUnit(p.unitCode) != nullptr : sensorUnit(p.unitCode) != nullptr;
    else if (channel.input == InputKind::iepe || channel.input == InputKind::voltage)
        unitKnown = nameplateUnit(p.unitCode) != nullptr;
    // NaN passes both range comparisons, so finiteness has to be tested separately.
    if (!unitKnown || !std::isfinite(p.range) || p.range < kMinimumRange || p.range > kMaximumRange)
        return false;
    // From 1 Hz up to, but not including, half the sample rate: at 200 Hz, 99 is accepted and 100
    // is not. Lowering the rate can therefore make stored parameters invalid.
    if (channel.input == InputKind::iepe)
        return std::isfinite(p.referenceFrequencyHz) && p.referenceFrequencyHz >= 1.0 &&
               p.referenceFrequencyHz < channel.rate.hertz() / 2.0;
    return p.referenceFrequencyHz == 0.0;
}

// Never throws for a bad file: an exception while reading ends in the derived values. Without a
// suitable physical channel the result is default-constructed.
MultipointParameters Controller::multipointParameters() const
{
    const ChannelDescriptor* selected = selectedChannel();
    if (!selected || selected->calculated || !multipointInput(*selected))
        return {};
    const ChannelDescriptor channel = *selected;
    try {
        const QString path = calibrationFile(channel, QString()) + QStringLiteral(".multipoint-settings.json");
        if (const auto p = candidate(channel, parametersFile(path)))
            return *p;
        // Voltage and IEPE inputs finish in this branch; the calibration profile below is
        // consulted for bridges only, and only when it holds an independent multipoint
        // calibration.
        if (channel.input != InputKind::bridge) {
            if (const auto p = candidate(channel, readVoltageCurveProfile(channel)))
                return *p;
            return derivedParameters(channel);
        }
        const QJsonObject profile = readCalibrationProfile();
        if (independentMultipoint(profile))
            if (const auto p = candidate(channel, profile.value(QStringLiteral("binding")).toObject()))
                return *p;
    } catch (const std::exception&) {
        // A broken file only means the parameters are derived afresh.
    }
    return derivedParameters(channel);
}

bool Controller::saveMultipointParameters(MultipointParameters parameters)
{
    return reportFailures([&] {
        const ChannelDescriptor* channel = selectedChannel();
        // The parameters are this computer's file: a preview asked to stop
        // whose device still winds it down does not hold them up.
        if (!canConfigureOnceStopped() || !channel || channel->calculated || !multipointInput(*channel))
            throw std::logic_error(uiString("请先停止采集和记录"));
        const bool iepe = channel->input == InputKind::iepe;
        if (!validMultipoint(*channel, parameters))
            throw std::invalid_argument(iepe ? uiString("请填写有效的传感器单位、量程和参考频率。")
                                             : uiString("请填写有效的传感器单位和量程。"));
        QJsonObject object{{QStringLiteral("unitCode"), static_cast<int>(parameters.unitCode)},
                           {QStringLiteral("range"), parameters.range}};
        // Written for IEPE only; for other inputs the missing key reads back as the 0.0 that
        // validMultipoint demands.
        if (iepe)
            object[QStringLiteral("referenceFrequencyHz")] = parameters.referenceFrequencyHz;
        writeJson(calibrationPath() + QStringLiteral(".multipoint-settings.json"), object);
    });
}

// Starts the capture and returns; true does not mean that the point has been taken. The order of
// the checks decides which refusal is shown when several apply.
bool Controller::captureCalibrationPoint(double seconds)
{
    return reportFailures([&] {
        if (aggregateTaskStatus_.active)
            throw std::logic_error(uiString("请先停止采集任务。"));
        const ChannelDescriptor* channel = selectedChannel();
        if (channel && channel->calculated)
            throw std::logic_error(uiString("请选择物理输入通道执行此操作"));
        if (manualRecordingBusy())
            throw std::logic_error(uiString("请先停止记录再进行标定"));
        if (!channel)
            throw std::logic_error(uiString("请选择物理输入通道执行此操作"));
        if (channel->input == InputKind::iepe && (!channel->voltageLimit || channel->inputCalibrationRevision.empty()))
            throw std::logic_error(uiString("IEPE 多点标定需要已校准的电压输入。"));
        if (channel->input == InputKind::engineering)
            throw std::logic_error(uiString("此通道提供模拟测量值"));
        refuseIfStoppedOnFailure();
        // On hardware a bridge point is captured from the loading voltage channel, not from the
        // bridge itself. In the simulator, and for other inputs, the selected channel is measured.
        const std::string measured = hardwareMode_ && channel->input == InputKind::bridge
                                         ? loadingVoltageChannel().id
                                         : channel->id;
        // Comes before the pre-heat, so a capture that is refused by an exception leaves the
        // excitation setting untouched.
        engine_.exclusive().beginCapture(measured, seconds);
        // The capture runs while the devices sample: pre-heat only marks them
        // to keep their excitation at the stop, beside the window all the same.
        if (supportsExcitationPreheat() && !excitationPreheatEnabled())
            beginPreheat(true, false);
        poll();
    });
}

} // namespace mirast::desktop
