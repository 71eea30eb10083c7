/*
 * Binds both callbacks to the standard library; sleeping blocks the calling thread and nothing
 * else.
 */
#include "tqx500/source_clock.h"

#include <thread>

namespace mirast::tqx500 {

SourceClock SourceClock::steady()
{
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }};
}

} // namespace mirast::tqx500
