/*
 * Sends numbered commands over the transport and finds the answer to each among the frames that
 * come back. request() clears out old frames, writes the command, then alternates between
 * takeAnswer(), which searches the queue, and receive(), which reads bytes, has the decoder cut
 * them and fills the queue. The queue, the current sequence number and lateAnswersPossible_ tie
 * these steps together. In resynchronising mode the raw bytes are kept as well, so that
 * findAnswerInLine() can recover an acknowledgement the decoder missed.
 */
#include "tqx500/device_link.h"

#include "tqx500/byte_order.h"
#include "tqx500/request_thread_guard.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace mirast::tqx500 {
namespace {

bool isSampleFrame(const Frame& frame) { return frame[0] == kFrameSamples || frame[0] == kFrameElectricalSamples; }

// Data answers that echo the sequence number of their command.
bool carriesSequence(std::uint8_t type) { return type == kFrameMeasurementTypes || type == kFrameTedsPage; }

DeviceRefusal rejection(std::uint8_t op, std::uint8_t error)
{
    return DeviceRefusal("TQX500 拒绝命令 " + std::to_string(op) + "，错误码 " + std::to_string(error));
}

} // namespace

DeviceLink::DeviceLink(std::unique_ptr<Transport> transport, SourceClock clock)
    : transport_(std::move(transport)), clock_(std::move(clock))
{
    // Checks the member, since the parameter has already been moved from.
    if (!transport_)
        throw std::invalid_argument("TQX500 transport is required");
}

Frame DeviceLink::request(std::uint8_t op, std::uint8_t expectedType, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                          std::chrono::milliseconds timeout)
{
    checkRequestThread("command", op);
    discardStaleFrames();
    // Sixteen bits wide, so 65535 is followed by 0.
    ++sequence_;
    const Command packet = command(op, sequence_, a, b, c);
    transport_->write(packet);
    // Stays set when the wait ends by timeout or by a read error, which makes the next request
    // flush the line first.
    lateAnswersPossible_ = true;
    // Cleared after the write, so the search covers bytes read since this command.
    sinceCommand_.clear();
    const auto deadline = clock_.now() + timeout;
    std::optional<Frame> misnumbered;
    bool heard = false;
    unheard_ = false;
    while (clock_.now() < deadline) {
        Frame answer;
        if (takeAnswer(op, expectedType, answer, misnumbered)) {
            lateAnswersPossible_ = false;
            return answer;
        }
        // A found answer is put at the front of the queue, and the next pass lets takeAnswer()
        // judge it like any other, including throwing on a rejection.
        if (resynchronise_ && expectedType == kFrameAck && findAnswerInLine(op))
            continue;
        // The read stands left of the || so that it runs on every pass; the other way round,
        // reading would stop once something had been heard.
        heard = (resynchronise_ ? receiveResynchronising() : receive()) || heard;
    }
    if (misnumbered)
        return std::move(*misnumbered);
    unheard_ = !heard;
    throw std::runtime_error("TQX500 应答超时，请检查 USB 连接或设备是否被占用");
}

bool DeviceLink::receive()
{
    checkRequestThread("read");
    const std::vector<std::uint8_t> bytes = transport_->read();
    if (bytes.empty())
        return false;
    if (resynchronise_) {
        // Bounded: an answer is looked for among the latest bytes only.
        constexpr std::size_t kSearchedBytes = 65536;
        // Stored before decoding, so the bytes survive a break that empties the decoder. With
        // 65000 bytes held and 1000 arriving, the oldest 464 are dropped.
        sinceCommand_.insert(sinceCommand_.end(), bytes.begin(), bytes.end());
        if (sinceCommand_.size() > kSearchedBytes)
            sinceCommand_.erase(sinceCommand_.begin(),
                                sinceCommand_.end() - static_cast<std::ptrdiff_t>(kSearchedBytes));
    }
    std::vector<Frame> frames;
    std::exception_ptr broken;
    try {
        decoder_.feed(bytes, frames);
    } catch (...) {
        // The fault is held back until the frames cut before it have been watched and queued.
        broken = std::current_exception();
    }
    if (watching_) {
        // Copied here because the loop below moves the frames into the queue.
        for (std::size_t i = 0; i < frames.size() && watched_.size() < kWatchedFrames; ++i)
            watched_.push_back(frames[i]);
        watching_ = !broken && watched_.size() < kWatchedFrames;
    }
    for (Frame& frame : frames) {
        if (queue_.size() >= kMaxQueuedFrames)
            throw std::runtime_error("TQX500 接收队列溢出");
        queue_.push_back(std::move(frame));
    }
    if (broken)
        std::rethrow_exception(broken);
    return true;
}

Frame DeviceLink::takeFrame()
{
    // The queue must not be empty; callers check hasFrame() first.
    Frame frame = std::move(queue_.front());
    queue_.pop_front();
    return frame;
}

void DeviceLink::clearAll()
{
    queue_.clear();
    decoder_.clear();
    watching_ = false;
}

void DeviceLink::watchNextFrames()
{
    const std::size_t queued = std::min(queue_.size(), kWatchedFrames);
    // Replaces any earlier watch. With 3 frames queued, up to 5 more are collected; with 8 or more
    // the watch is complete at once.
    watched_.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queued));
    watching_ = watched_.size() < kWatchedFrames;
}

void DeviceLink::resynchroniseAnswers(bool on)
{
    resynchronise_ = on;
    sinceCommand_.clear();
    // Switching off leaves the record in place, so it can still be read afterwards.
    if (on)
        damage_.clear();
}

bool DeviceLink::receiveResynchronising()
{
    try {
        return receive();
    } catch (const StreamBreak& broken) {
        // The cutter starts afresh with the next bytes; the answer may still
        // be among them, or among the bytes searched.
        damage_.emplace_back(broken.what());
        // Bytes did arrive, so the break counts as having heard the device and a flush goes on
        // reading. Other exceptions pass through.
        return true;
    }
}

bool DeviceLink::findAnswerInLine(std::uint8_t op)
{
    constexpr std::size_t kAnswerLength = 8;
    // Adding to the position rather than subtracting from the size avoids wrapping when fewer than
    // 8 bytes are held.
    for (std::size_t at = 0; at + kAnswerLength <= sinceCommand_.size(); ++at) {
        const std::uint8_t type = sinceCommand_[at];
        if ((type != kFrameAck && type != kFrameReject) || sinceCommand_[at + 1] != op ||
            readU16(sinceCommand_, at + 4) != sequence_)
            continue;
        const auto begin = sinceCommand_.begin() + static_cast<std::ptrdiff_t>(at);
        Frame answer(begin, begin + kAnswerLength);
        // Everything up to the end of the answer goes, so the same bytes cannot be found twice.
        sinceCommand_.erase(sinceCommand_.begin(), begin + kAnswerLength);
        // The cutter goes on as it was: the frame it is completing may still
        // show where the stream stood before the damage.
        queue_.push_front(std::move(answer));
        damage_.push_back("answer to command " + std::to_string(op) + " found only by resynchronising");
        return true;
    }
    return false;
}

void DeviceLink::drain()
{
    checkRequestThread("drain");
    for (int i = 0; i < kFlushReads; ++i) {
        try {
            // Reads past the decoder, so damaged bytes cannot raise a StreamBreak here.
            if (transport_->read().empty())
                break;
        } catch (const std::exception&) {
            break;
        }
    }
    clearAll();
}

bool DeviceLink::keptForReader(const Frame& frame) const { return keepSamples_ && isSampleFrame(frame); }

void DeviceLink::discardStaleFrames()
{
    auto purge = [this] { std::erase_if(queue_, [this](const Frame& frame) { return !keptForReader(frame); }); };
    purge();
    if (!lateAnswersPossible_)
        return;
    for (int i = 0; i < kFlushReads; ++i) {
        const bool arrived = resynchronise_ ? receiveResynchronising() : receive();
        // Purging after each read keeps discarded frames from adding up towards the queue limit.
        purge();
        if (!arrived)
            break;
    }
    // Not reached when a read throws; the flag then stays set and the next request flushes again.
    lateAnswersPossible_ = false;
}

bool DeviceLink::takeAnswer(std::uint8_t op, std::uint8_t expectedType, Frame& answer,
                            std::optional<Frame>& misnumbered)
{
    for (auto it = queue_.begin(); it != queue_.end();) {
        const Frame& frame = *it;
        const std::uint8_t type = frame[0];
        if (type == kFrameAck || type == kFrameReject) {
            // Acknowledgements and rejections carry their number at offset 4, the numbered data
            // frames at offset 2.
            const bool ours = frame[1] == op && readU16(frame, 4) == sequence_;
            if (!ours) {
                it = queue_.erase(it);
                continue;
            }
            // Moved out before the erase, which would leave the reference to the queued frame
            // dangling.
            Frame reply = std::move(*it);
            queue_.erase(it);
            if (type == kFrameReject || reply[2] != 0) {
                lateAnswersPossible_ = false;
                throw rejection(op, reply[2]);
            }
            // The command was accepted but its data is still to come: the acknowledgement is
            // consumed and request() keeps waiting.
            if (expectedType != kFrameAck)
                return false;
            answer = std::move(reply);
            return true;
        }
        if (type == expectedType && (!carriesSequence(type) || readU16(frame, 2) == sequence_)) {
            answer = std::move(*it);
            queue_.erase(it);
            return true;
        }
        // Just the first misnumbered frame is set aside; later ones fall through and are dropped.
        if (type == expectedType && !misnumbered) {
            misnumbered = std::move(*it);
            it = queue_.erase(it);
            continue;
        }
        if (keptForReader(frame))
            ++it;
        else
            it = queue_.erase(it);
    }
    return false;
}

} // namespace mirast::tqx500
