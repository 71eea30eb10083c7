#include "support/scripted_transport.h"

#include <stdexcept>

namespace mirast::testing {
namespace {

std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

} // namespace

tqx500::SourceClock ManualClock::sourceClock()
{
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
    if (bytes.size() != 16)
        throw std::logic_error("a command is 16 bytes");
    ScriptedCommand command;
    command.op = bytes[0];
    command.seq = static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8);
    command.a = le32(bytes, 4);
    command.b = le32(bytes, 8);
    command.c = le32(bytes, 12);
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
        clock_.advance(ScriptedTransport::kIdleRead);
        return {};
    }
    Bytes chunk = std::move(line_.front());
    line_.pop_front();
    return chunk;
}

} // namespace mirast::testing
