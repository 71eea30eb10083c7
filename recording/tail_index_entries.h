#pragma once

#include "recording/recording_format.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace mirast {

// The entries of a tail-index frame, read while the frame is still being
// decompressed on a thread of its own: a long index takes tens of
// milliseconds to decompress, and the entries already there are checked and
// put to use meanwhile. Every defect of the content or of an entry throws,
// at the latest from finish().
class TailIndexEntries {
public:
    // Starts decompressing `payload`, which `owner` keeps readable, and waits
    // for the keys and the entry count. Each entry must lie below
    // `frameOffsetEnd` and the index must hold `blockCount` entries.
    TailIndexEntries(mra::ByteSpan payload, std::shared_ptr<const void> owner, std::uint64_t frameOffsetEnd,
                     std::uint64_t blockCount);
    // Stops a decompression still running.
    ~TailIndexEntries();
    TailIndexEntries(const TailIndexEntries&) = delete;
    TailIndexEntries& operator=(const TailIndexEntries&) = delete;

    const std::vector<mra::TailIndexKey>& keys() const { return decoder_->keys(); }
    std::uint64_t size() const { return decoder_->size(); }
    // Reads and checks the next of size() entries into `e`, waiting for its
    // bytes; answers its key.
    std::uint16_t next(RecordingIndexEntry& e);
    // After the last entry: the whole content, once its frame has proved sound.
    mra::TailIndexContent finish();
    // How many of the entries read each key has.
    const std::vector<std::uint64_t>& entriesByKey() const { return entriesByKey_; }

private:
    struct Stream;

    std::unique_ptr<Stream> stream_;
    std::optional<mra::TailIndexDecoder> decoder_;
    std::uint64_t frameOffsetEnd_ = 0;
    std::vector<std::uint64_t> entriesByKey_;
};

} // namespace mirast
