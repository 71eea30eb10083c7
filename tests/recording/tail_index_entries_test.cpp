#include "recording/tail_index_entries.h"

#include "recording_test_util.h"

#include <gtest/gtest.h>

// The frame header size, to find the frame's second block.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace mirast {
namespace {

using mra::Bytes;
using testing::runtimeErrorOf;

// An index content long enough for several zstd blocks (about 107 bytes per entry).
std::vector<RecordingIndexEntry> longIndex(std::size_t n)
{
    std::vector<RecordingIndexEntry> entries;
    for (std::size_t i = 0; i < n; ++i) {
        SampleBlock block;
        block.channelId = i % 3 == 0 ? "a" : "b/ch2";
        block.startIndex = i / 3 * 4;
        const auto code = static_cast<std::int32_t>(i * 7919 % 100'003);
        block.samples = RawSamples{code, -code, code / 3, 1};
        entries.push_back(mra::summarizeBlock(block, {8 + i * 64, static_cast<std::uint32_t>(i % 5)}));
    }
    return entries;
}

// The frame with the type of its second block set to the reserved one, so
// that decompression fails after the first block's bytes are out.
Bytes withDamagedSecondBlock(Bytes frame)
{
    std::size_t at = ZSTD_frameHeaderSize(frame.data(), frame.size());
    const std::uint32_t header = frame[at] | frame[at + 1] << 8 | frame[at + 2] << 16;
    const std::uint32_t type = (header >> 1) & 3;
    at += 3 + (type == 1 ? 1 : header >> 3);
    frame.at(at) |= 0x06;
    return frame;
}

TEST(TailIndexDecompression, GivesTheContentBlockByBlock)
{
    const Bytes content = *mra::encodeTailIndex(longIndex(6000));
    const Bytes payload = *mra::compress(content);
    Bytes out(content.size());
    std::vector<std::size_t> steps;
    const auto record = [&](std::size_t produced) {
        steps.push_back(produced);
        return true;
    };
    ASSERT_TRUE(mra::decompressInSteps(payload, out.data(), out.size(), record));
    EXPECT_EQ(out, content);
    ASSERT_GT(steps.size(), 2U);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_EQ(std::adjacent_find(steps.begin(), steps.end()), steps.end());
    EXPECT_EQ(steps.back(), content.size());

    Bytes trailing = payload;
    trailing.push_back(0);
    struct Case {
        const char* name;
        Bytes payload;
        std::size_t size;
        bool stop;
    };
    const Case cases[] = {
        {"stopped after the first block", payload, content.size(), true},
        {"one byte more declared", payload, content.size() + 1, false},
        {"trailing byte", trailing, content.size(), false},
        {"cut short", Bytes(payload.begin(), payload.end() - 1), content.size(), false},
        {"damaged second block", withDamagedSecondBlock(payload), content.size(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes room(c.size);
        EXPECT_FALSE(mra::decompressInSteps(c.payload, room.data(), room.size(), [&](std::size_t) { return !c.stop; }));
    }
}

TEST(TailIndexDecompression, HeaderBytesTellWhenTheKeysAndCountAreThere)
{
    const Bytes content = *mra::encodeTailIndex(longIndex(4));
    const std::uint64_t header = 4 + (2 + 1 + 17) + (2 + 5 + 17) + 4; // keys "a" and "b/ch2", entry count
    for (std::size_t have = 0; have <= content.size(); ++have) {
        SCOPED_TRACE(have);
        const std::uint64_t needed = mra::TailIndexDecoder::headerBytes(mra::ByteSpan(content).first(have));
        if (have < header)
            EXPECT_GT(needed, have);
        else
            EXPECT_EQ(needed, header);
    }
    Bytes emptyId = content;
    emptyId[4] = 0;
    Bytes longId = content;
    longId[4] = 1;
    longId[5] = 1; // 257 bytes
    Bytes manyKeys = content;
    manyKeys[2] = 1; // 65,538 keys
    for (const Bytes& damaged : {emptyId, longId, manyKeys})
        EXPECT_GT(mra::TailIndexDecoder::headerBytes(damaged), damaged.size());
}

TEST(TailIndexEntries, ReadsCheckedEntriesAsTheyAreDecompressed)
{
    const auto entries = longIndex(6000);
    const Bytes content = *mra::encodeTailIndex(entries);
    const Bytes payload = *mra::compress(content);

    TailIndexEntries index(payload, nullptr, 8 + 6000 * 64, entries.size());
    ASSERT_EQ(index.size(), entries.size());
    ASSERT_EQ(index.keys().size(), 2U);
    RecordingIndexEntry e;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(index.next(e), i % 3 == 0 ? 0 : 1);
        ASSERT_EQ(e.location.frameOffset, entries[i].location.frameOffset);
        ASSERT_EQ(e.max, entries[i].max);
    }
    const mra::TailIndexContent whole = index.finish();
    EXPECT_TRUE(std::ranges::equal(whole.span(), content));
    EXPECT_EQ(index.entriesByKey(), (std::vector<std::uint64_t>{2000, 4000}));

    // Dropped while its decompression may still run.
    { const TailIndexEntries dropped(payload, nullptr, 8 + 6000 * 64, entries.size()); }
}

TEST(TailIndexEntries, RefusesWhatTheFileCannotHold)
{
    const auto entries = longIndex(6000);
    const Bytes payload = *mra::compress(*mra::encodeTailIndex(entries));
    const Bytes damaged = withDamagedSecondBlock(payload);

    EXPECT_EQ(runtimeErrorOf([&] { TailIndexEntries(payload, nullptr, 1ULL << 40, entries.size() + 1); }),
              "Invalid tail index entry count");

    // An entry at or past the end the caller gives ends the reading there;
    // decompression that fails after its first block ends it wherever the
    // reading has got to by then.
    struct Case {
        const char* name;
        const Bytes& payload;
        std::uint64_t frameOffsetEnd;
        std::string error;
        std::size_t read; // entries read before the error, when that does not depend on timing
    };
    const Case cases[] = {
        {"entry at the end", payload, entries[4321].location.frameOffset, "Invalid tail index entry location", 4321},
        {"damaged second block", damaged, 1ULL << 40, "Invalid compressed recording tail index", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t read = 0;
        const std::string error = runtimeErrorOf([&] {
            TailIndexEntries index(c.payload, nullptr, c.frameOffsetEnd, entries.size());
            RecordingIndexEntry e;
            for (; read < index.size(); ++read)
                index.next(e);
        });
        EXPECT_EQ(error, c.error);
        if (c.read != 0)
            EXPECT_EQ(read, c.read);
        else
            EXPECT_LT(read, 1300U); // nothing past the first block
    }
}

} // namespace
} // namespace mirast
