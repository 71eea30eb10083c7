#pragma once

#include "core/device_records.h"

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

// Sends `image` for channel `id` and, when its commit is left unanswered on
// a line still up, reads the device back at once. Runs on the one thread
// that talks to the device meanwhile; throws nothing.
PortableWriteAnswer writePortableImage(AcquisitionEngine& engine, const std::string& id,
                                       const PortableLoadingCalibration& image, const std::atomic<bool>& lineLost);

} // namespace mirast::desktop
