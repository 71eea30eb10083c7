#pragma once

// What the engine tests read back from an engine, and where they keep files.

#include "engine/acquisition_engine.h"

#include <filesystem>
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

} // namespace mirast::testing
