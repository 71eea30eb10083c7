/*
 * Opens a recorded file for replay, keeps a copy of what has been read so far, and serves plot
 * points and CSV export from it. openRecordingUnguarded installs the file, its channels and its
 * archive together. Notices from the background loader come through handBack to
 * onReplayArchiveProgress, which copies the file again and tells the outcome once loading has
 * ended. Points and exports read through replayBlockSource, from the copied file and the archive
 * together.
 */
#include "desktop/controller/controller.h"
#include "desktop/controller/hand_back.h"

#include "desktop/controller/recording_metadata.h"
#include "desktop/controller/replay_export.h"
#include "desktop/controller/replay_opening.h"
#include "desktop/foundation/i18n.h"

#include <QMetaObject>

namespace mirast::desktop {

bool Controller::openRecording(const QString& fileName)
{
    return reportFailures([&] { openRecordingUnguarded(fileName); });
}

void Controller::openRecordingUnguarded(const QString& fileName)
{
    // The loader thread only posts; the archive is read on this thread.
    auto notify = [this] { handBack(this, [this] { onReplayArchiveProgress(); }); };
    OpenedReplay opened = openReplay(nativePath(fileName), std::move(notify), kReplayMemoryLimit, replayLoadClock_);
    // Both values are worked out before opened is moved from and before a member changes, so a
    // throw up to here leaves the replay shown as it was.
    const double origin = replayTimeOrigin(opened);
    const QDateTime start = recordingStartTime(opened.file.metadata);

    // Only a file that opened replaces the one shown, whose loading goes on
    // until then.
    if (replayArchive_)
        replayArchive_->cancelLoading();
    replayFile_ = std::move(opened.file);
    replayChannels_ = std::move(opened.channels);
    replayArchive_ = std::move(opened.archive);
    visibleReplayChannels_.clear();
    // Channels the device calculated stay in replayChannels_, where replayPoints still finds them
    // by id; they are only left out of the visible list.
    for (const ChannelDescriptor& c : replayChannels_)
        if (!c.deviceCalculated)
            visibleReplayChannels_.push_back(c);
    replayPath_ = fileName;
    replayStart_ = start;
    replayStartOffset_ = origin;
    emit replayChanged();
    emit replayProgressChanged();
    // Judged from the state the copied file was taken in: a loader that
    // finished just after the copy leaves a copy that is not yet complete,
    // and its own notice follows.
    if (opened.loading)
        emit message(uiText("已打开前段数据，正在后台加载剩余记录…"));
    else if (replayFile_.complete)
        emit message(uiText("记录已打开，使用记录时的配置快照"));
    else
        emit message(uiText("记录不完整，已恢复校验通过的数据块"));
}

ReplayLoadProgress Controller::replayLoadProgress() const
{
    return replayArchive_ ? replayArchive_->loadProgress() : ReplayLoadProgress{};
}

void Controller::cancelReplayLoading()
{
    if (!replayArchive_)
        return;
    replayArchive_->cancelLoading();
    // Called directly so that the part already read is copied at once. Should the archive still
    // report loading, this only refreshes the progress, and the closing message waits for a later
    // call.
    onReplayArchiveProgress();
}

void Controller::onReplayArchiveProgress()
{
    if (!replayArchive_)
        return;
    replayFile_ = replayArchive_->fileCopy();
    const ReplayLoadProgress progress = replayArchive_->loadProgress();
    emit replayProgressChanged();
    if (progress.loading)
        return;
    if (progress.cancelled)
        emit message(uiText("已取消后台加载，当前保留已读取的前段数据"));
    else if (replayFile_.complete)
        emit message(uiText("记录已完整加载，使用记录时的配置快照"));
    else
        emit message(uiText("记录不完整，已恢复校验通过的数据块"));
}

std::function<std::shared_ptr<const ReplayArchive>()> Controller::replayArchiveLoader() const
{
    // Archive and path are captured by value, so the returned function keeps working on this
    // recording even after another one is opened. The file is read anew only when there was no
    // archive.
    return [archive = replayArchive_, path = nativePath(replayPath_)]() -> std::shared_ptr<const ReplayArchive> {
        if (archive)
            return archive;
        return std::make_shared<const ReplayArchive>(path, &decodeMetadata);
    };
}

std::vector<PlotPoint> Controller::replayPoints(const std::string& channelId, std::vector<double>* rawValues) const
{
    // Cleared before the search, so an unknown channel id gives empty raw values along with the
    // empty points, not those of an earlier call.
    if (rawValues)
        rawValues->clear();
    for (const ChannelDescriptor& c : replayChannels_)
        if (c.id == channelId)
            return replayChannelPoints(c, replayBlockSource(replayFile_, replayArchive_), rawValues);
    return {};
}

bool Controller::exportCsv(const QString& fileName, std::span<const std::string> channelIds)
{
    // A CSV written now would lack the blocks still to come.
    if (replayArchive_ && replayArchive_->loadProgress().loading) {
        refuseRequest(uiText("正在后台加载剩余数据，请等待加载完成后再导出完整 CSV"));
        return false;
    }
    ReplayCsvRequest request;
    request.replayChannels = &replayChannels_;
    request.channelIds = channelIds;
    request.replayStart = replayStart_;
    request.replayStartOffset = replayStartOffset_;
    const bool exported = reportFailures(
        [&] { exportReplayCsv(fileName, request, replayBlockSource(replayFile_, replayArchive_)); });
    if (exported)
        emit message(uiText("所选通道的完整原生采样数据已导出"));
    return exported;
}

bool Controller::exportCsv(const QString& fileName, const std::string& channelId)
{
    // The span views the caller's string without copying it, which holds because the export runs
    // before this call returns.
    return exportCsv(fileName, std::span<const std::string>(&channelId, 1));
}

} // namespace mirast::desktop
