#pragma once

#include "core/sample_rate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirast {

enum class InputKind : std::uint32_t { bridge = 0, iepe = 1, voltage = 2, engineering = 3 };

enum class MeasurementType : std::uint8_t {
    voltage = 0,
    iepe = 1,
    charge = 2,
    bridge = 3,
    current = 4,
    potentiometer = 5,
    resistance = 6,
    temperature = 7,
    ttl = 8,
};

enum class BridgeType : std::uint32_t { full = 0, half = 1, quarter = 2 };

enum class SensorType : std::uint8_t { force = 0, accelerometer = 1, displacement = 2, voltage = 3 };

enum class SimulationScenario : std::uint32_t { singleBridge = 0, multiMeasurement = 1 };

// What a source applies to a whole converter group.
struct InputSettings {
    SampleRate rate;
    std::uint16_t gain = 32;
    bool sixWire = false;
};

struct BridgeSensorSettings {
    std::uint8_t unitCode = 0;
    double sensitivityMvPerV = 0.0;
    double range = 0.0;
    bool valid = false;
};

struct VoltageNameplateSettings {
    double sensitivity = 0.0; // mV per engineering unit
    double zeroVolts = 0.0;
    std::uint8_t unitCode = 0;
    double range = 0.0; // 0 = none
};

struct SensorProfile {
    std::string id;
    std::string name;
    std::string serial;
    std::string unit;
    std::optional<BridgeSensorSettings> bridgeSettings;
    std::uint8_t direction = 0;
    std::optional<VoltageNameplateSettings> voltageNameplate;
};

struct CalibrationPoint {
    double input = 0.0;
    double value = 0.0;
    friend bool operator==(const CalibrationPoint&, const CalibrationPoint&) = default;
};

// Conversion from a scale input to an engineering value; the operations are in
// core/scale_model.h.
struct ScaleModel {
    std::string revision;
    double factor = 1.0;
    double offset = 0.0;                  // includes a tare
    bool valid = false;                   // an invalid scale passes inputs through unchanged
    std::vector<CalibrationPoint> points; // sorted by input; empty for a factor scale
    bool voltageInput = false;            // input is the companion's electrical voltage
    std::optional<double> outputRange;
    std::optional<double> referenceFrequencyHz; // IEPE RMS calibration: factor only
    double baseOffset = 0.0;                    // offset before taring, used by the output-range test
};

// The device's own table from raw code to microvolts for one input configuration.
struct DeviceElectricalProfile {
    std::uint32_t sequence = 0;
    std::uint32_t profile = 0;
    std::uint32_t rateMsps = 0; // thousandths of a sample per second
    std::uint16_t gain = 0;
    bool chop = false;
    std::vector<CalibrationPoint> points; // raw code -> microvolts, strictly increasing input
};

struct MeasurementCapabilities {
    MeasurementType current = MeasurementType::voltage;
    std::vector<MeasurementType> supported;
};

struct PhysicalQuantity {
    std::string category;
    std::string label; // used when category is "custom"
    bool useDefaultUnit = false;
};

// One point of a displayed curve.
struct PlotPoint {
    double t = 0.0;
    double value = 0.0;
    bool gap = false;  // the line is broken before this point
    bool flag = false; // outside its input or calibrated range
};

} // namespace mirast
