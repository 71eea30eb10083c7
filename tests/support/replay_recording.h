/*
 * Builds a recording file frame by frame and tells the caller where each block went. The
 * constructor writes the magic and the metadata, add() collects blocks into a page held in memory,
 * and finish() writes what remains, then the index and the footer. Call finish() once, after the
 * last add(), since it closes the stream.
 */
#pragma once

#include "recording/recording_format.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast::testing {

// Writes a version 7 recording synchronously with the format functions, so
// that fixtures know where every block lies. Header-only: the recording
// library is linked after the test support library.
class ReplayRecordingBuilder {
public:
    struct Options {
        std::size_t blocksPerPage = 4;
        bool tailIndex = true;
        bool compressPages = true;
    };

    ReplayRecordingBuilder(const std::filesystem::path& path, const std::string& metadata, Options options)
        : out_(path, std::ios::binary | std::ios::trunc), options_(options)
    {
        out_.write(reinterpret_cast<const char*>(mra::kMagic.data()), mra::kMagic.size());
        const mra::ByteSpan text(reinterpret_cast<const std::uint8_t*>(metadata.data()), metadata.size());
        mra::writeFrame(out_, mra::FrameType::kMetadata, text);
    }

    RecordingLocation add(const SampleBlock& block)
    {
        // Nothing is written while a page fills, so the stream position at its first block is
        // where the page's frame will start.
        if (pageBlocks_ == 0)
            pageOffset_ = static_cast<std::uint64_t>(out_.tellp());
        // Taken before the append: the second part is the block's offset within the uncompressed
        // page. With four blocks per page, blocks one to four share a page offset and the fifth
        // gets a new one.
        const RecordingLocation location{pageOffset_, static_cast<std::uint32_t>(page_.size())};
        mra::appendInnerBlockFrame(page_, block);
        decodedSize_ += mra::decodedBlockSize(block);
        if (options_.tailIndex)
            entries_.push_back(mra::summarizeBlock(block, location));
        ++blocks_;
        if (++pageBlocks_ == options_.blocksPerPage)
            writePage();
        return location;
    }

    // Writes the last page, the tail index (when asked for) and the footer.
    void finish()
    {
        // The partly filled page must go out before the tail index, or tellp() below would give
        // the wrong offset.
        writePage();
        // Stays 0 in the footer when no tail index is written.
        std::uint64_t tailOffset = 0;
        if (options_.tailIndex && !entries_.empty()) {
            const auto content = mra::encodeTailIndex(entries_);
            const auto compressed = content ? mra::compress(*content) : std::nullopt;
            if (!compressed)
                throw std::runtime_error("tail index");
            tailOffset = static_cast<std::uint64_t>(out_.tellp());
            mra::writeFrame(out_, mra::FrameType::kTailIndex, *compressed);
        }
        mra::writeFrame(out_, mra::FrameType::kFooter, mra::encodeFooter({blocks_, decodedSize_, tailOffset}));
        out_.close();
    }

    const std::vector<RecordingIndexEntry>& entries() const { return entries_; }
    // Lets a fixture damage the summaries before finish() writes them.
    std::vector<RecordingIndexEntry>& entries() { return entries_; }

private:
    void writePage()
    {
        // When the last page was just filled and written, finish() adds no empty one.
        if (pageBlocks_ == 0)
            return;
        // Falls back to a plain page when compression is off, fails or doesn't make the page
        // smaller.
        const auto compressed = options_.compressPages ? mra::compress(page_) : std::nullopt;
        if (compressed && compressed->size() < page_.size())
            mra::writeFrame(out_, mra::FrameType::kCompressedPage, *compressed);
        else
            mra::writeFrame(out_, mra::FrameType::kPage, page_);
        page_.clear();
        pageBlocks_ = 0;
    }

    std::ofstream out_;
    Options options_;
    mra::Bytes page_;
    std::size_t pageBlocks_ = 0;
    std::uint64_t pageOffset_ = 0;
    std::uint64_t blocks_ = 0;
    std::uint64_t decodedSize_ = 0;
    std::vector<RecordingIndexEntry> entries_;
};

} // namespace mirast::testing
