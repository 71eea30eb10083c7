/*
 * Keeps the replay spectrum panel in step with the channel, cursor position and resolution, using
 * one background task at a time. Each update compares the wanted request with the key of the last
 * started task, clears an outdated picture, collects a finished result and then starts the next
 * task if needed. Requests made while a task runs are not queued; the first update after it ends
 * uses the values current by then.
 */
#include "desktop/mainwindow/main_window.h"

#include "desktop/controller/replay_opening.h"
#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/replay_spectrum_task.h"
#include "desktop/plots/spectrum_panel.h"

#include <chrono>
#include <exception>

namespace mirast::desktop {
namespace {

// Rethrows the stored exception to reach its text. The pointer must not be null; an exception
// outside std::exception gives an empty string.
QString exceptionText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return localize(QString::fromStdString(e.what()));
    } catch (...) {
        return {};
    }
}

} // namespace

// Polled every 80 ms while the panel is shown; never waits for the task.
void MainWindow::updateReplaySpectrum()
{
    if (!replaySpectrum_->isVisible())
        return;
    const ChannelDescriptor* channel = visibleReplayChannel(replay_.channelId);
    const QColor colour = channel ? replayCurveColor(channel->id) : QColor();
    const ReplaySpectrumKey request{replay_.generation, replay_.channelId, replay_.position,
                                    static_cast<int>(replay_.spectrumResolution), true};
    // A reference, so it shows the new request once spectrumKey is assigned below. The position is
    // left out of same on purpose: moving the cursor keeps the old curve until the new one is
    // ready.
    const ReplaySpectrumKey& key = replay_.spectrumKey;
    const bool same = key.valid && key.generation == request.generation && key.channelId == request.channelId &&
                      key.resolution == request.resolution;
    if (!same || !channel)
        replaySpectrum_->setSpectrum(channel, nullptr, false, colour, std::nullopt);
    if (replay_.spectrumTask.valid()) {
        // A wait of zero seconds just asks whether the task is done, so the GUI thread is not held
        // up.
        if (replay_.spectrumTask.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        takeReplaySpectrumResult(same, channel, colour);
    }
    if (!channel || replay_.timeIndex.empty())
        return;
    // The key is kept after a failure too, so a request that failed is not repeated, and its
    // notice not raised again, at every poll.
    if (key.valid && same && key.position == request.position)
        return;
    replay_.spectrumKey = request;
    // The archive is resolved here, on the GUI thread: the task sees only its
    // own copies and never reaches into the controller.
    ReplaySpectrumRequest task;
    task.archive = replay_.spectrumArchive ? replay_.spectrumArchive : controller_.replayArchive();
    if (!task.archive)
        task.recording = nativePath(controller_.replayPath());
    task.channelId = request.channelId;
    task.position = request.position;
    task.resolution = replay_.spectrumResolution;
    replay_.spectrumTask = startReplaySpectrum(std::move(task));
}

void MainWindow::takeReplaySpectrumResult(bool same, const ChannelDescriptor* channel, const QColor& colour)
{
    ReplaySpectrumResult result;
    try {
        // get() empties the future even when it throws, which lets the caller start the next task.
        // A failure is reported if its request still matches, otherwise dropped.
        result = replay_.spectrumTask.get();
    } catch (...) {
        if (same)
            setFailureNotice(exceptionText(std::current_exception()));
        return;
    }
    // Keeps the archive for later tasks, unless the generation has moved on since the task
    // started; then it would belong to an earlier one.
    if (replay_.spectrumKey.generation == replay_.generation)
        replay_.spectrumArchive = result.archive;
    if (!same || !channel)
        return;
    try {
        replaySpectrum_->setSpectrum(channel, result.spectrum.spectrum, false, colour, result.spectrum.window);
    } catch (...) {
        setFailureNotice(exceptionText(std::current_exception()));
    }
}

} // namespace mirast::desktop
