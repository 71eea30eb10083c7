#pragma once

#include "desktop/mainwindow/replay_view_state.h"

#include <filesystem>
#include <future>
#include <memory>
#include <string>

namespace mirast::desktop {

// What one spectrum computation needs, resolved on the GUI thread: the
// archive when one is known, else the recording file to open one for.
struct ReplaySpectrumRequest {
    std::shared_ptr<const ReplayArchive> archive;
    std::filesystem::path recording;
    std::string channelId;
    double position = 0.0;
    SpectrumResolution resolution = SpectrumResolution::fastResponse;
};

// Runs on any thread and touches nothing but the request: a missing archive
// is opened (and fully indexed) here, never through the controller.
ReplaySpectrumResult computeReplaySpectrum(const ReplaySpectrumRequest& request);

// Starts computeReplaySpectrum on its own thread.
std::future<ReplaySpectrumResult> startReplaySpectrum(ReplaySpectrumRequest request);

} // namespace mirast::desktop
