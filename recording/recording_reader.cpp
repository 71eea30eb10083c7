#include "recording/recording_reader.h"

#include "recording/task_pool.h"

#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <stdexcept>
#include <utility>

namespace mirast {
namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Closes the reader's stream on every way out of an operation.
struct StreamCloser {
    std::ifstream& stream;
    ~StreamCloser()
    {
        if (stream.is_open())
            stream.close();
    }
};

std::uint64_t payloadSize(const mra::Bytes& frame) { return frame.size() - 5; }

bool isMetadataFrame(std::uint8_t type)
{
    return type == mra::FrameType::kMetadata || type == mra::FrameType::kCompressedMetadata;
}

std::string metadataText(std::uint8_t type, mra::ByteSpan payload)
{
    if (type == mra::FrameType::kCompressedMetadata)
        return mra::decodeMetadataFrame(payload);
    return std::string(payload.begin(), payload.end());
}

void pageContent(std::uint8_t type, mra::ByteSpan payload, mra::Bytes& content)
{
    if (type == mra::FrameType::kCompressedPage)
        mra::decodePage(payload, content);
    else
        content.assign(payload.begin(), payload.end());
}

// A frame checked, and a page decoded, on a pool thread ahead of the scan.
struct CheckedFrame {
    std::string error; // the frame error, as readFrame would answer it
    mra::Bytes frame;
    std::vector<std::pair<std::uint32_t, SampleBlockPtr>> blocks; // of a page, by offset in its content
    std::exception_ptr pageError; // what ended the page's decoding after `blocks`
};

CheckedFrame checkAndDecode(mra::Bytes frame, std::uint32_t checksum, std::uint32_t version)
{
    CheckedFrame checked;
    checked.error = mra::checkFrame(frame, checksum);
    const std::uint8_t type = frame[0];
    if (checked.error.empty() && (type == mra::FrameType::kPage || type == mra::FrameType::kCompressedPage)) {
        try {
            mra::Bytes content;
            pageContent(type, mra::framePayload(frame), content);
            if (content.empty())
                fail("Empty recording page");
            for (std::uint64_t position = 0; position < content.size();) {
                const auto inner = static_cast<std::uint32_t>(position);
                checked.blocks.emplace_back(inner, mra::decodePageBlock(content, position, version));
            }
        } catch (...) {
            checked.pageError = std::current_exception();
        }
        frame.resize(5); // the page's payload is no longer needed
    }
    checked.frame = std::move(frame);
    return checked;
}

// Threads that check and decode frames ahead of every scan of the process.
// Never destroyed, so that a scan ending during exit still finds it.
TaskPool& scanPool()
{
    static TaskPool* pool = new TaskPool(TaskPool::coreThreads(8));
    return *pool;
}

// A frame read ahead: a read error ends the frames read after it.
struct AheadFrame {
    std::string readError;
    std::uint64_t payloadSize = 0;
    bool footer = false;
    std::future<CheckedFrame> checked;
};

} // namespace

// One pass over the frames of a file, from the first frame after the magic.
class RecordingReader::Scan {
public:
    Scan(RecordingReader& reader, const ScanCallback& callback, std::uint64_t budget, const ScanControl& control)
        : reader_(reader), callback_(callback), budget_(budget), control_(control)
    {
    }

    RecordingFile run(std::uint64_t fileSize)
    {
        fileSize_ = fileSize;
        std::uint64_t offset = kMagicSize;
        reader_.stream_.seekg(static_cast<std::streamoff>(offset));
        for (;;) {
            readAhead();
            if (control_.cancel && control_.cancel()) {
                result_.error = "Cancelled";
                break;
            }
            AheadFrame ahead = std::move(ahead_.front());
            ahead_.pop_front();
            if (!ahead.readError.empty()) {
                result_.error = ahead.readError;
                break;
            }
            CheckedFrame checked = ahead.checked.get();
            if (!checked.error.empty()) {
                result_.error = checked.error;
                break;
            }
            const std::uint64_t next = offset + ahead.payloadSize + mra::kFrameOverhead;
            if (ahead.footer) {
                endAtFooter(mra::framePayload(checked.frame), next);
                break;
            }
            onFrame(checked, offset);
            offset = next;
            report(offset);
        }
        if (result_.metadata.empty())
            fail("Missing or corrupt recording metadata");
        return std::move(result_);
    }

private:
    static constexpr std::uint64_t kMagicSize = 8;

    // Reads frames until enough are being checked ahead, stopping after a
    // footer or a read error so that the stream stays just after the footer.
    void readAhead()
    {
        const std::size_t window = 2 * scanPool().size();
        while (!readEnded_ && ahead_.size() < window) {
            AheadFrame ahead;
            mra::Bytes frame;
            std::uint32_t checksum = 0;
            ahead.readError = mra::readFrameUnchecked(reader_.stream_, frame, checksum);
            if (ahead.readError.empty()) {
                ahead.payloadSize = payloadSize(frame);
                ahead.footer = frame[0] == mra::FrameType::kFooter;
                ahead.checked = scanPool().run([frame = std::move(frame), checksum, version = reader_.version_]() mutable {
                    return checkAndDecode(std::move(frame), checksum, version);
                });
            }
            readEnded_ = !ahead.readError.empty() || ahead.footer;
            ahead_.push_back(std::move(ahead));
        }
    }

    void onFrame(CheckedFrame& checked, std::uint64_t offset)
    {
        const mra::Bytes& frame = checked.frame;
        const std::uint8_t type = frame[0];
        const auto payload = mra::framePayload(frame);
        if (!mra::outerFrameAllowed(type, reader_.version_))
            fail("Unknown recording frame type");
        if (isMetadataFrame(type)) {
            if (!result_.metadata.empty() || blockCount_ > 0)
                fail("Unexpected metadata frame");
            result_.metadata = metadataText(type, payload);
        } else if (type == mra::FrameType::kBlock || type == mra::FrameType::kPackedBlock) {
            requireMetadata();
            auto block = mra::decodeBlock(payload, reader_.version_, type);
            const std::uint64_t cost =
                reader_.version_ <= 3 ? payload.size() + mra::kFrameOverhead : mra::decodedBlockSize(*block);
            deliver({offset, 0}, std::move(block), cost);
        } else if (type == mra::FrameType::kPage || type == mra::FrameType::kCompressedPage) {
            requireMetadata();
            onPage(checked, offset);
        } else if (type == mra::FrameType::kTailIndex) {
            if (result_.metadata.empty() || tailIndexOffset_)
                fail("Unexpected recording tail index frame");
            tailIndexOffset_ = offset;
        }
    }

    void requireMetadata() const
    {
        if (result_.metadata.empty())
            fail("Missing metadata");
    }

    void onPage(CheckedFrame& page, std::uint64_t offset)
    {
        for (auto& [inner, block] : page.blocks) {
            const std::uint64_t cost = mra::decodedBlockSize(*block);
            deliver({offset, inner}, std::move(block), cost);
        }
        if (page.pageError)
            std::rethrow_exception(page.pageError);
    }

    void deliver(RecordingLocation location, SampleBlockPtr block, std::uint64_t cost)
    {
        if (budget_ - charged_ < cost)
            fail("Recording exceeds the decoded size budget");
        charged_ += cost;
        if (callback_)
            callback_(result_.metadata, location, std::move(block));
        else
            result_.blocks.push_back(std::move(block));
        ++blockCount_;
    }

    // A footer that disagrees with what was read, or bytes after it, leave the
    // recording incomplete but keep every block read before.
    void endAtFooter(mra::ByteSpan payload, std::uint64_t next)
    {
        result_.error = footerError(payload);
        if (result_.error.empty() && reader_.stream_.peek() != std::char_traits<char>::eof())
            result_.error = "Unexpected trailing data";
        result_.complete = result_.error.empty();
        report(next);
    }

    std::string footerError(mra::ByteSpan payload) const
    {
        if (payload.size() != mra::footerPayloadSize(reader_.version_))
            return "Invalid final block count";
        const mra::Footer footer = mra::decodeFooter(payload, reader_.version_);
        if (footer.blockCount != blockCount_)
            return "Invalid final block count";
        if (reader_.version_ >= 4 && footer.decodedSize != charged_)
            return "Invalid final decoded size";
        if (footer.tailIndexOffset != 0 && (!tailIndexOffset_ || footer.tailIndexOffset != *tailIndexOffset_))
            return "Invalid final tail index offset";
        return {};
    }

    void report(std::uint64_t bytesRead) const
    {
        if (control_.progress)
            control_.progress(ScanProgress{bytesRead, fileSize_});
    }

    RecordingReader& reader_;
    const ScanCallback& callback_;
    const std::uint64_t budget_;
    const ScanControl& control_;
    RecordingFile result_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t blockCount_ = 0;
    std::uint64_t charged_ = 0;
    std::optional<std::uint64_t> tailIndexOffset_;
    std::deque<AheadFrame> ahead_;
    bool readEnded_ = false;
};

RecordingReader::RecordingReader(const std::filesystem::path& path) : path_(path)
{
    openForRead();
    StreamCloser closer{stream_};
    std::array<std::uint8_t, 8> magic{};
    stream_.read(reinterpret_cast<char*>(magic.data()), magic.size());
    version_ = mra::versionFromMagic(magic);
}

void RecordingReader::openForRead()
{
    if (stream_.is_open())
        stream_.close();
    stream_.clear();
    stream_.open(path_, std::ios::binary);
    if (!stream_.is_open())
        fail("Cannot open recording");
}

std::uint64_t RecordingReader::endPosition()
{
    stream_.seekg(0, std::ios::end);
    const auto end = stream_.tellg();
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

std::string RecordingReader::frameAt(std::uint64_t offset, mra::Bytes& frame)
{
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(offset));
    return mra::readFrame(stream_, frame);
}

std::uint64_t RecordingReader::fileSize()
{
    openForRead();
    StreamCloser closer{stream_};
    return endPosition();
}

bool RecordingReader::canLoadIntoMemory(std::uint64_t limit)
{
    openForRead();
    StreamCloser closer{stream_};
    const std::uint64_t size = endPosition();
    if (size > limit)
        return false;
    if (version_ <= 3)
        return true;
    const std::uint64_t footerSize = mra::footerPayloadSize(version_) + mra::kFrameOverhead;
    if (size < 8 + footerSize)
        return false;
    mra::Bytes frame;
    if (!frameAt(size - footerSize, frame).empty() || frame[0] != mra::FrameType::kFooter ||
        payloadSize(frame) != mra::footerPayloadSize(version_))
        return false;
    return limit >= mra::decodeFooter(mra::framePayload(frame), version_).decodedSize;
}

std::optional<RecordingTailIndex> RecordingReader::readTailIndex()
{
    if (version_ < 7)
        return std::nullopt;
    try {
        openForRead();
        StreamCloser closer{stream_};
        const std::uint64_t size = endPosition();
        constexpr std::uint64_t kFooterFrame = 33;
        if (size <= 40)
            return std::nullopt;
        mra::Bytes frame;
        if (!frameAt(size - kFooterFrame, frame).empty() || frame[0] != mra::FrameType::kFooter ||
            payloadSize(frame) != 24)
            return std::nullopt;
        const mra::Footer footer = mra::decodeFooter(mra::framePayload(frame), version_);
        const std::uint64_t t = footer.tailIndexOffset;
        if (t < 8 || t >= size - kFooterFrame)
            return std::nullopt;
        if (!frameAt(8, frame).empty() || !isMetadataFrame(frame[0]))
            return std::nullopt;
        RecordingTailIndex index;
        index.metadata = metadataText(frame[0], mra::framePayload(frame));
        if (index.metadata.empty())
            return std::nullopt;
        if (!frameAt(t, frame).empty() || frame[0] != mra::FrameType::kTailIndex)
            return std::nullopt;
        index.entries = mra::decodeTailIndexFrame(mra::framePayload(frame));
        if (index.entries.size() != footer.blockCount)
            return std::nullopt;
        for (const auto& entry : index.entries)
            if (entry.location.frameOffset < 8 || entry.location.frameOffset >= t)
                return std::nullopt;
        index.blockCount = footer.blockCount;
        index.decodedSize = footer.decodedSize;
        return index;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

RecordingFile RecordingReader::scan(const ScanCallback& callback, std::uint64_t decodedBudget,
                                    const ScanControl& control)
{
    openForRead();
    StreamCloser closer{stream_};
    const std::uint64_t size = endPosition();
    cachedPageOffset_ = 0;
    cachedPage_.clear();
    return Scan(*this, callback, decodedBudget, control).run(size);
}

SampleBlockPtr RecordingReader::readBlock(RecordingLocation location)
{
    if (cachedPageOffset_ != 0 && cachedPageOffset_ == location.frameOffset) {
        std::uint64_t position = location.offsetInPage;
        return mra::decodePageBlock(cachedPage_, position, version_);
    }
    if (location.frameOffset >= (1ULL << 63))
        fail("Invalid recording block offset");
    openForRead();
    StreamCloser closer{stream_};
    mra::Bytes frame;
    const std::string error = frameAt(location.frameOffset, frame);
    if (!error.empty())
        throw std::runtime_error(error);
    const std::uint8_t type = frame[0];
    const auto payload = mra::framePayload(frame);
    const bool page = type == mra::FrameType::kPage || type == mra::FrameType::kCompressedPage;
    if (page && version_ >= 5) {
        cachedPageOffset_ = 0;
        pageContent(type, payload, cachedPage_);
        cachedPageOffset_ = location.frameOffset;
        std::uint64_t position = location.offsetInPage;
        return mra::decodePageBlock(cachedPage_, position, version_);
    }
    const bool block = type == mra::FrameType::kBlock || type == mra::FrameType::kPackedBlock;
    if (version_ > 4 || location.offsetInPage != 0 || !block || !mra::outerFrameAllowed(type, version_))
        fail("Invalid recording block offset");
    return mra::decodeBlock(payload, version_, type);
}

RecordingFile readRecording(const std::filesystem::path& path)
{
    RecordingReader reader(path);
    return reader.scan({}, std::numeric_limits<std::uint64_t>::max(), {});
}

} // namespace mirast
