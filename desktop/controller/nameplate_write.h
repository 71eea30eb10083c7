#pragma once

#include "core/channel_descriptor.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace mirast {
class AcquisitionEngine;
}

namespace mirast::desktop {

// The note a nameplate write leaves before it goes out, so that a write cut
// off by the program's end is settled at the next connection: written on the
// job's thread, so that the window waits for no disk.
struct NameplateNote {
    QString path; // none when empty
    QJsonObject contents;
    std::string failure; // as thrown, when it could not be written
};

// What a write of a channel's sensor (nameplate and serial) to its device
// came to, as the device told it; gathered on whichever thread talked to the
// device and judged on the controller's.
struct NameplateWriteAnswer {
    enum class Outcome {
        written,     // stored and read back as sent
        refused,     // not taken as sent, and the device said what it holds: `refusal` says why
        unconfirmed, // the words went out and no answer settled them
    };
    Outcome outcome = Outcome::written;
    std::exception_ptr refusal;
    // Unconfirmed: the driver's reason, as thrown.
    std::string failure;
    // Unconfirmed: the line went, so nothing was read back.
    bool lineLost = false;
    // Unconfirmed: the read-back after it failed too.
    bool readBackFailed = false;
    // Unconfirmed and read back: the sensor the device holds now.
    std::optional<SensorProfile> held;
};

// Writes the sensor of channel `id` and, when the write is left unanswered on
// a line still up, reads the device back at once. Runs on the one thread
// that talks to the device meanwhile; throws nothing.
NameplateWriteAnswer writeNameplate(AcquisitionEngine& engine, const std::string& id,
                                    const BridgeSensorSettings& settings, std::optional<std::uint32_t> serial,
                                    const std::atomic<bool>& lineLost);

// Whether the device holds `settings` (and `serial`, when one was sent) as it
// stores them: the sensitivity in millionths, the range in thousandths.
bool holdsNameplate(const SensorProfile& held, const BridgeSensorSettings& settings,
                    std::optional<std::uint32_t> serial);

} // namespace mirast::desktop
