#pragma once

#include "core/device_records.h"

#include <cstdint>
#include <string>
#include <utility>

namespace mirast::testing {

// A valid three-point portable calibration; tests vary the sensor serial and
// the electrical-table sequence it was taken under.
inline PortableLoadingCalibration samplePortableCalibration(std::string sensorSerial = "S123",
                                                            std::uint32_t electricalSequence = 7)
{
    PortableLoadingCalibration c;
    c.points = {{-1000.5, -10.0}, {0.0, 0.0}, {2000.25, 20.0}};
    c.sensor = {4, 2.0, 100.0, true};
    c.sensorSerial = std::move(sensorSerial);
    c.revision = "loading-rev";
    c.electricalSequence = electricalSequence;
    c.gain = 32;
    c.mode = 2;
    c.direction = 1;
    c.sixWire = true;
    c.enabled = true;
    return c;
}

} // namespace mirast::testing
