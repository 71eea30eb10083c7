#pragma once

#include "core/sample_block.h"
#include "recording/recording_format.h"
#include "recording/tail_index_entries.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirast {

struct ScanProgress {
    std::uint64_t bytesRead = 0; // file offset just after the last frame read
    std::uint64_t fileSize = 0;
};

// What a digester works out for one block on the thread that decoded it.
struct BlockDigest {
    virtual ~BlockDigest() = default;
};
using BlockDigestPtr = std::unique_ptr<BlockDigest>;
// Runs on the decoding threads, for several blocks at once, with the sums of
// the block's raw codes worked out as they were decoded (null where the block
// holds none). A block whose digester throws or answers nothing reaches the
// callback without digest.
using BlockDigester = std::function<BlockDigestPtr(const SampleBlock&, const RawCodeSums*)>;

// Hooks of a scan; empty functions are skipped.
struct ScanControl {
    std::function<void(const ScanProgress&)> progress; // after every frame
    std::function<bool()> cancel;                      // polled before every frame
    // Asked on the scanning thread once the metadata is read; the digester it
    // answers sees every block decoded after that.
    std::function<BlockDigester(const std::string& metadata)> digester;
};

// A recording read by a scan. Copies share the blocks.
struct RecordingFile {
    std::string metadata;
    SampleBlocks blocks;   // in file order; filled only by a scan without callback
    bool complete = false; // a valid footer ended the file
    std::string error;     // why the scan ended early; empty otherwise
};

// The verified tail index of a version 7 file.
struct RecordingTailIndex {
    std::string metadata;
    std::vector<RecordingIndexEntry> entries;
    std::uint64_t blockCount = 0;
    std::uint64_t decodedSize = 0;
};

// The verified tail index of a version 7 file as its decompressed content,
// for reading the entries one by one with mra::TailIndexDecoder.
struct RecordingTailIndexContent {
    std::string metadata;
    mra::TailIndexContent content;
    std::vector<std::uint64_t> entriesByKey; // how many entries each key has
    std::uint64_t blockCount = 0;
    std::uint64_t decodedSize = 0;
};

// The tail index of a version 7 file whose frame proved sound, its entries
// still to be read and checked.
struct OpenedTailIndex {
    std::string metadata;
    std::unique_ptr<TailIndexEntries> entries;
    std::uint64_t blockCount = 0;
    std::uint64_t decodedSize = 0;
};

// Receives every block of a scan with callback; the block is handed over.
using ScanCallback = std::function<void(const std::string& metadata, RecordingLocation, SampleBlockPtr)>;
// The same with what the control's digester made of the block (null without one).
using DigestedScanCallback =
    std::function<void(const std::string& metadata, RecordingLocation, SampleBlockPtr, BlockDigestPtr)>;

// Reads one .mra recording of versions 1 to 7. Holds no open file between
// operations, only a one-page cache; one thread at a time.
class RecordingReader {
public:
    explicit RecordingReader(const std::filesystem::path& path);
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    std::uint32_t version() const { return version_; }
    std::uint64_t fileSize();
    // Whether the file and, from version 4, its footer's decoded size fit the limit.
    bool canLoadIntoMemory(std::uint64_t limit);
    // Nothing for versions 1 to 6 and for any defect; the caller then scans.
    std::optional<RecordingTailIndex> readTailIndex();
    std::optional<RecordingTailIndexContent> readTailIndexContent();
    // The same index with its entries read as its content is decompressed;
    // nothing where readTailIndexContent finds a defect before the entries.
    std::optional<OpenedTailIndex> openTailIndex();
    // All frames in order. A damaged or missing frame, a footer that disagrees with
    // what was read, or bytes after the footer end the scan softly: every block read
    // is kept, `complete` is false and `error` says why.
    RecordingFile scan(const ScanCallback& callback, std::uint64_t decodedBudget, const ScanControl& control = {});
    RecordingFile scanDigested(const DigestedScanCallback& callback, std::uint64_t decodedBudget,
                               const ScanControl& control);
    SampleBlockPtr readBlock(RecordingLocation location);

private:
    class Scan;

    void openForRead();
    std::uint64_t endPosition();
    // Reads the frame at `offset`; an empty string when it reads without error.
    std::string frameAt(std::uint64_t offset, mra::Bytes& frame);

    std::filesystem::path path_;
    std::ifstream stream_;
    std::uint32_t version_ = 0;
    std::uint64_t cachedPageOffset_ = 0;
    mra::Bytes cachedPage_;
};

// The whole recording in memory: a scan without callback, budget or hooks.
RecordingFile readRecording(const std::filesystem::path& path);

} // namespace mirast
