/*
 * Computes one replay spectrum on a separate thread, using the request's archive or opening one
 * from the recording path, and returns that archive with the spectrum so that the caller can pass
 * it in again.
 */
#include "desktop/mainwindow/replay_spectrum_task.h"

#include "desktop/controller/recording_metadata.h"

namespace mirast::desktop {

ReplaySpectrumResult computeReplaySpectrum(const ReplaySpectrumRequest& request)
{
    std::shared_ptr<const ReplayArchive> archive = request.archive;
    if (!archive)
        archive = std::make_shared<const ReplayArchive>(request.recording, &decodeMetadata);
    ReplaySpectrum spectrum = archive->spectrumAt(request.channelId, request.position, request.resolution);
    return {std::move(archive), std::move(spectrum)};
}

std::future<ReplaySpectrumResult> startReplaySpectrum(ReplaySpectrumRequest request)
{
    return std::async(std::launch::async, [request = std::move(request)] { return computeReplaySpectrum(request); });
}

} // namespace mirast::desktop
