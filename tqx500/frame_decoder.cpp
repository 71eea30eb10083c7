#include "tqx500/frame_decoder.h"

#include <stdexcept>

namespace mirast::tqx500 {
namespace {

constexpr std::size_t kTedsHeaderLength = 44;
constexpr std::size_t kMaxTedsPayload = 64;

// Length of the frame at the front of `bytes`, or 0 when more bytes are
// needed to tell.
std::size_t frameLengthAt(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t type = bytes[0];
    if (type != kFrameTeds) {
        const std::size_t length = fixedFrameLength(type);
        if (length == 0)
            throw StreamBreak("Unknown TQX500 frame; stream alignment lost");
        return length;
    }
    if (bytes.size() < 2)
        return 0;
    if (bytes[1] != 0)
        return 4;
    if (bytes.size() < kTedsHeaderLength)
        return 0;
    const std::size_t payload = readU16(bytes, 42);
    if (payload > kMaxTedsPayload)
        throw StreamBreak("TEDS length exceeds firmware limit");
    return kTedsHeaderLength + payload;
}

// Appends the whole frames at the front of `bytes` to `frames`; returns the
// number of bytes they took.
std::size_t cutFrames(std::span<const std::uint8_t> bytes, std::vector<Frame>& frames)
{
    std::size_t used = 0;
    while (used < bytes.size()) {
        const auto rest = bytes.subspan(used);
        const std::size_t length = frameLengthAt(rest);
        if (length == 0 || length > rest.size())
            break;
        frames.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
        used += length;
    }
    return used;
}

} // namespace

std::vector<Frame> FrameDecoder::feed(std::span<const std::uint8_t> chunk)
{
    std::vector<Frame> frames;
    feed(chunk, frames);
    return frames;
}

void FrameDecoder::feed(std::span<const std::uint8_t> chunk, std::vector<Frame>& frames)
{
    if (chunk.size() > kMaxChunk)
        throw std::invalid_argument("Input chunk exceeds decoder bound");
    try {
        if (pending_.empty()) {
            // The usual case on a busy line: cut straight from the chunk and
            // keep only its tail.
            const std::size_t used = cutFrames(chunk, frames);
            pending_.assign(chunk.begin() + static_cast<std::ptrdiff_t>(used), chunk.end());
        } else {
            pending_.insert(pending_.end(), chunk.begin(), chunk.end());
            const std::size_t used = cutFrames(pending_, frames);
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
        }
    } catch (...) {
        pending_.clear();
        throw;
    }
}

} // namespace mirast::tqx500
