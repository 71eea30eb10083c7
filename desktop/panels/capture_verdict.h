#pragma once

#include "core/channel_descriptor.h"
#include "desktop/panels/raw_capture.h"

#include <QString>

namespace mirast::desktop {

// How a finished capture is judged and shown in its table row.
struct CaptureVerdict {
    bool accepted = false;
    QString measured;   // column 2: mean, or the AC RMS on an IEPE channel
    QString secondary;  // column 3: noise, or the DC part on an IEPE channel
    QString status;     // column 4: count " / " state
    QString rejection;  // the status line of a rejected point; empty when accepted
};

// `pointMode`: an IEPE or voltage calibration, shown with six decimals.
CaptureVerdict judgeCapture(const RawCapture& capture, bool iepe, bool pointMode);

// Seconds of one capture: ten reference periods for IEPE, at least a second.
double captureSeconds(bool iepe, double referenceHz);

// The status line while a capture runs.
QString captureRunningText(const ChannelDescriptor* channel, bool iepe, bool hardwareConnected);
QString captureRefusedText();
QString naturalZeroText(double mean, bool hardwareConnected);
QString rowAcceptedText(bool pointMode, bool complete);

// The colour of a rejected row's cells.
inline constexpr const char* kRejectedColor = "#c62828";

} // namespace mirast::desktop
