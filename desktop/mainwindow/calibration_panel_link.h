#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace mirast::desktop {

// What the nameplate form and the configuration page need of the calibration
// panel. Each function may be empty, which stands for a panel with no capture
// running and no sensor-serial edit.
struct CalibrationPanelLink {
    std::function<bool()> calibrationInProgress;
    std::function<bool()> hasSensorSerialDraft;
    std::function<std::optional<std::uint32_t>()> pendingSensorSerial;
    std::function<void()> discardSensorSerialDraft;
    std::function<void(bool)> setNameplateDraft;
    std::function<void()> refresh;
    std::function<void()> selectActiveMethod;
    // Shows what a save reported in the panel's status line; a failure in
    // its error tone.
    std::function<void(const QString&, bool failed)> showOutcome;

    bool inProgress() const { return calibrationInProgress && calibrationInProgress(); }
    bool serialDraft() const { return hasSensorSerialDraft && hasSensorSerialDraft(); }
    std::optional<std::uint32_t> serial() const
    {
        return pendingSensorSerial ? pendingSensorSerial() : std::nullopt;
    }
    void discardSerial() const
    {
        if (discardSensorSerialDraft)
            discardSensorSerialDraft();
    }
    void tell(const QString& text, bool failed) const
    {
        if (showOutcome && !text.isEmpty())
            showOutcome(text, failed);
    }
};

} // namespace mirast::desktop
