/*
 * Opens a recording for replay in one of two ways, chosen by whether it fits the memory limit. A
 * small one is scanned whole, its metadata decoded, its blocks checked against the channels and
 * then paired with their voltage companions, in that order because each step relies on the one
 * before. A larger one is handed to a ReplayArchive, from which the file data and channels are
 * copied. Two further functions derive the recording's start time and its earliest sample time.
 */
#include "desktop/controller/replay_opening.h"

#include "core/electrical_companion.h"
#include "desktop/controller/recording_metadata.h"
#include "desktop/foundation/i18n.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace mirast::desktop {
namespace {

using ChannelIndex = std::map<std::string, const ChannelDescriptor*>;

// The index points into the channel list, which must stay alive and unchanged while it is used. If
// an id occurs twice, the first descriptor wins.
ChannelIndex indexChannels(const ChannelList& channels)
{
    ChannelIndex index;
    for (const ChannelDescriptor& c : channels)
        index.emplace(c.id, &c);
    return index;
}

const ChannelDescriptor* find(const ChannelIndex& index, const std::string& id)
{
    const auto it = index.find(id);
    return it == index.end() ? nullptr : it->second;
}

bool onlyFiniteSamples(const SampleBlock& block, const ChannelDescriptor& channel)
{
    // Blocks holding raw samples pass without a look at their contents; the test concerns stored
    // values only.
    if (block.holdsRaw())
        return true;
    // A calculated channel marks what it could not compute as not-a-number.
    const bool nanAllowed = channel.calculated && (block.flags & BlockFlag::kInvalidComputed) != 0;
    // The exception covers NaN alone: an infinity is refused even in a calculated channel's
    // flagged block.
    for (const double v : block.values())
        if (!std::isfinite(v) && !(nanAllowed && std::isnan(v)))
            return false;
    return true;
}

// A channel whose scale takes the voltage input needs a companion that carries all three device
// marks and runs at the same rate. Other channels are not examined.
void checkCompanionChannels(const ChannelIndex& index, const ChannelList& channels)
{
    for (const ChannelDescriptor& c : channels) {
        if (!c.scale.voltageInput)
            continue;
        const ChannelDescriptor* v = find(index, voltageCompanionId(c.id));
        if (!v || !v->deviceCalculated || !v->deviceElectricalByChop || !v->deviceElectrical || !(v->rate == c.rate))
            throw std::runtime_error(uiString("记录缺少对应的固件校准电压通道"));
    }
}

SampleBlockPtr withCompanion(const SampleBlockPtr& block, const SampleBlockPtr& companion)
{
    // The companion is set on a copy, so whoever else holds the original block sees no change.
    auto copy = std::make_shared<SampleBlock>(*block);
    copy->companion = companion;
    return copy;
}

OpenedReplay openInMemory(RecordingReader& reader, std::uint64_t budget)
{
    OpenedReplay replay;
    replay.file = reader.scan({}, budget);
    replay.channels = decodeMetadata(replay.file.metadata);
    checkRecordedBlocks(replay.file.blocks, replay.channels);
    // Runs after the checks, which have by then ensured that each channel with a voltage input has
    // a suitable companion channel.
    replay.file.blocks = attachVoltageCompanions(replay.file.blocks, replay.channels);
    return replay;
}

} // namespace

// Going through UTF-16 avoids a narrow string, in which characters outside the system's code page
// could be lost.
std::filesystem::path nativePath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

OpenedReplay openReplay(const std::filesystem::path& path, ReplayArchive::Notify notify, std::uint64_t memoryLimit,
                        ReplayArchive::Clock clock)
{
    RecordingReader reader(path);
    if (reader.canLoadIntoMemory(memoryLimit))
        return openInMemory(reader, memoryLimit);
    OpenedReplay replay;
    std::shared_ptr<const ReplayArchive> archive;
    try {
        // The archive opens the path itself and is given the same metadata decoder as the
        // in-memory route.
        archive = std::make_shared<const ReplayArchive>(path, &decodeMetadata, std::move(notify), std::move(clock));
    } catch (const std::runtime_error& error) {
        // The archive keeps the source text of its refusals, as the whole
        // measurement side does; a large file is refused in the language of
        // the run just as a small one is.
        throw std::runtime_error(localize(QString::fromUtf8(error.what())).toStdString());
    }
    // The loader may finish between this call and the copy. In this order the worst outcome is
    // loading = true beside a copy that is already complete.
    replay.loading = archive->loadProgress().loading;
    replay.file = archive->fileCopy();
    replay.channels = archive->channels();
    replay.archive = std::move(archive);
    return replay;
}

void checkRecordedBlocks(const SampleBlocks& blocks, const ChannelList& channels)
{
    const ChannelIndex index = indexChannels(channels);
    // For each channel, the index just past its last block so far.
    std::map<std::string, std::uint64_t> ends;
    for (const SampleBlockPtr& block : blocks) {
        const ChannelDescriptor* c = find(index, block->channelId);
        if (!c || !(block->rate == c->rate))
            throw std::runtime_error("Recorded blocks do not match metadata");
        const std::uint64_t n = block->size();
        const auto end = ends.find(block->channelId);
        // Comparing with the maximum minus n avoids overflow in startIndex + n. After a block
        // covering 0 to 99 the end is 100: a start of 100 or 150 is accepted, since gaps are
        // allowed, but 99 overlaps and is refused.
        if (block->startIndex > std::numeric_limits<std::uint64_t>::max() - n ||
            (end != ends.end() && block->startIndex < end->second))
            throw std::runtime_error("Recorded sample index is invalid");
        ends[block->channelId] = block->startIndex + n;
        if (!onlyFiniteSamples(*block, *c))
            throw std::runtime_error("Non-finite recorded sample");
    }
    checkCompanionChannels(index, channels);
}

SampleBlocks attachVoltageCompanions(const SampleBlocks& blocks, const ChannelList& channels)
{
    const ChannelIndex index = indexChannels(channels);
    SampleBlocks result;
    result.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const SampleBlockPtr& block = blocks[i];
        const ChannelDescriptor* c = find(index, block->channelId);
        const ChannelDescriptor* v = c ? find(index, voltageCompanionId(c->id)) : nullptr;
        // Without a device-calculated companion channel there is nothing to pair, so the block
        // passes through unchanged.
        if (!v || !v->deviceCalculated) {
            result.push_back(block);
            continue;
        }
        // The companion was recorded right behind its block. It is not added here, because the
        // next turn of the loop adds it in its own right.
        if (i + 1 < blocks.size() && isVoltageCompanion(*block, *blocks[i + 1])) {
            result.push_back(c->scale.voltageInput ? withCompanion(block, blocks[i + 1]) : block);
            continue;
        }
        const SampleBlockPtr rebuilt = reconstructElectricalVoltage(*block, *c, *v);
        // The carried companion and the list entry added below are the same rebuilt block. When
        // nothing could be rebuilt, the original block goes in alone.
        result.push_back(rebuilt && c->scale.voltageInput ? withCompanion(block, rebuilt) : block);
        if (rebuilt)
            result.push_back(rebuilt);
    }
    return result;
}

QDateTime recordingStartTime(const std::string& metadata)
{
    // Unparsable metadata gives an empty object, which leads to empty text and an invalid time
    // rather than an error.
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(metadata)).object();
    const QString text = root.value(QStringLiteral("createdAt")).toString().trimmed();
    if (text.isEmpty())
        return {};
    QDateTime start = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!start.isValid())
        start = QDateTime::fromString(text, Qt::ISODate);
    return start.isValid() ? start : QDateTime();
}

double replayTimeOrigin(const OpenedReplay& replay)
{
    // Infinity is the neutral start for a minimum; if no sample lowers it, the final line turns it
    // into 0.
    double origin = std::numeric_limits<double>::infinity();
    if (replay.archive) {
        for (const ChannelDescriptor& c : replay.channels) {
            const std::optional<ReplaySummary> summary = replay.archive->summaryCopy(c.id);
            if (summary && summary->first)
                origin = std::min(origin, summary->first->t);
        }
    } else {
        for (const SampleBlockPtr& block : replay.file.blocks) {
            // An empty block has no first sample whose time could be asked for.
            if (block->size() == 0)
                continue;
            // Blocks without an anchor count as 0, as their time runs from the channel's first
            // sample. Anchored starts of 2.5 and 4.0 give 2.5, but one unanchored block among them
            // brings the origin to 0.
            origin = std::min(origin, block->timeAnchor ? block->secondsAt(0) : 0.0);
        }
    }
    return std::isfinite(origin) ? origin : 0.0;
}

} // namespace mirast::desktop
