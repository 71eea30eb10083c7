#pragma once

#include "core/channel_descriptor.h"

#include <QString>

#include <optional>

namespace mirast::desktop {

// The calibration method of the selected channel as the multipoint tab
// treats it.
enum class CalibrationMethod { none, bridge, iepe, voltage };

CalibrationMethod calibrationMethod(const ChannelDescriptor* channel);

// Everything the enabled states, captions and hints of the calibration
// panel depend on, gathered once per refresh.
struct CalibrationControlInputs {
    const ChannelDescriptor* channel = nullptr; // the selected one
    bool canConfigure = false;
    bool hardwareConnected = false;
    int calibrationPointLimit = 11;
    bool previewRunning = false;
    bool recordingBusy = false;
    bool taskRunning = false;
    bool captureRecordActive = false; // the engine's capture, whoever started it
    bool capturing = false;           // the panel's own capture
    bool deviceRequest = false;       // a calibration write or a TEDS read beside the window
    bool calibrationDirty = false;
    bool slotsExist = false;
    bool allCaptured = false;
    bool parametersSaved = false;
    bool parametersComplete = false; // the edited unit is known and the range positive
    bool serialDraft = false;        // an SN draft for the selected channel
    bool pendingSerial = false;      // that draft is a usable SN
    bool nameplateDraftPending = false;
    bool nameplateTypeItems = false;
    bool loadingTypeItems = false;
    bool bothDirections = false;
    bool useNaturalZero = false;
    int rowCount = 0;
};

// What the controls show.
struct CalibrationControls {
    bool serialEditors = false;
    bool sensorUnit = false;
    bool sensorRange = false;
    bool referenceFrequency = false;
    bool saveSerial = false;
    QString saveSerialTip;
    bool nameplateType = false;
    bool loadingType = false;
    QString sensorTypeTip;
    bool table = false;
    bool generate = false;
    bool preview = false;
    QString previewText;
    bool capture = false;
    bool captureNaturalZero = false;
    bool saveParameters = false;
    bool saveCalibration = false;
    bool recall = false;
    bool cancel = false;
    bool tableSettings = false; // point count, decimals, positive limit, both check boxes
    bool negativeLimit = false;
    bool simulatedVoltage = false;
    bool simulatedIepe = false;
    bool sensitivityActive = false;
    bool multipointActive = false;
    bool applyNameplate = false;
    QString applyNameplateText;
    bool enableLoading = false;
    QString enableLoadingText;
    std::optional<QString> iepeStep; // only for an IEPE channel
};

CalibrationControls calibrationControls(const CalibrationControlInputs& in);

} // namespace mirast::desktop
