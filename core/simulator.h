#pragma once

#include "core/data_source.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirast {

// A data source without hardware: deterministic demonstration signals on a
// bridge channel, or on the bridge channel plus six switchable analogue inputs
// and two TTL inputs. Every block carries BlockFlag::kSimulated.
//
// start, read and stop run on the acquisition thread; configuration is refused
// while running. The stimulus setters (setVoltage, setIepeRms) and their
// getters may be called from any thread, also while read() runs.
class Simulator : public DataSource {
public:
    using Clock = std::chrono::steady_clock;

    // Time as the simulator sees it; tests replace both hooks so that nothing
    // waits on real time. Empty hooks mean the steady clock and a real sleep.
    struct Timing {
        std::function<Clock::time_point()> now;
        std::function<void(Clock::duration)> sleep;
    };

    // Remembered per switchable channel, so that each mode keeps its own range.
    struct AnalogRanges {
        double voltageRange = 10.0;
        double iepeRange = 10.0;
        double excitationVolts = 5.0;
    };

    struct VibrationSignal {
        double rms = 0.0; // volts
        double frequencyHz = 0.0;
    };

    explicit Simulator(SimulationScenario scenario, Timing timing = {});

    ChannelList channels() const override;
    void configure(const std::string& id, const InputSettings& settings) override;
    void configureMeasurementType(const std::string& id, MeasurementType type, std::optional<double> range) override;
    void configureBridgeExcitation(const std::string& id, double volts) override;
    void configureSensor(const std::string& id, const BridgeSensorSettings& settings,
                         std::optional<std::uint32_t> serial) override;
    void saveCalibration(const std::vector<CalibrationPoint>& points, std::uint8_t slot) override;
    std::vector<CalibrationPoint> recallCalibration() override;

    void start() override;
    SampleBlocks read() override;
    void stop() override;

    // Constant voltage of a channel in voltage mode; throws std::invalid_argument
    // "Invalid simulated voltage" unless |volts| is within the channel's limit.
    void setVoltage(const std::string& id, double volts);
    std::optional<double> voltage(const std::string& id) const;
    // Sine of the given RMS on an IEPE input; throws std::invalid_argument
    // "无效的模拟 IEPE 电压或参考频率" when the peak exceeds the input range or the
    // frequency is below 1 Hz or not below half the sample rate.
    void setIepeRms(const std::string& id, double rms, double frequencyHz);
    std::optional<double> iepeRms(const std::string& id) const;

private:
    ChannelDescriptor* findLocked(const std::string& id);
    const ChannelDescriptor* findLocked(const std::string& id) const;
    void requireStoppedLocked(const char* message) const;
    void addSwitchableChannel(int number, std::vector<MeasurementType> supported, MeasurementType current);
    void addDigitalChannel(int number);
    void applyMeasurementTypeLocked(ChannelDescriptor& channel, MeasurementType type);
    SampleBlockPtr makeBlock(const ChannelDescriptor& channel, std::size_t position, std::uint64_t next,
                             std::uint64_t count) const;
    void fillIepe(const ChannelDescriptor& channel, std::size_t position, SampleBlock& block) const;

    ChannelList channels_;
    std::unordered_map<std::string, AnalogRanges> ranges_;
    std::unordered_map<std::string, std::atomic<double>> voltages_;
    mutable std::mutex stimulusMutex_;
    std::unordered_map<std::string, VibrationSignal> vibrations_; // guarded by stimulusMutex_
    std::unordered_map<std::string, std::uint64_t> nextIndex_;
    Clock::time_point startTime_;
    std::atomic<bool> running_{false};
    std::vector<CalibrationPoint> userCalibration_;

    // Descriptors are only rewritten while stopped; the lock makes the
    // stopped-check and the rewrite one step against a concurrent start(), and
    // lets the stimulus setters read descriptors from any thread.
    mutable std::shared_mutex channelsMutex_;
    Timing timing_;
};

} // namespace mirast
