/*
 * Applies input settings to the measuring channels and then lays the scales and calibrations kept
 * on this computer back on them. A full settings change runs as an engine job in two halves:
 * beginApplySettings starts it, finishApplySettings ends it, and the number in
 * pendingConfiguration_ ties the two together. Changes of measurement type, bridge type and
 * excitation instead go straight through engine_.exclusive(), inside reportFailures. Restores act
 * through selectedChannelId_ and calibrationReadback_, so a restore for another bridge borrows
 * both and puts them back. The last four methods reach only the simulator.
 */
#include "desktop/controller/calibration_store.h"
#include "desktop/controller/controller.h"
#include "desktop/controller/hand_back.h"
#include "desktop/foundation/i18n.h"

#include "core/scale_model.h"

#include <algorithm>
#include <string>
#include <utility>

namespace mirast::desktop {
namespace {

// Control passes a call only when idle is true. The refusal travels as a std::logic_error, so
// callers make the call inside a try block or under reportFailures.
bool idleRefusal(bool idle, const char* text)
{
    if (!idle)
        throw std::logic_error(uiString(text));
    return true;
}

} // namespace

// The result points into channels_ and is null for an unknown id. Rebuilding that vector can leave
// the pointer dangling, so look the channel up again after a reload.
const ChannelDescriptor* Controller::findChannel(const std::string& id) const
{
    for (const ChannelDescriptor& channel : channels_)
        if (channel.id == id)
            return &channel;
    return nullptr;
}

// The channels were read back from the device, the source's scales with
// them; what this computer keeps is laid on them again.
void Controller::restoreScalesAfterConfiguration()
{
    reloadChannels();
    if (const ChannelDescriptor* channel = selectedChannel()) {
        // A copy, because the restores below still need the group and input kind should one of
        // them rebuild channels_.
        const ChannelDescriptor changed = *channel;
        if (changed.input == InputKind::bridge)
            restoreCalibration(false);
        else
            restoreGroupVoltageScales(changed);
        // Runs for either input kind: other bridges of the group need their calibration back even
        // when the selected channel is a voltage or IEPE input.
        restoreGroupBridgeCalibrations(changed);
    }
}

// The blocking form: it starts the job, waits for it and finishes it on the calling thread. The
// finish that the job hands back later finds no pending configuration with this number and returns
// false without effect.
bool Controller::applySettings(const InputSettings& settings)
{
    if (!beginApplySettings(settings))
        return false;
    const std::uint64_t number = pendingConfiguration_->number;
    if (engine_.jobIs(pendingConfiguration_->job))
        engine_.waitForJob();
    return finishApplySettings(number);
}

// True means only that the job was started; the outcome comes with inputConfigurationFinished. A
// refusal reloads the channels and announces them before the failure is told.
bool Controller::beginApplySettings(const InputSettings& settings)
{
    try {
        const ChannelDescriptor* selected = selectedChannel();
        if (selected && selected->calculated)
            throw std::logic_error(uiString("请选择物理输入通道执行此操作"));
        refuseDuringDeviceWrite();
        idleRefusal(canConfigure(), "请先停止采集");
    } catch (const std::exception& error) {
        reloadChannels();
        emit channelsChanged();
        fail(error);
        return false;
    }
    PendingConfiguration configuration;
    configuration.number = ++configurations_;
    // Shared by the job and the pending record: the job's thread stores its exception here, and
    // finishApplySettings rethrows it on its own side.
    configuration.failure = std::make_shared<std::exception_ptr>();
    pendingConfiguration_ = configuration;
    const std::uint64_t number = configuration.number;
    // The device is set and read back on a thread of its own; the channel
    // page shows the wait and takes no other change meanwhile (canConfigure).
    pendingConfiguration_->job = engine_.beginJob(
        withTableRereading([id = selectedChannelId_, settings,
                            failure = configuration.failure](AcquisitionEngine& engine) {
            try {
                engine.configure(id, settings);
            } catch (...) {
                *failure = std::current_exception();
            }
        }),
        [this, number] { handBack(this, [this, number] { finishApplySettings(number); }); });
    emit updated();
    return true;
}

bool Controller::finishApplySettings(std::uint64_t number)
{
    // Lets each request finish once. A late or repeated call finds either nothing pending or a
    // newer number, and must not end that newer job.
    if (!pendingConfiguration_ || pendingConfiguration_->number != number)
        return false;
    // Taken out before any signal goes out, so a slot that calls back in no longer sees this
    // request as pending.
    const PendingConfiguration configuration = *pendingConfiguration_;
    pendingConfiguration_.reset();
    if (engine_.jobIs(configuration.job))
        engine_.endJob();
    bool applied = false;
    try {
        // A refused change is read back from the device as well.
        restoreScalesAfterConfiguration();
        reloadChannels();
        emit channelsChanged();
        // Rethrown only after the reload and channelsChanged, so listeners already have the
        // channels as read back when the failure is told. The success message and log entry are
        // skipped and applied stays false.
        if (*configuration.failure)
            std::rethrow_exception(*configuration.failure);
        emit message(hardwareMode_ ? uiText("TQX500 配置已应用并从设备读回") : uiText("模拟器配置已应用并读回"));
        logEvent("input_configuration_applied", acquisitionDetails(snapshot_, channels_));
        applied = true;
    } catch (const std::exception& error) {
        fail(error);
    } catch (...) {
        fail(std::runtime_error(kUnexpectedFailure));
    }
    emit inputConfigurationFinished(applied);
    makeUpTedsHotplug();
    poll();
    return applied;
}

// Other inputs of the converter group changed with it; those scaled by their
// plain input voltage follow the new settings.
void Controller::restoreGroupVoltageScales(const ChannelDescriptor& selected)
{
    // Iterates over a copy, since restoring a scale may change channels_ under the loop.
    const std::vector<ChannelDescriptor> group = channels_;
    for (const ChannelDescriptor& channel : group) {
        // An IEPE input counts even with a voltage nameplate; a voltage input counts only without
        // one. Channels with scale points are left out below, so a point curve is not replaced by
        // the plain scale.
        const bool plainVoltage = channel.input == InputKind::iepe || !channel.sensor.voltageNameplate;
        if (channel.groupId == selected.groupId && channel.input != InputKind::bridge && !channel.calculated &&
            plainVoltage && channel.scale.points.empty())
            restoreVoltageScale(channel);
    }
}

// The other bridges of the converter group came back with the source's
// nameplate scale; an enabled loading calibration is laid back on them.
void Controller::restoreGroupBridgeCalibrations(const ChannelDescriptor& selected)
{
    const std::vector<ChannelDescriptor> group = channels_;
    for (const ChannelDescriptor& channel : group) {
        // The selected channel is skipped because its own restore has already run. The test for an
        // empty group keeps an ungrouped channel from matching every other ungrouped bridge.
        if (channel.id != selected.id && !selected.groupId.empty() && channel.groupId == selected.groupId &&
            channel.input == InputKind::bridge && !channel.calculated && channel.scale.points.empty())
            restoreBridgeCalibration(channel.id);
    }
}

// restoreCalibration works on the selected channel; for another bridge it is
// selected for the restore only, and the selection and the readback the
// calibration panel shows stay as they were.
void Controller::restoreBridgeCalibration(const std::string& id)
{
    if (id == selectedChannelId_) {
        restoreCalibration(false);
        return;
    }
    const std::string selected = std::exchange(selectedChannelId_, id);
    std::optional<LoadingCalibrationReadback> readback = calibrationReadback_;
    restoreCalibration(false);
    selectedChannelId_ = selected;
    calibrationReadback_ = std::move(readback);
}

// An engineering input cannot be chosen: it returns false without a message. The bridge case
// leaves the switch for the final return.
bool Controller::applyInputKind(const std::string& id, InputKind kind, std::optional<double> range)
{
    switch (kind) {
    case InputKind::engineering:
        return false;
    case InputKind::voltage:
        return applyMeasurementType(id, MeasurementType::voltage, range);
    case InputKind::iepe:
        return applyMeasurementType(id, MeasurementType::iepe, range);
    case InputKind::bridge:
        break;
    }
    return applyMeasurementType(id, MeasurementType::bridge, range);
}

bool Controller::applyMeasurementType(const std::string& id, MeasurementType type, std::optional<double> range)
{
    bool applied = false;
    // The answer is read from applied, which is set only where the type already matched or the
    // whole change went through.
    reportFailures([&] { applyMeasurementTypeUnchecked(id, type, range, applied); });
    return applied;
}

void Controller::applyMeasurementTypeUnchecked(const std::string& id, MeasurementType type,
                                               std::optional<double> range, bool& applied)
{
    idleRefusal(canConfigure(), "请先停止采集和记录");
    if (const ChannelDescriptor* channel = findChannel(id)) {
        // Without a requested range, any present one will do. With a limit of 10, asking for 10
        // changes nothing and asking for 5 configures the device; a channel without a limit never
        // matches a requested range.
        const bool sameRange = !range || (channel->voltageLimit && *channel->voltageLimit == *range);
        if (currentMeasurementType(*channel) == type && sameRange) {
            applied = true;
            return;
        }
    }
    engine_.exclusive().configureMeasurementType(id, type, range);
    reloadChannels();
    if (id == selectedChannelId_)
        calibrationReadback_.reset();
    // Looked up afresh, as the reload above may have replaced what the earlier pointer referred
    // to.
    const ChannelDescriptor* channel = findChannel(id);
    if (!channel)
        throw std::runtime_error("Input channel missing after mode change");
    // Order matters for a bridge: the simulated nameplate goes back first and the channels are
    // reloaded, so that the calibration restore works from the restored nameplate.
    if (type == MeasurementType::bridge) {
        restoreSimulatedBridgeNameplate(*channel);
        reloadChannels();
        restoreBridgeCalibration(id);
    } else {
        restoreVoltageScale(*channel);
    }
    reloadChannels();
    emit channelsChanged();
    poll();
    applied = true;
}

bool Controller::applyBridgeInput(const std::string& id, BridgeType type)
{
    return reportFailures([&] {
        idleRefusal(canConfigure(), "请先停止采集和记录");
        const ChannelDescriptor* channel = findChannel(id);
        // Compared before the engine call, while the old bridge type is still in the descriptor.
        // The engine is called even when the type is the same, but the calibration is restored
        // only after a real change.
        const bool changed = channel && channel->bridgeType != type;
        engine_.exclusive().configureBridgeInput(id, type);
        reloadChannels();
        if (changed) {
            // Unlike restoreBridgeCalibration, this leaves the changed channel selected.
            selectedChannelId_ = id;
            calibrationReadback_.reset();
            restoreCalibration(false);
            reloadChannels();
        }
        emit channelsChanged();
        poll();
    });
}

bool Controller::applyBridgeExcitation(const std::string& id, double volts)
{
    return reportFailures([&] {
        idleRefusal(canConfigure(), "请先停止采集和记录");
        engine_.exclusive().configureBridgeExcitation(id, volts);
        reloadChannels();
        emit channelsChanged();
        poll();
    });
}

bool Controller::setSimulatedVoltage(double volts)
{
    return reportFailures([&] {
        if (!simulator_ || snapshot_.captureActive)
            throw std::logic_error(uiString("模拟电压只可在未采点时调整"));
        simulator_->setVoltage(selectedChannelId_, volts);
    });
}

bool Controller::setSimulatedIepeRms(double rms, double hz)
{
    return reportFailures([&] {
        if (!simulator_ || snapshot_.captureActive)
            throw std::logic_error(uiString("模拟电压只可在未采点时调整"));
        simulator_->setIepeRms(selectedChannelId_, rms, hz);
    });
}

std::optional<double> Controller::simulatedVoltage() const
{
    const ChannelDescriptor* channel = selectedChannel();
    if (!simulator_ || !channel || channel->input != InputKind::voltage)
        return std::nullopt;
    return simulator_->voltage(channel->id);
}

std::optional<double> Controller::simulatedIepeRms() const
{
    const ChannelDescriptor* channel = selectedChannel();
    if (!simulator_ || !channel || channel->input != InputKind::iepe)
        return std::nullopt;
    // An IEPE channel with no value set reads as 0.0, while nullopt is kept for no simulator, no
    // channel or another input kind.
    return simulator_->iepeRms(channel->id).value_or(0.0);
}

} // namespace mirast::desktop
