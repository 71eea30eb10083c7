/*
 * Copies a snapshot's capture fields one by one; a field added to the record needs its own line
 * here, or it keeps its default.
 */
#include "desktop/panels/raw_capture.h"

namespace mirast::desktop {

RawCapture RawCapture::of(const EngineSnapshot& snapshot)
{
    RawCapture c;
    c.active = snapshot.captureActive;
    c.done = snapshot.captureDone;
    c.count = snapshot.captureCount;
    c.target = snapshot.captureTarget;
    c.mean = snapshot.captureMean;
    c.deviation = snapshot.captureStd;
    c.flags = snapshot.captureFlags;
    c.error = snapshot.captureError;
    return c;
}

} // namespace mirast::desktop
