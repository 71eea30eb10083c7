#pragma once

#include "core/sample_block.h"

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mirast {

struct RawCodeSums;

// Where a block record lies in a recording file.
struct RecordingLocation {
    std::uint64_t frameOffset = 0;  // type byte of the outer page or block frame
    std::uint32_t offsetInPage = 0; // type byte of the inner frame in the decoded page; 0 for block frames

    friend bool operator==(const RecordingLocation&, const RecordingLocation&) = default;
};

// Summary of one block record, kept in the tail index.
struct RecordingIndexEntry {
    std::string channelId;
    SampleRate rate;
    std::uint8_t sampleType = 0; // 0 int32 raw codes, 1 doubles
    RecordingLocation location;
    std::uint64_t startIndex = 0;
    std::uint32_t count = 0;
    std::uint32_t flags = 0;
    std::optional<double> timeAnchor;
    std::optional<double> samplePeriod;
    double first = 0.0;
    double last = 0.0;
    double min = 0.0;
    std::uint32_t minIndex = 0;
    double max = 0.0;
    std::uint32_t maxIndex = 0;
    double mean = 0.0;
    double m2 = 0.0;
    std::uint32_t validCount = 0;
    bool nonFinite = false;
    bool clipped = false;
};

// The standard CRC-32 (IEEE 802.3, reflected 0xEDB88320).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// Codec of the .mra byte format, shared by the writer and the reader.
namespace mra {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline constexpr std::array<std::uint8_t, 8> kMagic = {'M', 'R', 'X', 'D', 'E', 'V', '0', '7'};
inline constexpr std::uint32_t kWrittenVersion = 7;
inline constexpr std::uint64_t kMaxFramePayload = 4'194'304;
inline constexpr std::uint64_t kFrameOverhead = 9;      // type, length, checksum
inline constexpr std::uint64_t kInnerFrameOverhead = 5; // type, length
inline constexpr std::uint32_t kMaxBlockSamples = 262'144;
inline constexpr std::size_t kMaxChannelIdBytes = 256;
inline constexpr std::uint64_t kMaxMetadataBytes = 1'048'576;
inline constexpr std::uint64_t kMaxPageContent = 4'194'304;
inline constexpr std::uint64_t kMaxTailIndexContent = 16'777'216;
inline constexpr std::uint32_t kMaxTailIndexKeys = 65'535;
inline constexpr std::uint32_t kMaxTailIndexEntries = 150'000;
inline constexpr std::uint64_t kTailIndexEntryBytes = 107;
inline constexpr int kCompressionLevel = 9;

namespace FrameType {
inline constexpr std::uint8_t kMetadata = 0;
inline constexpr std::uint8_t kBlock = 1;
inline constexpr std::uint8_t kPackedBlock = 2;
inline constexpr std::uint8_t kPage = 3;
inline constexpr std::uint8_t kCompressedPage = 4;
inline constexpr std::uint8_t kInnerDeltaBlock = 5;
inline constexpr std::uint8_t kCompressedMetadata = 6;
inline constexpr std::uint8_t kInnerXorBlock = 7;
inline constexpr std::uint8_t kTailIndex = 8;
inline constexpr std::uint8_t kFooter = 255;
} // namespace FrameType

// Counters of the last frame of a complete file.
struct Footer {
    std::uint64_t blockCount = 0;
    std::uint64_t decodedSize = 0;
    std::uint64_t tailIndexOffset = 0;
};

// Little-endian building blocks.
void putLe(Bytes& out, std::uint64_t value, unsigned bytes);
void putDouble(Bytes& out, double value);
// Reads n (at most 8) bytes at `position` and advances it; "Truncated block payload" when short.
std::uint64_t get(ByteSpan bytes, std::uint64_t& position, std::uint64_t n);
double getDouble(ByteSpan bytes, std::uint64_t& position);

// Version 1 to 7 from the first 8 bytes; "Unsupported recording format or version" otherwise.
std::uint32_t versionFromMagic(ByteSpan firstBytes);
// Whether an outer frame of this type belongs to the version.
bool outerFrameAllowed(std::uint8_t type, std::uint32_t version);
// Footer payload size of the version: 8, 16 or 24 bytes.
std::uint64_t footerPayloadSize(std::uint32_t version);

// One zstd frame at level 9; nothing when zstd reports an error.
std::optional<Bytes> compress(ByteSpan content);
// The same frame written into `out`, which holds at least compressBound of the
// content's size: the frame's size, or nothing when zstd reports an error.
std::optional<std::size_t> compressInto(ByteSpan content, std::span<std::uint8_t> out);
std::size_t compressBound(std::size_t contentSize);

void appendFrame(Bytes& out, std::uint8_t type, ByteSpan payload);
// One write of type, length, payload and CRC-32. Runtime errors "Recording frame
// exceeds format bound" (nothing written) and "Recording write failed".
void writeFrame(std::ostream& out, std::uint8_t type, ByteSpan payload);
// writeFrame in two steps, so that a frame can be built on another thread.
Bytes encodeFrame(std::uint8_t type, ByteSpan payload);
void writeEncodedFrame(std::ostream& out, ByteSpan frame);
// Reads one outer frame (type, length, payload; without the checksum) and checks it.
// Returns the frame error text, or an empty string; never throws for those.
std::string readFrame(std::istream& in, Bytes& frame);
// readFrame in two steps, so that the checksum can be checked on another thread.
std::string readFrameUnchecked(std::istream& in, Bytes& frame, std::uint32_t& checksum);
std::string checkFrame(const Bytes& frame, std::uint32_t checksum);
inline ByteSpan framePayload(const Bytes& frame) { return ByteSpan(frame).subspan(5); }

std::string decodeMetadataFrame(ByteSpan payload);
void decodePage(ByteSpan payload, Bytes& content);
// With `sums`, a block of raw codes in byte planes also gets the replay
// index's sums of its codes, worked out while they are decoded (`known` tells).
SampleBlockPtr decodePageBlock(ByteSpan content, std::uint64_t& position, std::uint32_t version,
                               RawCodeSums* sums = nullptr);
SampleBlockPtr decodeBlock(ByteSpan record, std::uint32_t version, std::uint8_t frameType,
                           RawCodeSums* sums = nullptr);
// The decompressed content of a tail-index frame, in a buffer that is not
// cleared before the decompression fills it (a long index holds megabytes).
struct TailIndexContent {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;

    ByteSpan span() const { return ByteSpan(bytes.get(), size); }
};
// "Invalid compressed recording tail index" when the payload is not as the format asks.
TailIndexContent tailIndexContent(ByteSpan payload);
// The content size the payload declares; fails as tailIndexContent does.
std::size_t tailIndexContentSize(ByteSpan payload);
// Decompresses a payload of one zstd frame into `out` block after block,
// telling `step` how many bytes are there after each block and stopping when
// it answers false. True when the frame gave exactly `size` bytes.
bool decompressInSteps(ByteSpan payload, std::uint8_t* out, std::size_t size,
                       const std::function<bool(std::size_t)>& step);
std::vector<RecordingIndexEntry> decodeTailIndexFrame(ByteSpan payload);
std::vector<RecordingIndexEntry> decodeTailIndex(ByteSpan content);

// What every entry of a tail index with this key shares.
struct TailIndexKey {
    std::string id;
    SampleRate rate;
    std::uint8_t sampleType = 0;
};

// Tail-index content read one entry after the other into the caller's entry,
// so that a long index needs no vector of all its entries. Fails as
// decodeTailIndex does, at the same point.
class TailIndexDecoder {
public:
    // Reads the keys and the entry count.
    explicit TailIndexDecoder(ByteSpan content);
    // How many bytes of content the keys and the entry count need, as far as
    // `start` (the content's first bytes) tells: its size or less once they
    // are all there, more while they are not; beyond any content when the
    // keys are damaged.
    static std::uint64_t headerBytes(ByteSpan start);

    const std::vector<TailIndexKey>& keys() const { return keys_; }
    std::uint64_t size() const { return count_; }
    // Reads the next of size() entries into `e`, reusing its storage, and
    // answers its key; after the last one, fails when bytes follow.
    std::uint16_t next(RecordingIndexEntry& e);
    // Where the next entry starts in the content.
    std::uint64_t position() const { return position_; }

private:
    void checkEnd() const;

    ByteSpan content_;
    std::uint64_t position_ = 0;
    std::vector<TailIndexKey> keys_;
    std::uint64_t count_ = 0;
    std::uint64_t read_ = 0;
};
// "Invalid final block count" when the payload size is not the version's.
Footer decodeFooter(ByteSpan payload, std::uint32_t version);

// Block record of versions 3 to 7 with byte-plane samples; `xorDoubles` selects
// inner type 7 (true) or 5 (false). "Invalid sample block dimensions" for an id
// outside 1 to 256 bytes or a count outside 1 to 262,144.
Bytes encodeBlock(const SampleBlock& block, bool xorDoubles);
// Appends the inner frame of type 7 holding the block's record.
void appendInnerBlockFrame(Bytes& page, const SampleBlock& block);
RecordingIndexEntry summarizeBlock(const SampleBlock& block, RecordingLocation location);
// Appends summarizeBlock(blocks[i], locations[i]) for each block, summarising
// several blocks side by side; `locations` holds one location per block.
void summarizeBlocks(std::span<const SampleBlock* const> blocks, std::span<const RecordingLocation> locations,
                     std::vector<RecordingIndexEntry>& entries);
// The ways raw byte planes are decoded, widest first. The reader takes the
// widest this processor has; every way gives the same codes and sums.
enum class CodeDecoder { kWidest, kWide, kPortable };
bool canDecodeWith(CodeDecoder decoder);
// The `n` codes of a raw sample area (and with `sums` their index sums),
// decoded the given way; invalid_argument when this processor cannot.
RawSamples decodeRawPlanesWith(CodeDecoder decoder, ByteSpan area, std::size_t n, RawCodeSums* sums);
// Tail-index content before compression; nothing when the index is impossible:
// more than 65,535 channels, or a channel whose blocks change rate or sample type
// (a key stands for every block of its channel, so such an index would misreport them).
std::optional<Bytes> encodeTailIndex(const std::vector<RecordingIndexEntry>& entries);
Bytes encodeFooter(const Footer& footer);

// Size a block takes when decoded: its record with raw samples as an outer frame.
std::uint64_t decodedBlockSize(const SampleBlock& block);

} // namespace mra
} // namespace mirast
