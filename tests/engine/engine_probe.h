#pragma once

// Engines the engine tests build, what they read back from them, and where
// they keep files.

#include "core/source_group.h"
#include "engine/acquisition_engine.h"
#include "support/fake_data_source.h"
#include "support/threaded_fake_source.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace mirast::testing {

// The snapshot of a plain view: raw values over ten seconds, no plots and
// no spectrum; `shown` are the channels on screen.
inline EngineSnapshot take(const AcquisitionEngine& engine, const std::vector<std::string>& shown = {})
{
    return engine.snapshot("", 10.0, false, PlotDisplayType::raw, 0.1, shown, {}, false,
                           SpectrumResolution::highResolution);
}

inline const ChannelSnapshot& channelOf(const EngineSnapshot& snapshot, const std::string& id)
{
    for (const ChannelSnapshot& channel : snapshot.channels)
        if (channel.id == id)
            return channel;
    throw std::logic_error("no channel " + id);
}

// An empty folder of this process, named after `name`.
inline std::filesystem::path freshFolder(const std::string& name)
{
    const auto folder = std::filesystem::temp_directory_path() / ("mirast-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// An engine over a group of two fake devices at `rate`: channels a and b on
// dev1 fed by `first`, c on dev2 fed by `second`. Every reading of its
// clock is one publication interval later.
inline std::unique_ptr<AcquisitionEngine> twoDeviceEngine(const std::shared_ptr<FakeDevice>& first,
                                                          const std::shared_ptr<FakeDevice>& second, SampleRate rate)
{
    SourceGroup::Sources sources;
    sources.push_back(std::make_unique<ThreadedFakeSource>(
        ChannelList{makeChannel("a", "dev1", rate), makeChannel("b", "dev1", rate)}, first));
    sources.push_back(std::make_unique<ThreadedFakeSource>(ChannelList{makeChannel("c", "dev2", rate)}, second));
    auto ms = std::make_shared<std::atomic<std::int64_t>>(0);
    return std::make_unique<AcquisitionEngine>(
        std::make_unique<SourceGroup>(std::move(sources), &ThreadedFakeSource::startTimeOnThisThread),
        [ms] { return AcquisitionEngine::Clock::time_point(std::chrono::milliseconds(*ms += 40)); });
}

} // namespace mirast::testing
