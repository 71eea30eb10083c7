#pragma once

#include "tqx500/protocol.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace mirast::tqx500 {

// The bytes on the line can no longer be cut into frames: alignment is lost
// and the pending bytes are gone with it. A failing transport is not this.
class StreamBreak : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cuts the device's byte stream into frames. Frames have no start marker, so
// alignment lives only in exact cutting: a malformed length or an unknown
// type byte throws a StreamBreak and empties the buffer, and the caller
// resynchronises.
class FrameDecoder {
public:
    static constexpr std::size_t kMaxChunk = 1048576;

    // The frames completed by these bytes, in stream order.
    std::vector<Frame> feed(std::span<const std::uint8_t> chunk);
    // Appends them to `frames` instead; when the stream breaks, the frames
    // cut before the break are appended before the fault is thrown. The last
    // of them ends where the break was found, which a byte lost or added
    // inside it would also explain: the caller decides what it trusts.
    void feed(std::span<const std::uint8_t> chunk, std::vector<Frame>& frames);

    std::size_t pendingSize() const { return pending_.size(); }
    void clear() { pending_.clear(); }

private:
    std::vector<std::uint8_t> pending_;
};

} // namespace mirast::tqx500
