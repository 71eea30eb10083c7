#pragma once

#include "core/channel_descriptor.h"
#include "core/device_records.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <exception>
#include <optional>
#include <string>

namespace mirast {
class AcquisitionEngine;
}

namespace mirast::desktop {

// What a write of a channel's calibration image to its device came to, as
// the device told it; gathered on whichever thread talked to the device and
// judged on the controller's.
struct PortableWriteAnswer {
    enum class Outcome {
        written,     // stored and read back as sent
        refused,     // not taken: `refusal` says why
        unconfirmed, // the commit went out and no answer settled it
    };
    Outcome outcome = Outcome::written;
    std::exception_ptr refusal;
    // Unconfirmed: the driver's reason, as thrown.
    std::string failure;
    // Unconfirmed: the line went, so nothing was read back.
    bool lineLost = false;
    // Unconfirmed: the read-back after it failed too.
    bool readBackFailed = false;
    // Unconfirmed and read back: what the device holds now.
    std::optional<PortableLoadingCalibration> held;
};

// The files a calibration write keeps beside the device, written and
// removed on the job's thread so that the window waits for no disk: the note
// that settles a write left unanswered, written before the image goes out;
// once the device holds the image, the notes it settles go and a save's
// local backup is written from the image read back.
struct CalibrationWriteFiles {
    QString notePath; // none when empty
    QJsonObject note;
    // The notes of the device's channel and sensor, under whichever form
    // of the channel id they were written.
    std::string deviceSerial;
    std::string channelId;
    std::string sensorSerial;
    QString backupPath; // none when empty
    ChannelDescriptor channel;
    // Filled on the job's thread: whether the device was found holding the
    // image there and its files settled, and what could not be written, as
    // thrown.
    bool settled = false;
    std::string noteFailure;
    std::string backupFailure;
};

// Sends `image` for channel `id` and, when its commit is left unanswered on
// a line still up, reads the device back at once. Runs on the one thread
// that talks to the device meanwhile; throws nothing.
PortableWriteAnswer writePortableImage(AcquisitionEngine& engine, const std::string& id,
                                       const PortableLoadingCalibration& image, const std::atomic<bool>& lineLost);

} // namespace mirast::desktop
