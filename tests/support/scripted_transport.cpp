/*
 * Plays the device end of a serial line in memory: write() logs each command and queues its
 * responder's reply, and read() hands the replies out in order. Time is simulated, so sleeps and
 * idle reads take no real time.
 */
#include "support/scripted_transport.h"

#include <stdexcept>

namespace mirast::testing {
tqx500::SourceClock ManualClock::sourceClock()
{
    // Both functions capture this clock, so it must outlive the SourceClock.
    return {[this] { return now_; },
            [this](std::chrono::milliseconds duration) {
                sleeps_.push_back(duration);
                now_ += duration;
            }};
}

std::vector<std::uint8_t> TransportScript::ops() const
{
    std::vector<std::uint8_t> result;
    for (const ScriptedCommand& command : commands_)
        result.push_back(command.op);
    return result;
}

void TransportScript::write(std::span<const std::uint8_t> bytes)
{
    if (hungUp_)
        throw std::runtime_error("scripted line hung up");
    if (bytes.size() != wire::kCommandSize)
        throw std::logic_error("a command is 16 bytes");
    const ScriptedCommand command = wire::parseCommand(bytes.first<wire::kCommandSize>());
    // Logged before the responder lookup, so ops() also shows commands that got no answer.
    commands_.push_back(command);
    const auto responder = responders_.find(command.op);
    if (responder == responders_.end() || !responder->second)
        return;
    Bytes reply = responder->second(command);
    if (!reply.empty())
        line_.push_back(std::move(reply));
}

Bytes TransportScript::read()
{
    if (hungUp_)
        throw std::runtime_error("scripted line hung up");
    ++reads_;
    if (line_.empty()) {
        // An idle read moves the clock on, so a caller polling against a deadline on this clock
        // reaches it.
        clock_.advance(ScriptedTransport::kIdleRead);
        return {};
    }
    Bytes chunk = std::move(line_.front());
    line_.pop_front();
    return chunk;
}

} // namespace mirast::testing
