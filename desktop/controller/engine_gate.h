#pragma once

#include "desktop/controller/device_job.h"
#include "desktop/controller/teds_hotplug_check.h"
#include "engine/acquisition_engine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirast::desktop {

// The controller's engine together with the TEDS hot-plug check that reads
// the engine's devices on a thread of its own. Only read-only use of the
// engine goes on beside a check: the const operations reach no device (a
// device source answers them from what it already holds). Every other use,
// each request to a device among them, takes the engine from exclusive(),
// which first abandons a check in flight and waits for its thread; the
// readings of a check ended so are never handed over. Keeping the engine
// here, out of the controller's reach, makes that the only way to it. A
// device job (a calibration written and read back) is kept the same way.
class EngineGate {
public:
    using Reading = TedsHotplugCheck::Reading;
    // Runs on the check's thread once its last read is done, with the
    // number of the check.
    using Finished = std::function<void(std::uint64_t check)>;

    EngineGate() = default;
    // Ends a check in flight before the engine goes.
    ~EngineGate();
    EngineGate(const EngineGate&) = delete;
    EngineGate& operator=(const EngineGate&) = delete;

    explicit operator bool() const { return engine_ != nullptr; }
    const AcquisitionEngine* operator->() const { return engine_.get(); }
    const AcquisitionEngine& operator*() const { return *engine_; }

    // The engine for anything beyond reading it, with no check in flight.
    AcquisitionEngine& exclusive();
    // The engine for a change of its own state alone (a channel's scale, a
    // recording's notes), which reaches no device: made beside a check or
    // job under way, which it leaves running. The engine's lock keeps the
    // two apart; no device request waits under it.
    AcquisitionEngine& beside() { return *engine_; }
    // Ends a check in flight, then replaces the engine; returns the one replaced.
    [[nodiscard]] std::unique_ptr<AcquisitionEngine> replace(std::unique_ptr<AcquisitionEngine> engine);

    // Starts a check that reads the TEDS of each of `channelIds` in turn
    // through the engine, in place of one in flight; returns its number.
    std::uint64_t beginCheck(std::vector<std::string> channelIds, Finished finished);
    bool checkRunning() const { return check_ != nullptr; }
    // The readings of check `check` once it has finished, in candidate order;
    // nothing when that check has been ended or another one has begun.
    std::optional<std::vector<Reading>> takeReadings(std::uint64_t check);
    // Abandons a check in flight and waits for its thread.
    void endCheck();

    // Runs `job` with the engine on a thread of its own, the only one to
    // reach the devices until the job is ended; `finished` runs on that
    // thread last. exclusive() and replace() abandon a job still running.
    // Returns the job's number.
    std::uint64_t beginJob(std::function<void(AcquisitionEngine&)> job, std::function<void()> finished);
    // From beginJob until endJob: no check begins meanwhile.
    bool jobRunning() const { return job_ != nullptr; }
    // Job `job` is the one running: no other has ended or replaced it.
    bool jobIs(std::uint64_t job) const { return job_ && job == jobNumber_; }
    bool jobAbandoned() const { return job_ && job_->abandoned(); }
    // Abandons a job in flight, waits for its thread and forgets it.
    void endJob();
    // Waits for the job's thread to end by itself.
    void waitForJob()
    {
        if (job_)
            job_->wait();
    }

private:
    std::unique_ptr<AcquisitionEngine> engine_;
    // Destroyed before the engine they use.
    std::unique_ptr<TedsHotplugCheck> check_;
    std::unique_ptr<DeviceJob> job_;
    std::uint64_t checkNumber_ = 0;
    std::uint64_t jobNumber_ = 0;
};

} // namespace mirast::desktop
