#pragma once

// A Transport whose device side is a script: a responder per operation code
// turns each 16-byte command into the bytes the device sends back, and the
// test can put further bytes on the line. Time is a manual clock that an idle
// read moves on by the serial port's read wait, so time-outs pass without
// waiting.

#include "support/tqx500_wire.h"
#include "tqx500/source_clock.h"
#include "tqx500/transport.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace mirast::testing {

using Bytes = std::vector<std::uint8_t>;

class ManualClock {
public:
    using TimePoint = tqx500::SourceClock::TimePoint;

    TimePoint now() const { return now_; }
    void advance(std::chrono::nanoseconds step) { now_ += step; }
    // now() and a sleep that only moves this clock on (and is recorded).
    tqx500::SourceClock sourceClock();
    const std::vector<std::chrono::milliseconds>& sleeps() const { return sleeps_; }

private:
    TimePoint now_{std::chrono::hours(1)};
    std::vector<std::chrono::milliseconds> sleeps_;
};

using ScriptedCommand = wire::Command;

// What a command makes the device send; empty for silence.
using Responder = std::function<Bytes(const ScriptedCommand&)>;

// The state shared by the test and the transport that the Source owns.
class TransportScript {
public:
    explicit TransportScript(ManualClock& clock) : clock_(clock) {}

    // Replaces the responder of `op`; ops without one stay silent.
    void on(std::uint8_t op, Responder responder) { responders_[op] = std::move(responder); }
    // Bytes that one later read returns, after what is already on the line.
    void push(Bytes bytes) { line_.push_back(std::move(bytes)); }
    // Every later read and write throws, as a lost device does.
    void hangUp() { hungUp_ = true; }

    const std::vector<ScriptedCommand>& commands() const { return commands_; }
    std::vector<std::uint8_t> ops() const;
    std::size_t reads() const { return reads_; }
    std::size_t pendingChunks() const { return line_.size(); }

    // Transport side.
    void write(std::span<const std::uint8_t> bytes);
    Bytes read();

private:
    ManualClock& clock_;
    std::map<std::uint8_t, Responder> responders_;
    std::deque<Bytes> line_;
    std::vector<ScriptedCommand> commands_;
    std::size_t reads_ = 0;
    bool hungUp_ = false;
};

class ScriptedTransport : public tqx500::Transport {
public:
    // An idle read stands for the port's 20 ms read wait.
    static constexpr std::chrono::milliseconds kIdleRead{20};

    explicit ScriptedTransport(std::shared_ptr<TransportScript> script) : script_(std::move(script)) {}

    void write(std::span<const std::uint8_t> bytes) override { script_->write(bytes); }
    std::vector<std::uint8_t> read() override { return script_->read(); }

private:
    std::shared_ptr<TransportScript> script_;
};

} // namespace mirast::testing
