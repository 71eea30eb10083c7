/*
 * Ends background work on the engine before anyone else gets at it: exclusive(), replace() and
 * beginJob() first stop both a running job and a running check. Each job and check takes the next
 * number, by which its end can be matched to it.
 */
#include "desktop/controller/engine_gate.h"

#include <utility>

namespace mirast::desktop {

EngineGate::~EngineGate()
{
    endJob();
    endCheck();
}

AcquisitionEngine& EngineGate::exclusive()
{
    endJob();
    endCheck();
    return *engine_;
}

std::unique_ptr<AcquisitionEngine> EngineGate::replace(std::unique_ptr<AcquisitionEngine> engine)
{
    endJob();
    endCheck();
    return std::exchange(engine_, std::move(engine));
}

std::uint64_t EngineGate::beginJob(std::function<void(AcquisitionEngine&)> job, std::function<void()> finished)
{
    endJob();
    endCheck();
    // The bare pointer holds for the job's whole life, since replace() ends the job before it
    // swaps the engine.
    AcquisitionEngine* engine = engine_.get();
    job_ = std::make_unique<DeviceJob>([engine, job = std::move(job)] { job(*engine); }, std::move(finished));
    return ++jobNumber_;
}

void EngineGate::endJob()
{
    if (!job_)
        return;
    job_->abandon();
    job_.reset();
}

std::uint64_t EngineGate::beginCheck(std::vector<std::string> channelIds, Finished finished)
{
    endCheck();
    const std::uint64_t number = ++checkNumber_;
    AcquisitionEngine* engine = engine_.get();
    check_ = std::make_unique<TedsHotplugCheck>(
        std::move(channelIds), [engine](const std::string& id) { return engine->readTeds(id); },
        [finished = std::move(finished), number] { finished(number); });
    return number;
}

std::optional<std::vector<EngineGate::Reading>> EngineGate::takeReadings(std::uint64_t check)
{
    // A superseded check, say number 3 when the count stands at 4, yields nothing and leaves the
    // current one in place.
    if (!check_ || check != checkNumber_)
        return std::nullopt;
    std::vector<Reading> readings = check_->takeReadings();
    check_.reset();
    return readings;
}

void EngineGate::endCheck()
{
    if (!check_)
        return;
    check_->abandon();
    check_.reset();
}

} // namespace mirast::desktop
