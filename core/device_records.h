#pragma once

// Records that devices hand through DataSource. The measurement core passes
// them on unread; the device driver fills and interprets them.

#include "core/channel_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirast {

// A decoded IEEE 1451.4 bridge-sensor template.
struct TedsBridgeTemplate {
    std::uint8_t unitCode = 0;
    double minPhysical = 0.0;
    double maxPhysical = 0.0;
    double minElectrical = 0.0; // mV/V
    double maxElectrical = 0.0; // mV/V
    double fullScale = 0.0;
    double sensitivity = 0.0;      // mV/V at full scale
    std::uint8_t bridgeType = 255; // 0 quarter, 1 half, 2 full, 255 not held
    double impedance = 0.0;
    double responseTime = 0.0;
    double excitationNominal = 0.0;
    double excitationMin = 0.0;
    double excitationMax = 0.0;
    std::uint16_t calibrationDays = 0;
    std::string calibrationDate;
    std::string calibrationInitials;
    std::uint16_t calibrationPeriod = 0;
    std::uint16_t measurementId = 0;
    std::string userText;
    std::string manufacturer;
    std::string modelText;
    std::string typeText;
    bool decoded = false;
};

// What a device reports of a sensor's TEDS memory.
struct TedsReadout {
    bool present = false;
    std::uint8_t error = 0;
    std::uint8_t status = 0;
    std::uint8_t templateId = 0;
    std::uint16_t manufacturerId = 0;
    std::uint16_t model = 0;
    char versionLetter = 0;
    std::uint8_t versionNumber = 0;
    bool flag = false;
    std::uint32_t serial = 0; // 24 bits used
    std::string text;
    std::uint64_t romId = 0; // 1-Wire ROM id, family code in the low byte
    std::vector<std::uint8_t> memory;
    std::optional<TedsBridgeTemplate> bridge;
};

// The loading calibration that travels inside the device.
struct PortableLoadingCalibration {
    std::vector<CalibrationPoint> points; // input in microvolts of the "/voltage" companion
    BridgeSensorSettings sensor;
    std::string sensorSerial; // 1 to 15 characters
    std::string revision;     // 1 to 63 characters
    std::uint32_t electricalSequence = 0;
    std::uint16_t gain = 32;
    std::uint8_t mode = 1;      // 1 to 3
    std::uint8_t direction = 0; // 0 or 1
    bool sixWire = false;
    bool enabled = false;
};

// The calibration record stored in a device.
struct StoredCalibration {
    bool present = false; // the device holds a table
    std::uint8_t direction = 0;
    std::uint16_t gain = 0;
    bool flag = false;
    SampleRate rate{0, 1000};             // thousandths of a hertz over 1000
    std::vector<CalibrationPoint> points; // as stored: engineering value x 1000
};

} // namespace mirast
