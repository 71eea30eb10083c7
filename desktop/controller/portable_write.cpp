/*
 * Sends a calibration image through the engine and records how it ended, keeping exceptions as
 * data so that another thread can judge them. Success and refusal return at once; only an
 * unconfirmed write is followed by a read-back.
 */
#include "desktop/controller/portable_write.h"

#include "core/data_source.h"
#include "engine/acquisition_engine.h"

namespace mirast::desktop {

PortableWriteAnswer writePortableImage(AcquisitionEngine& engine, const std::string& id,
                                       const PortableLoadingCalibration& image, const std::atomic<bool>& lineLost)
{
    PortableWriteAnswer answer;
    try {
        engine.savePortableCalibration(image, id);
        return answer;
    } catch (const UnconfirmedWrite& error) {
        answer.outcome = PortableWriteAnswer::Outcome::unconfirmed;
        answer.failure = error.what();
    } catch (...) {
        answer.outcome = PortableWriteAnswer::Outcome::refused;
        answer.refusal = std::current_exception();
        return answer;
    }
    // The flag is read after the write, so a line lost during it also skips the read-back.
    if (lineLost.load()) {
        answer.lineLost = true;
        return answer;
    }
    try {
        answer.held = engine.readPortableCalibration(id);
    } catch (...) {
        answer.readBackFailed = true;
    }
    return answer;
}

} // namespace mirast::desktop
