#pragma once

#include "tqx500/frame_decoder.h"
#include "tqx500/protocol.h"
#include "tqx500/source_clock.h"
#include "tqx500/transport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast::tqx500 {

// The device answered a command with a rejection or an error code: it did
// not carry the command out.
struct DeviceRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The conversation with one device: numbered commands, the frames that came
// back, and the pairing of the two. Used by one thread at a time.
//
// An answer is paired with its command by the sequence number wherever the
// frame carries one (acknowledgements, rejections, measurement types, TEDS
// pages). The other answer frames carry none, so every frame that arrived
// before a command is discarded when it is sent, and after a command that
// got no answer the frames already on the line are read and discarded too:
// a late answer to an earlier command must never pass for the current one.
// A numbered answer that carries another number is set aside; when the right
// one never comes it is handed over at the deadline, so the caller's decoder
// reports the device's answer as invalid instead of as missing.
class DeviceLink {
public:
    static constexpr std::size_t kMaxQueuedFrames = 4096;
    static constexpr std::chrono::milliseconds kAnswerTimeout{2000};
    // Reads spent on discarding what is already on the line.
    static constexpr int kFlushReads = 8;

    // `transport` must not be null.
    DeviceLink(std::unique_ptr<Transport> transport, SourceClock clock);

    // Sends one command and waits up to `timeout` for its answer: the frame of
    // `expectedType`, or for kFrameAck the acknowledgement of this command.
    // A rejection or an error code throws; nothing is retried.
    Frame request(std::uint8_t op, std::uint8_t expectedType, std::uint32_t a = 0, std::uint32_t b = 0,
                  std::uint32_t c = 0, std::chrono::milliseconds timeout = kAnswerTimeout);
    // The sequence number of the last command sent; the first command carries 1.
    std::uint16_t sequence() const { return sequence_; }
    // The last request went unanswered and the device sent nothing at all
    // while it waited: a device that no longer answers anything.
    bool lastRequestUnheard() const { return unheard_; }

    // One read of the transport, its frames appended to the queue; false when
    // nothing arrived. When the stream breaks, the frames before the break
    // are queued and then the fault is thrown.
    bool receive();
    bool hasFrame() const { return !queue_.empty(); }
    Frame takeFrame();
    std::size_t queuedFrames() const { return queue_.size(); }

    void clearQueue() { queue_.clear(); }
    // The queue and the bytes of an incomplete frame.
    void clearAll();

    // Keeps the first kWatchedFrames frames cut from here on (beginning with
    // those already queued) for watchedFrames(). A break ends the watch, and
    // clearing the cut-off bytes ends it too: the frames after would no
    // longer follow on from the bytes before.
    static constexpr std::size_t kWatchedFrames = 8;
    void watchNextFrames();
    const std::vector<Frame>& watchedFrames() const { return watched_; }

    // While set, request() finds its answer past damage on the line: a break
    // no longer ends the wait, and when the cutter, out of step, swallows the
    // answer inside a frame of its own, the bytes received since the command
    // are searched for the answer's own type, op and sequence number.
    void resynchroniseAnswers(bool on);
    // What the line showed while answers were resynchronised: the breaks
    // met and the answers found only by searching; empty when it was clean.
    const std::vector<std::string>& damageSeen() const { return damage_; }
    // Up to kFlushReads reads, stopping at an empty one, all discarded with
    // any read error; then clearAll().
    void drain();

    // While set, sample frames met by request() stay queued for the reader.
    void keepSampleFrames(bool keep) { keepSamples_ = keep; }

    SourceClock::TimePoint now() const { return clock_.now(); }
    void pause(std::chrono::milliseconds duration) const { clock_.sleep(duration); }

private:
    bool keptForReader(const Frame& frame) const;
    void discardStaleFrames();
    // A numbered frame of `expectedType` carrying another number goes to
    // `misnumbered` when that is still empty.
    bool takeAnswer(std::uint8_t op, std::uint8_t expectedType, Frame& answer, std::optional<Frame>& misnumbered);
    bool receiveResynchronising();
    // Queues the answer to `op` found in the bytes received since it was sent.
    bool findAnswerInLine(std::uint8_t op);

    std::unique_ptr<Transport> transport_;
    SourceClock clock_;
    FrameDecoder decoder_;
    std::deque<Frame> queue_;
    std::uint16_t sequence_ = 0;
    bool unheard_ = false;
    bool keepSamples_ = false;
    bool lateAnswersPossible_ = false;
    bool watching_ = false;
    std::vector<Frame> watched_;
    bool resynchronise_ = false;
    std::vector<std::uint8_t> sinceCommand_;
    std::vector<std::string> damage_;
};

} // namespace mirast::tqx500
