/*
 * Sends a sensor's settings through the engine and sorts the result into written, refused or
 * unconfirmed. Only an unconfirmed write goes on to a read-back, whose profile is returned
 * unjudged; holdsNameplate can then compare such a profile with what was sent.
 */
#include "desktop/controller/nameplate_write.h"

#include "core/data_source.h"
#include "engine/acquisition_engine.h"

#include <cmath>

namespace mirast::desktop {

NameplateWriteAnswer writeNameplate(AcquisitionEngine& engine, const std::string& id,
                                    const BridgeSensorSettings& settings, std::optional<std::uint32_t> serial,
                                    const std::atomic<bool>& lineLost)
{
    NameplateWriteAnswer answer;
    try {
        engine.configureSensor(id, settings, serial);
        return answer;
    } catch (const UnconfirmedWrite& error) {
        answer.outcome = NameplateWriteAnswer::Outcome::unconfirmed;
        answer.failure = error.what();
    } catch (...) {
        answer.outcome = NameplateWriteAnswer::Outcome::refused;
        answer.refusal = std::current_exception();
        return answer;
    }
    // With the line gone a read-back could not settle anything, so the answer ends here with held
    // empty.
    if (lineLost.load()) {
        answer.lineLost = true;
        return answer;
    }
    try {
        answer.held = engine.readSensorProfile(id);
    } catch (...) {
        answer.readBackFailed = true;
    }
    return answer;
}

bool holdsNameplate(const SensorProfile& held, const BridgeSensorSettings& settings,
                    std::optional<std::uint32_t> serial)
{
    if (!held.bridgeSettings)
        return false;
    const BridgeSensorSettings& stored = *held.bridgeSettings;
    // A serial of 0 is matched against the text "unknown"; with no serial sent, this part passes.
    const bool sameSerial = !serial || held.serial == (*serial == 0 ? std::string("unknown") : std::to_string(*serial));
    // Rounding to stored steps hides float noise: sensitivities 2.0 and 2.0000004 both become
    // 2000000 and match.
    return sameSerial && stored.valid == settings.valid && stored.unitCode == settings.unitCode &&
           std::llround(stored.sensitivityMvPerV * 1e6) == std::llround(settings.sensitivityMvPerV * 1e6) &&
           std::llround(stored.range * 1e3) == std::llround(settings.range * 1e3);
}

} // namespace mirast::desktop
