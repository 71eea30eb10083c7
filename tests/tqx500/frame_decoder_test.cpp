/*
 * Feeds hand-built byte streams to FrameDecoder and number series to SequenceTracker. The decoder
 * finds each frame's length from its type byte, and for type 0x84 from its header too, keeps an
 * unfinished frame for the next chunk, and drops everything when alignment is lost. The helpers
 * build frames and turn exceptions into text, so that tables of cases can compare both the frames
 * cut and the way a feed failed. The tracker is tested on its own, with attention to the wrap of
 * its 16-bit counter.
 */
#include "tqx500/frame_decoder.h"
#include "tqx500/sequence_tracker.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast::tqx500 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame of the given type and length whose body counts up from `seed`, so
// that a cut in the wrong place shows.
Frame frameOf(std::uint8_t type, std::size_t length, std::uint8_t seed = 1)
{
    Frame frame(length);
    std::iota(frame.begin(), frame.end(), seed);
    // Written after the fill, which would otherwise overwrite it, so the length must be at least
    // 1. The body then starts at seed + 1, and values past 255 wrap to 0.
    frame[0] = type;
    return frame;
}

// Builds a successful readout: a 44-byte header with the payload length in bytes 42 and 43, low
// byte first, then the payload. A payload of 64 gives 108 bytes. Byte 1 must be cleared, because
// the counting fill leaves a 2 there and the decoder would take the frame for a 4-byte error
// answer.
Frame tedsReadout(std::uint16_t payload)
{
    Frame frame = frameOf(0x84, 44 + payload);
    frame[1] = 0;
    frame[42] = static_cast<std::uint8_t>(payload);
    frame[43] = static_cast<std::uint8_t>(payload >> 8);
    return frame;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// `cut` receives the frames completed before a failure. A lost alignment is
// told apart from other faults: the device source words a sequence jump by it.
std::string failure(FrameDecoder& decoder, const Bytes& chunk, std::vector<Frame>* cut = nullptr)
{
    std::vector<Frame> ignored;
    // StreamBreak is caught first, so it keeps its own prefix even if it derives from one of the
    // standard types below. Frames cut before the throw stay in the caller's vector, which a
    // returned vector could not offer.
    try {
        decoder.feed(chunk, cut ? *cut : ignored);
    } catch (const StreamBreak& e) {
        return std::string("stream break: ") + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    }
    return "no failure";
}

TEST(FrameDecoder, FrameFedByteByByteAppearsWithItsLastByte)
{
    for (const Frame& frame : {frameOf(0x82, 140), frameOf(0x81, 8), tedsReadout(20)}) {
        SCOPED_TRACE(int{frame[0]});
        FrameDecoder decoder;
        // Stops one byte short of the end. For the 64-byte TEDS readout the loop also passes
        // through the stage where the length field has not fully arrived.
        for (std::size_t i = 0; i + 1 < frame.size(); ++i)
            ASSERT_TRUE(decoder.feed(Bytes{frame[i]}).empty()) << i;
        EXPECT_EQ(decoder.feed(Bytes{frame.back()}), std::vector<Frame>{frame});
        EXPECT_EQ(decoder.pendingSize(), 0u);
    }
}

TEST(FrameDecoder, CutsEveryKnownTypeInStreamOrder)
{
    // The 140-byte bodies count up past 0x81, and the closing error answer repeats 0x84, so a
    // decoder that searched for type bytes instead of counting lengths would cut inside a frame.
    // Type 0x84 appears in three lengths: 44, 108 and 4 bytes.
    const std::vector<Frame> frames{
        frameOf(0x81, 8),   frameOf(0x82, 140),         frameOf(0x83, 32), frameOf(0x85, 8),   frameOf(0x86, 96),
        frameOf(0x87, 96),  frameOf(0x88, 16),          frameOf(0x89, 16), frameOf(0x8B, 104), frameOf(0x8D, 140),
        frameOf(0x8E, 116), frameOf(0x8F, 116),         frameOf(0x90, 16), frameOf(0x91, 76),  tedsReadout(0),
        tedsReadout(64),    Frame{0x84, 2, 0x84, 0x84},
    };
    Bytes stream;
    for (const Frame& f : frames)
        stream.insert(stream.end(), f.begin(), f.end());
    FrameDecoder decoder;
    EXPECT_EQ(decoder.feed(stream), frames);
    EXPECT_EQ(decoder.pendingSize(), 0u);
}

TEST(FrameDecoder, IncompleteFrameWaitsForTheNextChunk)
{
    const Frame a = frameOf(0x82, 140, 1);
    const Frame b = frameOf(0x8D, 140, 2);
    const Frame c = frameOf(0x82, 140, 3);
    FrameDecoder decoder;
    const Bytes first = join({a, b, Bytes(c.begin(), c.begin() + 70)});
    EXPECT_EQ(decoder.feed(first), (std::vector<Frame>{a, b}));
    // Only the 70 bytes of the unfinished third frame are held; the two frames already handed out
    // no longer count.
    EXPECT_EQ(decoder.pendingSize(), 70u);
    const Frame d = frameOf(0x81, 8, 4);
    EXPECT_EQ(decoder.feed(join({Bytes(c.begin() + 70, c.end()), d})), (std::vector<Frame>{c, d}));
    EXPECT_EQ(decoder.pendingSize(), 0u);
}

TEST(FrameDecoder, TedsReadoutLengthFollowsItsHeader)
{
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t firstLength; // 0: nothing complete yet
    };
    Frame full64 = tedsReadout(64);
    // A nonzero byte 1 fixes the length at 4, so in the error row the trailing 0x81 already
    // belongs to the next frame. The 43-byte row ends between the two length bytes, where the
    // payload size is still unknown.
    const Case cases[] = {
        {"type byte only", {0x84}, 0},
        {"error answer", {0x84, 2, 0xAA, 0xBB, 0x81}, 4},
        {"header still short", Bytes(full64.begin(), full64.begin() + 43), 0},
        {"header, payload short", Bytes(full64.begin(), full64.end() - 1), 0},
        {"largest payload", full64, 108},
        {"empty payload", tedsReadout(0), 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDecoder decoder;
        const std::vector<Frame> frames = decoder.feed(c.stream);
        if (c.firstLength == 0) {
            EXPECT_TRUE(frames.empty());
            EXPECT_EQ(decoder.pendingSize(), c.stream.size());
        } else {
            // The assertion protects frames[0]. Only the first frame is compared, since the error
            // row leaves a byte pending.
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames[0],
                      Frame(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(c.firstLength)));
        }
    }
}

TEST(FrameDecoder, LostAlignmentThrowsAfterTheFramesBeforeItAndStartsAfresh)
{
    struct Case {
        const char* name;
        Bytes before; // fed first, without error
        Bytes chunk;
        std::string text;
        std::vector<Frame> cut; // completed before the failure
    };
    const Frame ack = frameOf(0x81, 8);
    Frame tooLong = tedsReadout(0);
    // One above the limit of 64. The stream holds only the 44 header bytes, so the refusal must
    // come from the length field without waiting for a payload.
    tooLong[42] = 65;
    const std::string unknown = "stream break: Unknown TQX500 frame; stream alignment lost";
    const std::string overlong = "stream break: TEDS length exceeds firmware limit";
    const Case cases[] = {
        {"unknown type first", {}, {0x42, 0x81}, unknown, {}},
        {"unknown type after a whole frame", {}, join({ack, Bytes{0x42}}), unknown, {ack}},
        {"unknown type after pending bytes", Bytes(ack.begin(), ack.begin() + 3),
         join({Bytes(ack.begin() + 3, ack.end()), Bytes{0x00}}), unknown, {ack}},
        {"TEDS length 65", {}, tooLong, overlong, {}},
        {"TEDS length 65 after two whole frames", {}, join({ack, ack, tooLong}), overlong, {ack, ack}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDecoder decoder;
        decoder.feed(c.before);
        std::vector<Frame> cut;
        EXPECT_EQ(failure(decoder, c.chunk, &cut), c.text);
        EXPECT_EQ(cut, c.cut);
        // The rest of the failing chunk is dropped too, such as the 0x81 that follows 0x42 in the
        // first case. If it were kept, the next frame would be cut one byte off.
        EXPECT_EQ(decoder.pendingSize(), 0u);
        EXPECT_EQ(decoder.feed(ack), std::vector<Frame>{ack});
    }
}

TEST(FrameDecoder, OversizedChunkIsRefusedWithoutTouchingPendingBytes)
{
    const Frame ack = frameOf(0x81, 8);
    FrameDecoder decoder;
    decoder.feed(Bytes(ack.begin(), ack.begin() + 5));
    // Unlike a lost alignment, this is a fault of the caller: the chunk is refused as a whole and
    // the 5 pending bytes remain, so the last 3 bytes still complete the frame.
    EXPECT_EQ(failure(decoder, Bytes(FrameDecoder::kMaxChunk + 1, 0x81)),
              "invalid_argument: Input chunk exceeds decoder bound");
    EXPECT_EQ(decoder.pendingSize(), 5u);
    EXPECT_EQ(decoder.feed(Bytes(ack.begin() + 5, ack.end())), std::vector<Frame>{ack});

    // A chunk of exactly the limit is accepted. Every 8 bytes of 0x81 form one frame, as each
    // frame's successor again starts with a known type.
    const std::vector<Frame> frames = decoder.feed(Bytes(FrameDecoder::kMaxChunk, 0x81));
    EXPECT_EQ(frames.size(), FrameDecoder::kMaxChunk / 8);
}

TEST(SequenceTracker, CountsLostFramesAndRefusesRepeatsAndReversals)
{
    struct Case {
        const char* name;
        std::vector<std::uint16_t> sequence;
        std::vector<long> results; // -1: throws
    };
    // Distances are taken modulo 65536. From 65534 to 2 is 4 steps, so 65535, 0 and 1 are lost and
    // the result is 3. A step of 32768 still counts as forward, while 32769 counts as a reversal.
    // The numbers after a refusal show that it leaves the last accepted number in place: 10, 9, 11
    // ends with 0 lost.
    const Case cases[] = {
        {"first frame", {500}, {0}},
        {"consecutive", {1, 2, 3}, {0, 0, 0}},
        {"wraps", {65535, 0}, {0, 0}},
        {"gap across the wrap", {65534, 2}, {0, 3}},
        {"repeat", {10, 10, 11}, {0, -1, 0}},
        {"reversed", {10, 9, 11}, {0, -1, 0}},
        {"half the counter ahead", {0, 32768}, {0, 32767}},
        {"just past half", {0, 32769, 1}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceTracker tracker;
        for (std::size_t i = 0; i < c.sequence.size(); ++i) {
            if (c.results[i] < 0) {
                try {
                    tracker.observe(c.sequence[i]);
                    ADD_FAILURE() << "no failure at " << i;
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Duplicate or reversed sample frame sequence");
                }
            } else {
                EXPECT_EQ(tracker.observe(c.sequence[i]), static_cast<std::uint32_t>(c.results[i])) << i;
            }
        }
    }
    SequenceTracker tracker;
    tracker.observe(7);
    tracker.reset();
    // Without the reset, the second 7 would be refused as a repeat.
    EXPECT_EQ(tracker.observe(7), 0u);
}

} // namespace
} // namespace mirast::tqx500
