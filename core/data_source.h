#pragma once

#include "core/channel_descriptor.h"
#include "core/device_records.h"
#include "core/sample_block.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast {

// A write the device may have stored or not: its commit went out, and no
// answer confirmed or refused it (none came, the line went, or the read-back
// failed). Only reading the device again tells which.
struct UnconfirmedWrite : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The one interface between the acquisition engine and whatever produces
// samples. Operations only some sources support have defaults that answer
// false or empty, or fail with the message the user sees.
class DataSource {
public:
    virtual ~DataSource() = default;

    virtual ChannelList channels() const = 0;

    // The source that answers calibration and TEDS calls for channel `id`.
    // The non-const overload routes through the const one; override that one.
    virtual DataSource& calibrationSource(const std::string& id);
    virtual const DataSource& calibrationSource(const std::string& id) const;

    virtual void configure(const std::string& id, const InputSettings& settings) = 0;
    virtual void configureMeasurementType(const std::string& id, MeasurementType type, std::optional<double> range);
    virtual void configureBridgeExcitation(const std::string& id, double volts);
    virtual void configureSensor(const std::string& id, const BridgeSensorSettings& settings,
                                 std::optional<std::uint32_t> serial);
    // Asks the device again for the sensor it stores (after a write left
    // unconfirmed) and keeps it as the channel's; answers it as stored.
    virtual SensorProfile readSensorProfile();
    virtual void saveCalibration(const std::vector<CalibrationPoint>& points, std::uint8_t slot);
    virtual std::vector<CalibrationPoint> recallCalibration();
    virtual StoredCalibration readStoredCalibration();
    virtual bool supportsTeds() const;
    virtual bool tedsPresent() const;
    virtual TedsReadout readTeds();
    virtual bool supportsPortableCalibration() const;
    virtual std::optional<PortableLoadingCalibration> portableCalibration() const;
    // Asks the device again what it holds and keeps that as the portable
    // calibration; a source without a device answers what it holds.
    virtual std::optional<PortableLoadingCalibration> readPortableCalibration();
    virtual void savePortableCalibration(const PortableLoadingCalibration& calibration);
    virtual bool supportsExcitationPreheat() const;
    virtual bool excitationPreheatEnabled() const;
    virtual void setExcitationPreheat(bool on);

    virtual void start() = 0;
    virtual SampleBlocks read() = 0;
    virtual void stop() = 0;
    // After stop(): the blocks only the stop could vouch for (a device's last
    // frame, which the bytes after it prove whole), handed out once. The
    // engine records them as the acquisition's last.
    virtual SampleBlocks takeFinalBlocks() { return {}; }
    // After stop(): the text of a fault of the acquisition that no read has
    // thrown (a stop does not throw for a device), handed out once; empty when
    // there is none. The engine ends the recordings with it as with a failed
    // read.
    virtual std::string takeFaultAtStop() { return {}; }
    // After stop(): what the device's byte stream showed damaged during the
    // acquisition, in one line for reports (not shown to the user); empty
    // when it was clean or the source has no stream.
    virtual std::string streamDamage() const { return {}; }
    // The device (its channels' deviceId) whose fault the first failure of
    // the current or last acquisition came from; empty when it came from no
    // single device or the source cannot tell. Safe to ask from any thread.
    virtual std::string failedDevice() const { return {}; }
};

} // namespace mirast
