#pragma once

#include <cstdint>

namespace mirast::desktop {

// The unit, full scale and (IEPE) reference frequency a multipoint
// calibration is taken under.
struct MultipointParameters {
    std::uint8_t unitCode = 255; // 255: none
    double range = 0.0;
    double referenceFrequencyHz = 0.0; // IEPE only
};

} // namespace mirast::desktop
