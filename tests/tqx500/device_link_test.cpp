/*
 * Checks how DeviceLink pairs requests with answers: which frame completes a request, what is left
 * in its queue, and how silence, refusal and overflow are reported. Each test scripts answers by
 * op, calls the link, then inspects the returned frame, the recorded commands or the queue length.
 * Deadlines are measured on a manual clock.
 */
#include "tqx500/device_link.h"

#include "device_frames.h"
#include "support/failure_text.h"
#include "tqx500/teds_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace mirast::tqx500 {
namespace {

using testing::failureText;
using namespace std::chrono_literals;
using testing::Bytes;
using testing::ManualClock;
using testing::ScriptedCommand;
using testing::ScriptedTransport;
using testing::TransportScript;
namespace frames = testing::frames;

// Members are initialised in declaration order, so the clock must come before the script and the
// link that use it. The script is shared, which lets a test push bytes and read commands after the
// link owns the transport.
struct LinkFixture {
    ManualClock clock;
    std::shared_ptr<TransportScript> script = std::make_shared<TransportScript>(clock);
    DeviceLink link{std::make_unique<ScriptedTransport>(script), clock.sourceClock()};
};

// The rate serves as a tag: tests give each status frame a different one to tell which answer the
// link returned.
Bytes statusWithRate(std::uint32_t milliHz)
{
    frames::StatusSpec spec;
    spec.rateMilliHz = milliHz;
    return frames::status(spec);
}

TEST(DeviceLink, NumbersCommandsFromOneAndWritesSixteenBytes)
{
    LinkFixture f;
    f.script->on(6, [](const ScriptedCommand&) { return statusWithRate(100000); });
    f.script->on(44, [](const ScriptedCommand& c) {
        return frames::bank({static_cast<std::uint8_t>(c.a), false, 0, 0, 0, 32, {}});
    });
    f.link.request(6, 0x83);
    // Each byte of b and c differs from the others, so swapped arguments or a wrong byte order
    // would show.
    f.link.request(44, 0x8E, 1, 0x01020304, 0xA0B0C0D0);
    ASSERT_EQ(f.script->commands().size(), 2u);
    const ScriptedCommand& second = f.script->commands()[1];
    EXPECT_EQ(f.script->commands()[0].seq, 1);
    EXPECT_EQ(second.seq, 2);
    EXPECT_EQ(second.a, 1u);
    EXPECT_EQ(second.b, 0x01020304u);
    EXPECT_EQ(second.c, 0xA0B0C0D0u);
    EXPECT_EQ(f.link.sequence(), 2);
}

TEST(DeviceLink, FailsWithExactTextsAndNeverRetries)
{
    struct Case {
        const char* name;
        std::uint8_t expected;
        testing::Responder responder;
        std::string text;
    };
    // The single command carries number 1, so the foreign answers carry 2 (c.seq + 1) and 0 (c.seq
    // - 1), and both must end as a timeout. A rejection counts as a refusal even with code 0,
    // while an ack refuses only with a nonzero code.
    const std::vector<Case> cases = {
        {"silence", 0x83, nullptr, "TQX500 应答超时，请检查 USB 连接或设备是否被占用"},
        {"rejection", 0x83, [](const ScriptedCommand& c) { return frames::reject(c.op, c.seq, 9); },
         "TQX500 拒绝命令 6，错误码 9"},
        {"error code on ack", 0x81, [](const ScriptedCommand& c) { return frames::ack(c.op, c.seq, 3); },
         "TQX500 拒绝命令 6，错误码 3"},
        {"rejection with code 0", 0x81, [](const ScriptedCommand& c) { return frames::reject(c.op, c.seq, 0); },
         "TQX500 拒绝命令 6，错误码 0"},
        {"ack of another command", 0x81, [](const ScriptedCommand& c) { return frames::ack(7, c.seq); },
         "TQX500 应答超时，请检查 USB 连接或设备是否被占用"},
        {"ack of another sequence", 0x81, [](const ScriptedCommand& c) { return frames::ack(c.op, c.seq + 1); },
         "TQX500 应答超时，请检查 USB 连接或设备是否被占用"},
        {"rejection of another sequence", 0x81,
         [](const ScriptedCommand& c) { return frames::reject(c.op, c.seq - 1, 4); },
         "TQX500 应答超时，请检查 USB 连接或设备是否被占用"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture f;
        // The silence case has a null responder, so op 6 is left without an answer.
        if (c.responder)
            f.script->on(6, c.responder);
        const auto before = f.clock.now();
        EXPECT_EQ(failureText([&] { f.link.request(6, c.expected); }), c.text);
        EXPECT_EQ(f.script->commands().size(), 1u);
        // Timeouts are recognised by their text and must have used up the full 2000 ms. Refusals
        // have no time check.
        if (c.text.find("超时") != std::string::npos) {
            EXPECT_GE(f.clock.now() - before, 2000ms);
        }
    }
}

// The status frame completes the first request, leaving ack number 1 in the queue. The second
// request expects an ack as well, so it must return its own, for op 7 and number 2, and clear out
// the old one.
TEST(DeviceLink, TakesTheDataFrameBeforeItsAckAndDropsTheLateAck)
{
    LinkFixture f;
    f.script->on(6, [](const ScriptedCommand& c) {
        return frames::concat({statusWithRate(100000), frames::ack(c.op, c.seq)});
    });
    f.script->on(7, [](const ScriptedCommand& c) { return frames::ack(c.op, c.seq); });
    EXPECT_EQ(decodeStatus(f.link.request(6, 0x83)).rateMilliHz, 100000u);
    EXPECT_EQ(f.link.queuedFrames(), 1u); // the late ack
    const Frame ack = f.link.request(7, 0x81, 1);
    EXPECT_EQ(ack[1], 7);
    EXPECT_EQ(readU16(ack, 4), 2);
    EXPECT_EQ(f.link.queuedFrames(), 0u);
}

// The responder supplies both a status and an ack with error 0. The request asked for 0x83, so the
// ack must not complete it.
TEST(DeviceLink, AckOfADataCommandKeepsWaitingForTheData)
{
    LinkFixture f;
    f.script->on(6, [&](const ScriptedCommand& c) {
        f.script->push(statusWithRate(60000));
        return frames::ack(c.op, c.seq);
    });
    EXPECT_EQ(decodeStatus(f.link.request(6, 0x83)).rateMilliHz, 60000u);
}

TEST(DeviceLink, ALateAnswerToAnEarlierRequestIsNeverTakenForTheCurrentOne)
{
    // The first status request times out; its answer turns up afterwards and
    // lies on the line when the second request is sent.
    LinkFixture f;
    // A status frame carries no sequence number, so nothing in the late answer marks it as old;
    // the rate 2500 against 38400000 shows which one was taken.
    int statusRequests = 0;
    f.script->on(6, [&](const ScriptedCommand&) { return ++statusRequests == 1 ? Bytes{} : statusWithRate(38400000); });
    EXPECT_THROW(f.link.request(6, 0x83), std::runtime_error);
    f.script->push(statusWithRate(2500));
    EXPECT_EQ(decodeStatus(f.link.request(6, 0x83)).rateMilliHz, 38400000u);
}

TEST(DeviceLink, AnswersQueuedBeforeTheCommandAreDiscarded)
{
    LinkFixture f;
    f.script->on(6, [](const ScriptedCommand&) { return statusWithRate(400000); });
    f.script->push(statusWithRate(2500));
    // Moves the pushed status from the line into the link's queue, so this covers stale frames
    // already received, unlike the previous test, where the old answer is still on the line.
    f.link.receive();
    ASSERT_EQ(f.link.queuedFrames(), 1u);
    EXPECT_EQ(decodeStatus(f.link.request(6, 0x83)).rateMilliHz, 400000u);
}

TEST(DeviceLink, MatchesSequenceCarryingAnswersBySequence)
{
    LinkFixture f;
    // Both answers have type 0x90 and arrive together. The first carries number 0 and type 0, the
    // second number 1 and type 3, so a match by frame type alone would return the wrong one.
    f.script->on(53, [](const ScriptedCommand& c) {
        return frames::concat(
            {frames::measurementTypes(c.seq - 1, 0, 0x0001), frames::measurementTypes(c.seq, 3, 0x0008)});
    });
    const Frame frame = f.link.request(53, 0x90);
    EXPECT_EQ(decodeMeasurementTypes(frame, f.link.sequence(), 0).current, MeasurementType::bridge);
}

// A device that answers only with another number: the answer is handed over
// at the deadline, so the decoder reports it as invalid rather than missing.
TEST(DeviceLink, AMisnumberedAnswerAloneReachesTheDecoderAtTheDeadline)
{
    struct Case {
        const char* name;
        std::uint8_t op;
        std::uint8_t type;
        testing::Responder responder;
        std::function<void(const Frame&, std::uint16_t)> decode;
        std::string text;
    };
    // The request has number 1, while the answers carry 2 for the measurement types and 0 for the
    // TEDS page.
    const std::vector<Case> cases = {
        {"measurement types", 53, 0x90,
         [](const ScriptedCommand& c) { return frames::measurementTypes(c.seq + 1); },
         [](const Frame& frame, std::uint16_t seq) { decodeMeasurementTypes(frame, seq, 0); },
         "TQX500 测量类型应答无效"},
        {"TEDS page", 54, 0x91,
         [](const ScriptedCommand& c) {
             return testing::wire::tedsPageFrame(0, static_cast<std::uint16_t>(c.seq - 1), 0, {}, 0);
         },
         [](const Frame& frame, std::uint16_t seq) { decodeTedsPage(frame, seq, 0); },
         "Invalid TQX500 TEDS page response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture f;
        f.script->on(c.op, c.responder);
        const auto before = f.clock.now();
        const Frame frame = f.link.request(c.op, c.type);
        EXPECT_GE(f.clock.now() - before, 2000ms) << "the right answer was awaited first";
        EXPECT_EQ(failureText([&] { c.decode(frame, f.link.sequence()); }), c.text);
    }
}

// The sample frame arrives ahead of the ack that completes the request, so the link meets it while
// waiting. It stays queued only if keeping was switched on.
TEST(DeviceLink, KeepsSampleFramesForTheReaderOnlyWhileAsked)
{
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        LinkFixture f;
        f.link.keepSampleFrames(keep);
        f.script->on(1, [](const ScriptedCommand& c) {
            frames::SamplesSpec spec;
            spec.sequence = 1;
            spec.codes = {5};
            return frames::concat({frames::samples(spec), frames::ack(c.op, c.seq)});
        });
        f.link.request(1, 0x81);
        EXPECT_EQ(f.link.queuedFrames(), keep ? 1u : 0u);
    }
}

// The first push holds exactly as many frames as the queue may hold, and the second holds one
// more. The first receive() must fill the queue without failing; the second must throw.
TEST(DeviceLink, TheFrameBeyondTheQueueLimitOverflows)
{
    LinkFixture f;
    Bytes acks;
    for (std::size_t i = 0; i < DeviceLink::kMaxQueuedFrames; ++i) {
        const Bytes one = frames::ack(1, static_cast<std::uint16_t>(i));
        acks.insert(acks.end(), one.begin(), one.end());
    }
    f.script->push(acks);
    f.script->push(frames::ack(1, 0));
    EXPECT_TRUE(f.link.receive());
    EXPECT_EQ(f.link.queuedFrames(), 4096u);
    EXPECT_EQ(failureText([&] { f.link.receive(); }), "TQX500 接收队列溢出");
}

TEST(DeviceLink, DrainDiscardsTheLineAndAnIncompleteFrame)
{
    LinkFixture f;
    // Three bytes of a 32-byte status frame, received but not complete. If drain() kept them, they
    // would become the start of the next status frame and shift its contents.
    f.script->push(Bytes{0x83, 0, 0});
    f.link.receive();
    f.script->push(frames::ack(1, 1));
    f.script->push(frames::ack(1, 2));
    f.link.drain();
    EXPECT_EQ(f.script->pendingChunks(), 0u);
    f.script->push(statusWithRate(100000));
    f.link.receive();
    ASSERT_EQ(f.link.queuedFrames(), 1u);
    EXPECT_EQ(f.link.takeFrame()[0], 0x83);
}

// The constructor itself must fail, before any request is made.
TEST(DeviceLink, RequiresATransport)
{
    ManualClock clock;
    EXPECT_EQ(failureText([&] { DeviceLink link(nullptr, clock.sourceClock()); }), "TQX500 transport is required");
}

} // namespace
} // namespace mirast::tqx500
