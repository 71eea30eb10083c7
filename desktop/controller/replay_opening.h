#pragma once

#include "core/channel_descriptor.h"
#include "recording/recording_reader.h"
#include "recording/replay_archive.h"

#include <QDateTime>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace mirast::desktop {

// Recordings up to this size are read into memory at once; larger ones are indexed.
inline constexpr std::uint64_t kReplayMemoryLimit = 33554432;

// A recording opened for replay: the blocks of a small file, or the archive of a large one.
struct OpenedReplay {
    RecordingFile file;
    ChannelList channels; // hidden "/voltage" companions included
    std::shared_ptr<const ReplayArchive> archive;
    // Whether the archive was still loading when `file` was copied: read
    // before the copy, so a false here means the copy is the final file.
    bool loading = false;
};

// The path made from the text's UTF-16 code units as they are.
std::filesystem::path nativePath(const QString& path);

// Reads a recording of at most `memoryLimit` bytes into memory or indexes a
// larger one, whose loader reports later batches through `notify` on its own
// thread and times them by `clock`. Throws the reader's, the decoder's and the
// block checks' errors.
OpenedReplay openReplay(const std::filesystem::path& path, ReplayArchive::Notify notify,
                        std::uint64_t memoryLimit = kReplayMemoryLimit, ReplayArchive::Clock clock = {});

// The checks a recording read into memory must pass against its metadata;
// throws std::runtime_error at the first fault.
void checkRecordedBlocks(const SampleBlocks& blocks, const ChannelList& channels);
// Each block of a channel with a device companion is followed by its "/voltage"
// block (rebuilt from the device table when it was not recorded) and carries it
// when its scale takes the voltage input.
SampleBlocks attachVoltageCompanions(const SampleBlocks& blocks, const ChannelList& channels);

// The recording's "createdAt", invalid when missing or unreadable.
QDateTime recordingStartTime(const std::string& metadata);
// The earliest first-sample time, 0 when there is none.
double replayTimeOrigin(const OpenedReplay& replay);

} // namespace mirast::desktop
