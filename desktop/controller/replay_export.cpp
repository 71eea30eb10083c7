/*
 * Turns recorded sample blocks into a CSV of chosen channels or into the plot points of one
 * channel. Both paths pull blocks through a ReplayBlockSource, which walks the archive or the
 * in-memory file, and both pass each sample through scaleSample, so plotted and exported values
 * agree. For a CSV, blocks are matched to the requested channels by id and a single CsvWriter
 * collects the rows in a buffer. Its finish() must follow the last block, because rows still
 * buffered reach the device only there. Times without an anchor count from the first block seen of
 * a channel, so its blocks must arrive in ascending index order.
 */
#include "desktop/controller/replay_export.h"

#include "core/scale_model.h"
#include "desktop/controller/file_failure.h"
#include "desktop/foundation/i18n.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

namespace mirast::desktop {
namespace {

// The buffer is handed to the device once it holds 1 MiB (1,048,576 bytes).
constexpr std::size_t kFlushBytes = std::size_t{1} << 20;
// Beyond this many milliseconds after the start no calendar time is shown.
constexpr double kMaxTimestampMs = 1e15;

double sampleTime(const SampleBlock& block, std::uint64_t i, std::uint64_t firstIndex)
{
    if (block.timeAnchor)
        return block.secondsAt(i);
    // Without an anchor, time is the distance from the channel's first index: block start 500, i =
    // 3 and first index 200 give position 303. The arithmetic is unsigned, so an index below
    // firstIndex would wrap to a huge value.
    return block.rate.secondsAt(block.startIndex + i - firstIndex);
}

double rawSample(const SampleBlock& block, std::uint64_t i)
{
    // A block that stores no raw samples reports its stored value as the raw one.
    return block.holdsRaw() ? static_cast<double>(block.raw()[i]) : block.values()[i];
}

struct ScaledSample {
    double input = 0.0;
    double value = 0.0;
    double raw = 0.0;
    bool overRange = false;
};

ScaledSample scaleSample(const SampleBlock& block, std::uint64_t i, const ChannelDescriptor& channel,
                         bool flagCoversBlock)
{
    ScaledSample s;
    s.raw = rawSample(block, i);
    s.input = block.scaleInputAt(i, channel.scale);
    // A non-finite input skips the scale and becomes the value itself, which lets callers detect
    // it with a single isfinite test on value.
    s.value = std::isfinite(s.input) ? scaledValue(s.input, channel.scale) : s.input;
    s.overRange = recordedSampleOutside(channel, s.raw, s.input, flagCoversBlock);
    return s;
}

// Per-channel export state. The id and unit are quoted once here because they repeat in each row
// of the channel.
struct ChannelExport {
    const ChannelDescriptor* channel = nullptr;
    // Empty until the channel's first block arrives, then fixed for the rest of the export.
    std::optional<std::uint64_t> firstIndex;
    std::string id;   // quoted, UTF-8
    std::string unit; // quoted, UTF-8
};

using ChannelExports = std::map<std::string, ChannelExport>;

ChannelExports exportsFor(const ReplayCsvRequest& request)
{
    // Static so that the reference below can bind to a lasting empty list when replayChannels is
    // null.
    static const ChannelList kNone;
    const ChannelList& channels = request.replayChannels ? *request.replayChannels : kNone;
    if (request.channelIds.empty())
        throw std::invalid_argument(uiString("请选择记录中的通道"));
    ChannelExports exports;
    for (const std::string& id : request.channelIds) {
        const ChannelDescriptor* c = channelById(channels, id);
        if (!c)
            throw std::invalid_argument(uiString("请选择记录中的通道"));
        const QString unit = c->scale.valid ? QString::fromStdString(c->sensor.unit) : QStringLiteral("count");
        // Keying by id means an id requested twice still yields one entry, so its rows are not
        // doubled. The entry points into the request's channel list, which must outlive the
        // export.
        exports[id] = {c, std::nullopt, csvText(QString::fromStdString(id)).toStdString(), csvText(unit).toStdString()};
    }
    return exports;
}

// The calendar part of a timestamp changes once a second; it is formatted once
// per second of local time and only the milliseconds per row.
class TimestampFormatter {
public:
    explicit TimestampFormatter(const QDateTime& start) : valid_(start.isValid())
    {
        if (valid_)
            startMs_ = start.toMSecsSinceEpoch();
    }

    void append(std::string& out, double recordSeconds)
    {
        const double offsetMs = recordSeconds * 1000.0;
        // The comparison is negated so that a NaN offset is turned away too; llround has no usable
        // result for NaN or for values beyond its range.
        if (!valid_ || !(offsetMs <= kMaxTimestampMs))
            return;
        const std::int64_t ms = startMs_ + static_cast<std::int64_t>(std::llround(offsetMs));
        // Rounds down, also before 1970, where plain division would round toward zero. For ms = -1
        // this gives second -1, and the remainder below becomes 999 instead of a negative number.
        const std::int64_t second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        // The empty test is needed because cachedSecond_ starts at 0, which is itself a valid
        // second.
        if (second != cachedSecond_ || cached_.empty()) {
            cachedSecond_ = second;
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::LocalTime);
            cached_ = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.")).toStdString();
        }
        const auto milli = static_cast<int>(ms - second * 1000);
        out += cached_;
        // Three digits with leading zeros, so 7 ms is written as 007. This relies on milli being
        // within 0 to 999, which the rounding down above ensures.
        out += static_cast<char>('0' + milli / 100);
        out += static_cast<char>('0' + milli / 10 % 10);
        out += static_cast<char>('0' + milli % 10);
    }

private:
    bool valid_ = false;
    std::int64_t startMs_ = 0;
    std::int64_t cachedSecond_ = 0;
    std::string cached_;
};

// Formats rows for all requested channels into one shared buffer. The device is held by reference
// and must outlive the writer.
class CsvWriter {
public:
    CsvWriter(QIODevice& out, const QDateTime& start, double startOffset)
        : out_(out), timestamps_(start.toLocalTime()), startOffset_(startOffset)
    {
        // The extra 4096 bytes take the row that crosses the flush limit, so the buffer normally
        // need not grow.
        buffer_.reserve(kFlushBytes + 4096);
        // The header is queued at construction, so an export without a matching block still
        // produces a header line.
        buffer_ += kCsvHeader;
    }

    void block(const SampleBlock& b, ChannelExport& e)
    {
        if (!e.firstIndex)
            e.firstIndex = b.startIndex;
        const std::uint64_t n = b.size();
        const bool coversBlock = recordedFlagCoversBlock(b, *e.channel);
        for (std::uint64_t i = 0; i < n; ++i) {
            row(b, i, e, coversBlock);
            // Tested after each row, not after each block, so a large block cannot swell the
            // buffer far beyond the limit.
            if (buffer_.size() >= kFlushBytes)
                flush();
        }
    }

    void finish() { flush(); }

private:
    void number(double v)
    {
        char text[kCsvNumberChars];
        buffer_.append(text, formatCsvNumber(text, v));
    }

    void unsignedNumber(std::uint64_t v)
    {
        char text[kCsvNumberChars];
        buffer_.append(text, std::to_chars(text, text + sizeof text, v).ptr);
    }

    void row(const SampleBlock& b, std::uint64_t i, const ChannelExport& e, bool coversBlock)
    {
        const ScaledSample s = scaleSample(b, i, *e.channel, coversBlock);
        const double elapsed = sampleTime(b, i, *e.firstIndex) - startOffset_;
        // max(0, difference), with a difference that is not a number taken as 0.
        const double recordSeconds = elapsed > 0.0 ? elapsed : 0.0;
        // The block's flag says only that some sample may be out of range. It is cleared here and
        // set again from this sample's own result, while the other block flags pass through to
        // each row.
        std::uint32_t quality = b.flags & ~BlockFlag::kOutsideRange;
        if (s.overRange)
            quality |= BlockFlag::kOutsideRange;
        if (!std::isfinite(s.value))
            quality |= BlockFlag::kInvalidComputed;
        buffer_ += e.id;
        buffer_ += ',';
        unsignedNumber(b.startIndex + i);
        buffer_ += ',';
        number(recordSeconds);
        buffer_ += ',';
        // Appends nothing when there is no usable start time; the surrounding commas still keep
        // the column in place.
        timestamps_.append(buffer_, recordSeconds);
        buffer_ += ',';
        number(s.raw);
        buffer_ += ',';
        number(s.value);
        buffer_ += ',';
        buffer_ += e.unit;
        buffer_ += ',';
        unsignedNumber(quality);
        buffer_ += '\n';
    }

    void flush()
    {
        if (buffer_.empty())
            return;
        const auto size = static_cast<qint64>(buffer_.size());
        // A partial write counts as a failure as well, since the rest of the rows would be
        // missing.
        if (out_.write(buffer_.data(), size) != size)
            throw std::runtime_error(uiString("导出写入失败"));
        buffer_.clear();
    }

    QIODevice& out_;
    TimestampFormatter timestamps_;
    double startOffset_ = 0.0;
    std::string buffer_;
};

} // namespace

ReplayBlockSource replayBlockSource(const RecordingFile& file, std::shared_ptr<const ReplayArchive> archive)
{
    // This closure shares ownership of the archive and does not use file, whereas the one below
    // keeps only a reference to file.
    if (archive)
        return [archive = std::move(archive)](const ReplayBlockVisitor& visit) { archive->visit(visit); };
    return [&file](const ReplayBlockVisitor& visit) {
        for (const SampleBlockPtr& block : file.blocks)
            visit(block);
    };
}

std::vector<PlotPoint> replayChannelPoints(const ChannelDescriptor& channel, const ReplayBlockSource& source,
                                           std::vector<double>* rawValues)
{
    // Cleared first so that entry k belongs to point k, even when the caller reuses the vector.
    if (rawValues)
        rawValues->clear();
    std::vector<PlotPoint> points;
    std::optional<std::uint64_t> firstIndex;
    // The index a seamless next block would start at. After a block of 100 samples from index 0 it
    // is 100, so a block starting at 120 opens a gap.
    std::optional<std::uint64_t> nextIndex;
    bool gapPending = false;
    source([&](const SampleBlockPtr& block) {
        if (!block || block->channelId != channel.id)
            return;
        const SampleBlock& b = *block;
        if (!firstIndex)
            firstIndex = b.startIndex;
        const bool blockGap = (nextIndex && *nextIndex != b.startIndex) || (b.flags & BlockFlag::kGapBefore) != 0;
        const std::uint64_t n = b.size();
        const bool coversBlock = recordedFlagCoversBlock(b, channel);
        for (std::uint64_t i = 0; i < n; ++i) {
            const ScaledSample s = scaleSample(b, i, channel, coversBlock);
            if (!std::isfinite(s.value)) {
                // Survives the end of the block, so the next finite sample carries the gap however
                // far away it is. The samples 1, NaN, 2 give two points, the second marked as
                // following a gap.
                gapPending = true;
                continue;
            }
            points.push_back({sampleTime(b, i, *firstIndex), s.value, (i == 0 && blockGap) || gapPending, s.overRange});
            if (rawValues)
                rawValues->push_back(s.raw);
            gapPending = false;
        }
        nextIndex = b.startIndex + n;
    });
    return points;
}

char* formatCsvNumber(char* out, double value)
{
    // Tested first so that a NaN with its sign bit set is not written with a minus sign.
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    if (std::isinf(value)) {
        const char* text = value < 0 ? "-inf" : "inf";
        const std::size_t length = value < 0 ? 4 : 3;
        std::memcpy(out, text, length);
        return out + length;
    }
    // No terminator is written, so callers must use the returned end. The longest form, such as
    // -1.2345678901234567e-308, takes 24 characters and fits the 32 available.
    return std::to_chars(out, out + kCsvNumberChars, value, std::chars_format::general, 17).ptr;
}

QString csvText(const QString& text)
{
    QString quoted = text;
    // Doubling must come before the enclosing quotes are added, or those would be doubled too. The
    // text a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void writeReplayCsv(QIODevice& out, const ReplayCsvRequest& request, const ReplayBlockSource& source)
{
    ChannelExports exports = exportsFor(request);
    CsvWriter writer(out, request.replayStart, request.replayStartOffset);
    source([&](const SampleBlockPtr& block) {
        if (!block)
            return;
        const auto it = exports.find(block->channelId);
        // Blocks of channels not requested are skipped. Rows keep the order of the blocks, so
        // channels may alternate in the output.
        if (it != exports.end())
            writer.block(*block, it->second);
    });
    writer.finish();
}

void exportReplayCsv(const QString& fileName, const ReplayCsvRequest& request, const ReplayBlockSource& source)
{
    // Called only for its exceptions, so that a bad request is refused before any file is opened.
    exportsFor(request);
    QSaveFile file(fileName);
    // Cleared so that an old error code is not reported as the reason for a failed open.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(
            fileFailureText(uiText("无法创建导出文件"), errno, QFileInfo(fileName).absolutePath()).toStdString());
    // If this throws, commit() is not reached and QSaveFile discards its temporary data, leaving
    // an existing target as it was.
    writeReplayCsv(file, request, source);
    // A commit that flushes the last buffered rows itself ignores a failed
    // write and replaces the file with what reached the disk.
    if (file.error() != QFileDevice::NoError || !file.flush() || !file.commit())
        throw std::runtime_error(uiString("导出写入失败"));
}

} // namespace mirast::desktop
