#include "recording/recording_reader.h"

#include "recording/raw_code_sums.h"
#include "recording/task_pool.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

// A block of a page decoded ahead of the scan, with what the digester made of it.
struct DecodedBlock {
    std::uint32_t inner = 0; // offset in the page's content
    SampleBlockPtr block;
    BlockDigestPtr digest;
};

// A frame checked, and a page decoded, on a pool thread ahead of the scan.
struct CheckedFrame {
    std::string error; // the frame error, as readFrame would answer it
    mra::Bytes frame;
    std::vector<DecodedBlock> blocks;
    std::exception_ptr pageError; // what ended the page's decoding after `blocks`
};

BlockDigestPtr digestOf(const BlockDigester* digester, const SampleBlock& block, const RawCodeSums& sums)
{
    if (!digester)
        return nullptr;
    try {
        return (*digester)(block, sums.known ? &sums : nullptr);
    } catch (...) {
        return nullptr;
    }
}

CheckedFrame checkAndDecode(mra::Bytes frame, std::uint32_t checksum, std::uint32_t version,
                            const BlockDigester* digester)
{
    CheckedFrame checked;
    checked.error = mra::checkFrame(frame, checksum);
    const std::uint8_t type = frame[0];
    if (checked.error.empty() && (type == mra::FrameType::kPage || type == mra::FrameType::kCompressedPage)) {
        try {
            // Kept by the thread: a fresh page buffer would be cleared and
            // faulted in page by page for every frame.
            thread_local mra::Bytes content;
            pageContent(type, mra::framePayload(frame), content);
            if (content.empty())
                fail("Empty recording page");
            RawCodeSums sums;
            for (std::uint64_t position = 0; position < content.size();) {
                const auto inner = static_cast<std::uint32_t>(position);
                SampleBlockPtr block = mra::decodePageBlock(content, position, version, digester ? &sums : nullptr);
                BlockDigestPtr digest = digestOf(digester, *block, sums);
                checked.blocks.push_back({inner, std::move(block), std::move(digest)});
            }
        } catch (...) {
            checked.pageError = std::current_exception();
        }
    }
    checked.frame = std::move(frame);
    return checked;
}

// A scan streams the whole file through sample buffers of a few dozen KiB,
// decoded on one thread and released on another. With glibc's default
// thresholds a heap hands its free top back to the kernel once it passes
// 128 KiB, so that block after block faults its memory in afresh: a scan
// keeps up to 64 MiB free per heap instead, and takes buffers of up to 8 MiB
// (a page's content, the largest block) from the heaps.
void keepScanMemory()
{
#ifdef __GLIBC__
    static const bool once = [] {
        mallopt(M_MMAP_THRESHOLD, 8 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return true;
    }();
    (void)once;
#endif
}

// Threads that check and decode frames ahead of every scan of the process;
// none where the process may run on one core only, which then decodes on the
// scanning thread. Never destroyed, so that a scan ending during exit still
// finds it.
TaskPool* scanPool()
{
    static TaskPool* pool = TaskPool::coreThreads(8) > 1 ? new TaskPool(TaskPool::coreThreads(8)) : nullptr;
    return pool;
}

// A frame read ahead: a read error ends the frames read after it.
struct AheadFrame {
    std::string readError;
    std::uint64_t payloadSize = 0;
    bool footer = false;
    std::future<CheckedFrame> checked;
    std::optional<CheckedFrame> done; // checked on the scanning thread
};

// A read-only view of part of a file through a mapping: the page cache
// already holds a recording just written or opened, while a buffer read into
// would be faulted in, cleared and copied page by page. Empty where the part
// cannot be mapped.
class MappedBytes {
public:
    MappedBytes(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || length == 0) {
            closeAnd(fd);
            return;
        }
        const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const std::uint64_t start = offset / page * page;
        mappedLength_ = length + (offset - start);
        void* at = ::mmap(nullptr, mappedLength_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(start));
        closeAnd(fd);
        if (at == MAP_FAILED)
            return;
        mapping_ = at;
        bytes_ = mra::ByteSpan(static_cast<const std::uint8_t*>(at) + (offset - start), length);
    }
    ~MappedBytes()
    {
        if (mapping_)
            ::munmap(mapping_, mappedLength_);
    }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    mra::ByteSpan bytes() const { return bytes_; }

private:
    static void closeAnd(int fd)
    {
        if (fd >= 0)
            ::close(fd);
    }

    void* mapping_ = nullptr;
    std::uint64_t mappedLength_ = 0;
    mra::ByteSpan bytes_;
};

std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The payload of the tail-index frame that `bytes` starts with, once its
// length and checksum hold; nothing otherwise.
std::optional<mra::ByteSpan> tailPayload(mra::ByteSpan bytes)
{
    if (bytes.size() < mra::kFrameOverhead || bytes[0] != mra::FrameType::kTailIndex)
        return std::nullopt;
    const std::uint64_t length = le32(bytes.data() + 1);
    if (length > mra::kMaxFramePayload || length > bytes.size() - mra::kFrameOverhead)
        return std::nullopt;
    if (crc32(bytes.first(5 + length)) != le32(bytes.data() + 5 + length))
        return std::nullopt;
    return bytes.subspan(5, length);
}

// A named pipe, socket or device: opening a pipe would wait for a writer, and
// none of them holds a recording.
bool isSpecialFile(const std::filesystem::path& path)
{
    std::error_code error;
    const auto type = std::filesystem::status(path, error).type();
    using std::filesystem::file_type;
    return type == file_type::fifo || type == file_type::socket || type == file_type::character ||
           type == file_type::block;
}

} // namespace

// One pass over the frames of a file, from the first frame after the magic.
class RecordingReader::Scan {
public:
    Scan(RecordingReader& reader, const DigestedScanCallback& callback, std::uint64_t budget,
         const ScanControl& control)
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
            CheckedFrame checked = ahead.done ? std::move(*ahead.done) : ahead.checked.get();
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
            recycle(std::move(checked.frame));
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
    // footer or a read error so that the stream stays just after the footer,
    // and after the metadata until its digester is known.
    void readAhead()
    {
        TaskPool* pool = scanPool();
        const std::size_t window = pool ? 2 * pool->size() : 1;
        while (!readEnded_ && !awaitingMetadata_ && ahead_.size() < window) {
            AheadFrame ahead;
            mra::Bytes frame = spareFrame();
            std::uint32_t checksum = 0;
            ahead.readError = mra::readFrameUnchecked(reader_.stream_, frame, checksum);
            if (ahead.readError.empty()) {
                ahead.payloadSize = payloadSize(frame);
                ahead.footer = frame[0] == mra::FrameType::kFooter;
                awaitingMetadata_ = isMetadataFrame(frame[0]) && control_.digester && !digester_;
                if (pool)
                    ahead.checked = pool->run([frame = std::move(frame), checksum, version = reader_.version_,
                                               digester = digester_]() mutable {
                        return checkAndDecode(std::move(frame), checksum, version, digester.get());
                    });
                else
                    ahead.done = checkAndDecode(std::move(frame), checksum, reader_.version_, digester_.get());
            }
            readEnded_ = !ahead.readError.empty() || ahead.footer;
            ahead_.push_back(std::move(ahead));
        }
    }

    // Frame buffers come back from the decoding threads, so that reading a
    // frame does not fault in fresh memory.
    mra::Bytes spareFrame()
    {
        if (spareFrames_.empty())
            return {};
        mra::Bytes frame = std::move(spareFrames_.back());
        spareFrames_.pop_back();
        return frame;
    }

    void recycle(mra::Bytes frame)
    {
        if (spareFrames_.size() < 4)
            spareFrames_.push_back(std::move(frame));
    }

    void learnMetadata()
    {
        awaitingMetadata_ = false;
        if (!control_.digester || digester_)
            return;
        BlockDigester digester = control_.digester(result_.metadata);
        if (digester)
            digester_ = std::make_shared<const BlockDigester>(std::move(digester));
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
            learnMetadata();
        } else if (type == mra::FrameType::kBlock || type == mra::FrameType::kPackedBlock) {
            requireMetadata();
            auto block = mra::decodeBlock(payload, reader_.version_, type);
            const std::uint64_t cost =
                reader_.version_ <= 3 ? payload.size() + mra::kFrameOverhead : mra::decodedBlockSize(*block);
            deliver({offset, 0}, std::move(block), nullptr, cost);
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
        for (DecodedBlock& decoded : page.blocks) {
            const std::uint64_t cost = mra::decodedBlockSize(*decoded.block);
            deliver({offset, decoded.inner}, std::move(decoded.block), std::move(decoded.digest), cost);
        }
        if (page.pageError)
            std::rethrow_exception(page.pageError);
    }

    void deliver(RecordingLocation location, SampleBlockPtr block, BlockDigestPtr digest, std::uint64_t cost)
    {
        if (budget_ - charged_ < cost)
            fail("Recording exceeds the decoded size budget");
        charged_ += cost;
        if (callback_)
            callback_(result_.metadata, location, std::move(block), std::move(digest));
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
    const DigestedScanCallback& callback_;
    const std::uint64_t budget_;
    const ScanControl& control_;
    RecordingFile result_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t blockCount_ = 0;
    std::uint64_t charged_ = 0;
    std::optional<std::uint64_t> tailIndexOffset_;
    std::deque<AheadFrame> ahead_;
    bool readEnded_ = false;
    bool awaitingMetadata_ = false;
    std::shared_ptr<const BlockDigester> digester_;
    std::vector<mra::Bytes> spareFrames_;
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
    if (isSpecialFile(path_))
        fail("Cannot open recording");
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
    std::optional<RecordingTailIndexContent> content = readTailIndexContent();
    if (!content)
        return std::nullopt;
    RecordingTailIndex index;
    index.metadata = std::move(content->metadata);
    index.entries = mra::decodeTailIndex(content->content.span());
    index.blockCount = content->blockCount;
    index.decodedSize = content->decodedSize;
    return index;
}

std::optional<RecordingTailIndexContent> RecordingReader::readTailIndexContent()
{
    std::optional<OpenedTailIndex> opened = openTailIndex();
    if (!opened)
        return std::nullopt;
    try {
        // Every entry is checked before any is used.
        TailIndexEntries& entries = *opened->entries;
        RecordingIndexEntry entry;
        for (std::uint64_t i = 0; i < entries.size(); ++i)
            entries.next(entry);
        RecordingTailIndexContent index;
        index.metadata = std::move(opened->metadata);
        index.content = entries.finish();
        index.entriesByKey = entries.entriesByKey();
        index.blockCount = opened->blockCount;
        index.decodedSize = opened->decodedSize;
        return index;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<OpenedTailIndex> RecordingReader::openTailIndex()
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
        OpenedTailIndex index;
        index.metadata = metadataText(frame[0], mra::framePayload(frame));
        if (index.metadata.empty())
            return std::nullopt;
        const std::uint64_t tailFrame = std::min(size - kFooterFrame - t, mra::kMaxFramePayload + mra::kFrameOverhead);
        const auto mapped = std::make_shared<const MappedBytes>(path_, t, tailFrame);
        const std::optional<mra::ByteSpan> payload = tailPayload(mapped->bytes());
        if (!payload)
            return std::nullopt;
        index.entries = std::make_unique<TailIndexEntries>(*payload, mapped, t, footer.blockCount);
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
    DigestedScanCallback digested;
    if (callback)
        digested = [&callback](const std::string& metadata, RecordingLocation location, SampleBlockPtr block,
                               BlockDigestPtr) { callback(metadata, location, std::move(block)); };
    return scanDigested(digested, decodedBudget, control);
}

RecordingFile RecordingReader::scanDigested(const DigestedScanCallback& callback, std::uint64_t decodedBudget,
                                            const ScanControl& control)
{
    openForRead();
    StreamCloser closer{stream_};
    const std::uint64_t size = endPosition();
    keepScanMemory();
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
    // A packed block frame before version 4 is still a block frame: decoding
    // refuses its record with the record's own message.
    const bool block = type == mra::FrameType::kBlock || type == mra::FrameType::kPackedBlock;
    if (version_ > 4 || location.offsetInPage != 0 || !block)
        fail("Invalid recording block offset");
    return mra::decodeBlock(payload, version_, type);
}

RecordingFile readRecording(const std::filesystem::path& path)
{
    RecordingReader reader(path);
    return reader.scan({}, std::numeric_limits<std::uint64_t>::max(), {});
}

} // namespace mirast
