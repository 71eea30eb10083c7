#pragma once

#include "core/data_source.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mirast::testing {

// Script and record of one ThreadedFakeSource. Shared with the test so it
// stays readable after the source was handed over and destroyed.
class FakeDevice {
public:
    using Clock = std::chrono::steady_clock;

    // Script; callable from any thread at any time.
    void push(SampleBlocks batch);
    void failStartWith(std::string message);
    void failReadWith(std::string message);
    void failStopWith(std::string message);
    // A fault no read threw, which the next stop keeps for takeFaultAtStop()
    // instead of throwing it, as a device's source does.
    void keepFaultAtStop(std::string message);
    // Start, read and stop succeed again.
    void clearFailures();
    // Blocks the stop vouches for, handed out by takeFinalBlocks() after it.
    void setFinalBlocks(SampleBlocks blocks);
    void setPreheat(bool supported, bool enabled);
    // The time ThreadedFakeSource::startTimeOnThisThread() reports after start().
    void setStartTime(Clock::time_point time);

    // Record.
    int starts() const;
    int stops() const;
    int reads() const;
    // takeFaultAtStop() calls that found a fault to hand out.
    int faultsTaken() const;
    bool destroyed() const;
    std::vector<std::string> calls() const; // configuration calls, "name id"

    // Block until read() was entered `count` times, or until a thread that
    // called read() has ended. False only if that does not happen within a
    // generous guard time (a hung test fails instead of blocking ctest).
    bool waitForReads(int count) const;
    bool waitForReaderExit() const;
    // Pushes `batch` and blocks until the reader has handled it: the read that
    // took it has returned and a later read was entered. False as above.
    bool pushAndWaitHandled(SampleBlocks batch);

private:
    friend class ThreadedFakeSource;

    bool waitFor(const std::function<bool()>& done) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<SampleBlocks> batches_;
    std::optional<std::string> startError_;
    std::optional<std::string> readError_;
    std::optional<std::string> stopError_;
    std::string faultAtStop_;
    std::string faultKept_;
    int faultsTaken_ = 0;
    SampleBlocks finalBlocks_;
    std::optional<Clock::time_point> startTime_;
    bool preheatSupported_ = false;
    bool preheatEnabled_ = false;
    int starts_ = 0;
    int stops_ = 0;
    int reads_ = 0;
    int readerExits_ = 0;
    bool destroyed_ = false;
    std::vector<std::string> calls_;
};

// A device-like DataSource read from other threads: read() waits briefly for
// pushed batches the way a device waits on its port, so a reader loop over it
// neither spins nor blocks for long.
class ThreadedFakeSource : public DataSource {
public:
    explicit ThreadedFakeSource(ChannelList channels, std::shared_ptr<FakeDevice> device = {});
    ~ThreadedFakeSource() override;

    ChannelList channels() const override;
    void configure(const std::string& id, const InputSettings& settings) override;
    void configureBridgeExcitation(const std::string& id, double volts) override;
    bool supportsExcitationPreheat() const override;
    bool excitationPreheatEnabled() const override;
    void setExcitationPreheat(bool on) override;
    void start() override;
    SampleBlocks read() override;
    void stop() override;
    SampleBlocks takeFinalBlocks() override;
    std::string takeFaultAtStop() override;

    const std::shared_ptr<FakeDevice>& device() const { return device_; }

    // What the last start() on the calling thread reported; a clock for groups.
    static FakeDevice::Clock::time_point startTimeOnThisThread();

private:
    ChannelList channels_;
    std::shared_ptr<FakeDevice> device_;
};

} // namespace mirast::testing
