#pragma once

#include "tqx500/teds_codec.h"

#include <cstdint>
#include <vector>

namespace mirast::testing {

// The TEDS memory of a ±5 kN full-bridge load cell with 2 mV/V, as a sensor
// plugged into a bridge input carries it.
inline std::vector<std::uint8_t> loadCellTedsImage(std::uint32_t serial = 4711)
{
    tqx500::TedsBridgeWriteSpec spec;
    spec.manufacturerId = 14000;
    spec.serial = serial;
    spec.manufacturer = "MIRAST";
    spec.modelText = "LC-5";
    spec.unitCode = 47;
    spec.minPhysical = -5.0;
    spec.maxPhysical = 5.0;
    spec.sensitivity = 2.0;
    spec.bridgeType = 2;
    const auto image = tqx500::encodeTedsBridgeImage(spec);
    return {image.begin(), image.end()};
}

} // namespace mirast::testing
