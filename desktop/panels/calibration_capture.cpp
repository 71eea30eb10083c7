#include "desktop/panels/calibration_panel.h"

#include "core/sensor_units.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/physical_quantity.h"

#include <QCheckBox>
#include <QTableWidget>

namespace mirast::desktop {
namespace {

bool nameplateReady(const ChannelDescriptor& channel)
{
    const auto& bridge = channel.sensor.bridgeSettings;
    return channel.input == InputKind::bridge && bridge && bridge->valid && sensorUnit(bridge->unitCode) &&
           bridge->sensitivityMvPerV != 0.0 && bridge->range > 0.0;
}

} // namespace

// Point capture is built on top of this shell; until then nothing is captured.
void CalibrationPanel::capture(bool)
{
}

// The periodic update. Only the active-method marks are kept current so far.
void CalibrationPanel::refresh()
{
    const ChannelDescriptor* channel = controller->selectedChannel();
    bool sensitivityActive = false;
    bool multipointActive = false;
    if (channel && channel->scale.valid) {
        bool available = false;
        if (channel->input == InputKind::bridge)
            available = nameplateReady(*channel) && !nameplateDraftPending && !hasSensorSerialDraft();
        else
            available = channel->sensor.voltageNameplate &&
                        channel->sensor.voltageNameplate->unitCode == voltageCalibrationUnitCode(*channel);
        multipointActive = !channel->scale.points.empty();
        sensitivityActive = !multipointActive && (channel->input == InputKind::bridge || available);
    }
    updateActiveMethodIndicator(sensitivityActive, multipointActive);
    refreshTeds();
    refreshLiveReading();
}

bool CalibrationPanel::complete() const
{
    if (captures.empty())
        return false;
    for (const auto& slot : captures)
        if (!slot)
            return false;
    const ChannelDescriptor* channel = controller->selectedChannel();
    if (channel && channel->input != InputKind::bridge)
        return true;
    return !useNaturalZero->isChecked() || naturalZero.has_value();
}

// Edits of the unit, range or reference frequency: a clean IEPE table is
// rebuilt on the next generation, so it is dropped at once.
void CalibrationPanel::editParameterField()
{
    const ChannelDescriptor* channel = controller->selectedChannel();
    if (channel && channel->input == InputKind::iepe && !calibrationDirty && captureTarget == -1 && !captures.empty())
        reset();
    updateLoadingLimits();
    refresh();
}

void CalibrationPanel::editCapacity()
{
    if (!captures.empty())
        reset();
}

void CalibrationPanel::toggleNaturalZero()
{
    parametersSaved = false;
    calibrationDirty = !captures.empty();
    refresh();
}

void CalibrationPanel::editPoint(QTableWidgetItem* item)
{
    if (!item || item->tableWidget() != calibrationPoints || item->column() != 1 ||
        item->row() >= static_cast<int>(captures.size()))
        return;
    const ChannelDescriptor* channel = controller->selectedChannel();
    if (!channel || channel->input != InputKind::iepe)
        calibrationDirty = true;
    captures[static_cast<std::size_t>(item->row())].reset();
    parametersSaved = false;
    refresh();
}

void CalibrationPanel::togglePreview()
{
    if (controller->snapshot().running)
        controller->stopPreview();
    else
        controller->startPreview();
}

} // namespace mirast::desktop
