// A seeded check of the device source's frame handling on damaged streams,
// too long for the test suite: the emulated device streams on a manual
// clock, and the line between it and the source loses 1 to 40 bytes inside
// a frame, adds stray bytes, or passes the stream whole; the device pauses
// its output, loses frames itself, and numbers its frames across the wrap.
// Every sample delivered is checked against the code the device sent at its
// index. Printed for each firmware: samples checked, wrong samples delivered,
// samples of damaged frames delivered, holes left unflagged, drops left
// untold and losses told that the device did not have (all of them must be
// 0), the faults told by kind, the good frames dropped before the damage, and
// how much of the stream after a frame the source had read before the frame
// came out. Samples checked and wrong ones are also the benchmark's counters.
// A stream that delivers a wrong sample, a sample of a damaged frame or a
// loss the device did not have is printed with what rebuilds it.
// MIRAST_FUZZ_RUNS sets the number of streams (default 20000),
// MIRAST_FUZZ_SEED the seed (default 20261218).

#include "support/scripted_transport.h"
#include "support/tqx500_emulator.h"
#include "support/tqx500_emulator_transport.h"
#include "tqx500/source.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace mirast;
using namespace mirast::tqx500;
using mirast::testing::ManualClock;
using mirast::testing::Tqx500Emulator;
using mirast::testing::Tqx500EmulatorConfig;
using mirast::testing::Tqx500EmulatorTransport;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFrameLength = 140;
constexpr std::uint8_t kStartOp = 1;
constexpr std::uint8_t kStopOp = 2;
constexpr std::size_t kAnswerLength = 8;

struct Firmware {
    const char* name;
    std::uint8_t minor, patch;
    std::uint32_t rateMilliHz;
    std::size_t frames; // sample frames a stream runs for
};

// Untimed, plain timed and electrical firmware, at rates whose frames hold
// 32, 1 and 15 samples.
const Firmware kFirmwares[] = {
    {"untimed 0.12.3 at 4800 Hz", 12, 3, 4800000, 24},      {"plain 0.17.10 at 4800 Hz", 17, 10, 4800000, 24},
    {"plain 0.17.10 at 60 Hz", 17, 10, 60000, 14},          {"plain 0.17.10 at 2.5 Hz", 17, 10, 2500, 14},
    {"electrical 0.17.19 at 4800 Hz", 17, 19, 4800000, 24},
};

// What happens to one stream.
struct Plan {
    const char* kind = "intact";
    std::size_t damagedFrame = SIZE_MAX; // sample frame (from 0) the line damages
    std::size_t lostAt = 0, lost = 0;    // bytes lost inside it
    Bytes stray;                         // bytes added at `lostAt` instead
    std::size_t pauseAfter = SIZE_MAX;   // frames sent before the device pauses its output
    double pauseMs = 0;
    std::size_t deviceLossAfter = SIZE_MAX; // frames sent before the device loses some
    std::size_t deviceLost = 0;
};

// The line from the emulated device to the source: keeps every sample frame
// the device sent before the stop, damages the stream as planned and hands
// it out in reads of random length.
class DamagingLine : public Transport {
public:
    DamagingLine(std::shared_ptr<Tqx500Emulator> device, ManualClock& clock, const Plan& plan, std::mt19937& random)
        : inner_(
              std::move(device),
              [&clock] { return std::chrono::duration<double, std::milli>(clock.now().time_since_epoch()).count(); }),
          plan_(plan), random_(random)
    {
    }

    void write(std::span<const std::uint8_t> bytes) override
    {
        if (!bytes.empty() && bytes[0] == kStopOp && sampling_) {
            // The frames still on their way to the host are the device's too.
            take(inner_.read());
            sampling_ = false;
            flushPartial();
        }
        inner_.write(bytes);
        // The device may send its first frame with the start's answer.
        if (!bytes.empty() && bytes[0] == kStartOp && sent_.empty())
            sampling_ = true;
    }

    std::vector<std::uint8_t> read() override
    {
        take(inner_.read());
        const std::size_t most = std::uniform_int_distribution<std::size_t>(1, 3 * kFrameLength)(random_);
        const std::size_t count = std::min(most, line_.size());
        handed_ += count;
        Bytes bytes(line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(count));
        line_.erase(line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(count));
        return bytes;
    }

    // The sample frames the device sent, undamaged, in order.
    const std::vector<Bytes>& sent() const { return sent_; }
    std::size_t handed() const { return handed_; }
    // How many frames' worth of bytes after frame `index` the source had
    // been handed when `handed` bytes were.
    double framesAfter(std::size_t index, std::size_t handed) const
    {
        return (static_cast<double>(handed) - static_cast<double>(frameEnds_[index])) / kFrameLength;
    }
    bool lineEmpty() const { return line_.empty(); }
    // Whether the bytes where the damaged frame was cut differ from the
    // frame sent: stray bytes after its last byte, or a byte lost and the
    // same byte following, leave it as it was.
    bool damageAltered() const
    {
        // Stray bytes before its first byte leave the frame itself whole.
        if (damagedStart_ == SIZE_MAX || (plan_.lost == 0 && plan_.lostAt == 0))
            return false;
        if (damagedStart_ + kFrameLength > log_.size())
            return true;
        return !std::equal(sent_[plan_.damagedFrame].begin(), sent_[plan_.damagedFrame].end(),
                           log_.begin() + static_cast<std::ptrdiff_t>(damagedStart_));
    }

private:
    void take(const Bytes& bytes)
    {
        if (!sampling_) {
            line_.insert(line_.end(), bytes.begin(), bytes.end());
            return;
        }
        partial_.insert(partial_.end(), bytes.begin(), bytes.end());
        while (!partial_.empty()) {
            // Answers pass as they are; only sample frames are kept and damaged.
            const bool answer = partial_[0] == 0x81 || partial_[0] == 0x85;
            const std::size_t length = answer ? kAnswerLength : kFrameLength;
            if (partial_.size() < length)
                break;
            Bytes frame(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(length));
            partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(length));
            if (answer)
                line_.insert(line_.end(), frame.begin(), frame.end());
            else
                pass(std::move(frame));
        }
    }

    void flushPartial()
    {
        line_.insert(line_.end(), partial_.begin(), partial_.end());
        partial_.clear();
    }

    void pass(Bytes frame)
    {
        const std::size_t index = sent_.size();
        sent_.push_back(frame);
        if (index == plan_.damagedFrame) {
            damagedStart_ = log_.size();
            const auto at = frame.begin() + static_cast<std::ptrdiff_t>(plan_.lostAt);
            if (plan_.lost > 0)
                frame.erase(at, at + static_cast<std::ptrdiff_t>(plan_.lost));
            else
                frame.insert(at, plan_.stray.begin(), plan_.stray.end());
        }
        line_.insert(line_.end(), frame.begin(), frame.end());
        log_.insert(log_.end(), frame.begin(), frame.end());
        frameEnds_.push_back(handed_ + line_.size());
    }

    Tqx500EmulatorTransport inner_;
    const Plan& plan_;
    std::mt19937& random_;
    bool sampling_ = false;
    Bytes partial_;
    std::deque<std::uint8_t> line_;
    std::vector<Bytes> sent_;
    std::vector<std::size_t> frameEnds_; // in bytes handed out, from the first
    Bytes log_;                          // the sample frames as they were passed on
    std::size_t damagedStart_ = SIZE_MAX;
    std::size_t handed_ = 0;
};

std::uint16_t u16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

std::int32_t i32(const Bytes& b, std::size_t at)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(b[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Codes of about 20 bits from the seed, or codes whose bytes pass for parts
// of a header as often as can be (sample type, a count byte of 0 or 1,
// small numbers).
std::function<std::int32_t(std::uint64_t)> codes(std::uint32_t seed, bool headerLike)
{
    return [seed, headerLike](std::uint64_t n) {
        std::uint64_t z = n + seed * 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        const auto x = static_cast<std::uint32_t>(z ^ (z >> 31));
        if (!headerLike)
            return static_cast<std::int32_t>(x & 0xfffffU) - 0x80000;
        const std::uint32_t low = (x & 3) != 0 ? 0x82 : (x >> 8) & 0xFF;
        const std::uint32_t middle = (x & 12) != 0 ? (x >> 4) & 1 : (x >> 16) & 0xFF;
        const std::uint32_t high = (x & 0x300000) != 0 ? 0 : (x >> 24) & 0xFF;
        return static_cast<std::int32_t>((low | middle << 8 | high << 16) << 8) >> 8;
    };
}

struct Counts {
    std::uint64_t streams = 0, samplesChecked = 0, wrongDelivered = 0, damagedDelivered = 0, untoldHoles = 0;
    std::uint64_t untoldDrops = 0;
    std::uint64_t faultsTold = 0, falseLossesTold = 0, lossesTold = 0, alignmentTold = 0, otherTold = 0;
    std::uint64_t goodFramesDropped = 0, goodDroppedInIntactStreams = 0, streamsWithFault = 0;
    std::uint64_t goodDroppedBeforeFault = 0, maxGoodDroppedBeforeFault = 0;
    std::uint64_t framesDelivered = 0;
    double waitedFrames = 0, maxWaitedFrames = 0, maxWaitedNearWrap = 0;
    std::map<std::string, std::uint64_t> texts;
    struct Kind {
        std::uint64_t streams = 0, withFault = 0, goodDropped = 0, maxGoodDropped = 0;
    };
    std::map<std::string, Kind> kinds;
};

Plan planFor(std::mt19937& random, const Firmware& firmware)
{
    Plan plan;
    const auto pick = [&](std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random);
    };
    switch (pick(0, 5)) {
    case 0: // a loss inside a frame
    case 1:
        plan.kind = "bytes lost inside a frame";
        plan.damagedFrame = pick(2, firmware.frames - 4);
        plan.lost = pick(1, 40);
        plan.lostAt = pick(0, kFrameLength - plan.lost);
        break;
    case 2: { // stray bytes, inside a frame or between two
        plan.kind = "stray bytes";
        plan.damagedFrame = pick(2, firmware.frames - 4);
        plan.lostAt = pick(0, kFrameLength - 1);
        plan.stray.resize(pick(1, 4));
        for (std::uint8_t& byte : plan.stray)
            byte = static_cast<std::uint8_t>(pick(0, 255));
        break;
    }
    case 3: // the device pauses its output
        plan.kind = "a pause";
        plan.pauseAfter = pick(1, firmware.frames - 3);
        plan.pauseMs = static_cast<double>(pick(20, 2500));
        break;
    case 4: // the device loses frames
        plan.kind = "frames the device lost";
        plan.deviceLossAfter = pick(2, firmware.frames - 4);
        plan.deviceLost = pick(1, 3);
        break;
    default: // intact
        break;
    }
    return plan;
}

std::string classOf(const std::string& text)
{
    if (text.starts_with("TQX500 采样帧丢失"))
        return "frames lost";
    if (text.starts_with("TQX500 数据流失去同步"))
        return "lost alignment";
    return text;
}

void runStream(std::mt19937& random, const Firmware& firmware, Counts& counts)
{
    const Plan plan = planFor(random, firmware);
    Tqx500EmulatorConfig config;
    config.version.minor = firmware.minor;
    config.version.patch = firmware.patch;
    config.version.deviceSerial = "EMU-1";
    config.status.rateMilliHz = firmware.rateMilliHz;
    const bool nearWrap = std::uniform_int_distribution<int>(0, 2)(random) == 0;
    const std::uint64_t wrongBefore = counts.wrongDelivered + counts.damagedDelivered + counts.falseLossesTold;
    config.firstFrameSequence = static_cast<std::uint16_t>(
        nearWrap ? 65536 - std::uniform_int_distribution<int>(1, static_cast<int>(firmware.frames))(random)
                 : std::uniform_int_distribution<int>(0, 60000)(random));
    const auto seed = static_cast<std::uint32_t>(random());
    const bool headerLike = std::uniform_int_distribution<int>(0, 1)(random) == 0;
    config.signal = codes(seed, headerLike);
    const auto device = std::make_shared<Tqx500Emulator>(config);
    ManualClock clock;
    auto owned = std::make_unique<DamagingLine>(device, clock, plan, random);
    DamagingLine& line = *owned;
    std::unique_ptr<Source> source;
    try {
        source = std::make_unique<Source>(std::move(owned), SerialEndpoint{"ttyACM0", "TQX500-EMU-"}, false,
                                          clock.sourceClock());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: no connection: %s\n", firmware.name, failure.what());
        std::exit(1);
    }
    std::vector<std::string> told;
    // The first frames may come with the start's answer, damage and all.
    bool started = true;
    try {
        source->start();
    } catch (const std::exception& failure) {
        told.push_back(failure.what());
        started = false;
    }
    const std::string bridge = source->channels()[0].id;
    const double samplesPerFrame = firmware.minor < 13            ? 32.0
                                   : firmware.rateMilliHz < 60000 ? 1.0
                                   : firmware.patch == 19         ? 15.0
                                                                  : 32.0;
    const double frameMs = samplesPerFrame * 1.0e6 / firmware.rateMilliHz;

    struct Delivered {
        SampleBlockPtr block;
        bool byRead;        // the stop's blocks wait for the stop, not for the stream
        std::size_t handed; // bytes the source had been handed then
    };
    std::vector<Delivered> delivered;
    bool paused = false, pauseDone = false, lossDone = false;
    double pausedMs = 0;
    const auto collect = [&](SampleBlocks blocks, bool byRead) {
        for (SampleBlockPtr& block : blocks)
            if (block->channelId == bridge)
                delivered.push_back({std::move(block), byRead, line.handed()});
    };
    for (int step = 0; started && step < 100000; ++step) {
        if (!pauseDone && line.sent().size() >= plan.pauseAfter) {
            device->setOutputPaused(paused = true);
            pauseDone = true;
        }
        if (!lossDone && line.sent().size() >= plan.deviceLossAfter) {
            device->dropNextFrames(plan.deviceLost);
            lossDone = true;
        }
        const bool enough = line.sent().size() >= firmware.frames;
        if (enough && line.lineEmpty())
            break;
        // Once enough was sent, the host reads on what is still on the line.
        const double stepMs =
            enough ? 0.0 : std::max(1.0, frameMs * std::uniform_real_distribution<double>(0.1, 1.5)(random));
        clock.advance(std::chrono::microseconds(static_cast<std::int64_t>(stepMs * 1000)));
        if (paused && (pausedMs += stepMs) >= plan.pauseMs)
            device->setOutputPaused(paused = false);
        try {
            collect(source->read(), true);
        } catch (const std::exception& failure) {
            told.push_back(failure.what());
            break;
        }
    }
    try {
        source->stop();
    } catch (const std::exception& failure) {
        told.push_back(std::string("stop threw: ") + failure.what());
    }
    if (std::string fault = source->takeFaultAtStop(); !fault.empty())
        told.push_back(std::move(fault));
    const std::size_t atStop = line.sent().size();
    collect(source->takeFinalBlocks(), false);

    // What the device sent, by stream index: every number counts a frame's
    // samples, as the device numbers the frames it loses and not the ones
    // its paused output never made.
    const std::vector<Bytes>& frames = line.sent();
    const std::size_t perFrame = frames.empty() || (frames.front()[1] >> 1) == 0 ? 32 : frames.front()[1] >> 1;
    std::map<std::uint64_t, std::pair<std::int32_t, std::size_t>> truth; // index: code, frame
    std::uint64_t numbered = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        if (f > 0)
            numbered += static_cast<std::uint16_t>(u16(frames[f], 2) - u16(frames[f - 1], 2));
        for (std::size_t i = 0; i < perFrame; ++i)
            truth[numbered * perFrame + i] = {i32(frames[f], 12 + 4 * i), f};
    }

    ++counts.streams;
    std::set<std::size_t> framesDelivered;
    std::set<std::uint64_t> indices;
    std::uint64_t next = 0;
    for (const Delivered& d : delivered) {
        const SampleBlock& block = *d.block;
        if (block.startIndex != next && (block.flags & BlockFlag::kGapBefore) == 0)
            ++counts.untoldHoles;
        next = block.startIndex + block.size();
        for (std::size_t i = 0; i < block.size(); ++i) {
            const std::uint64_t index = block.startIndex + i;
            ++counts.samplesChecked;
            const auto found = truth.find(index);
            if (found == truth.end() || found->second.first != block.raw()[i] || !indices.insert(index).second) {
                ++counts.wrongDelivered;
                continue;
            }
            if (found->second.second == plan.damagedFrame && line.damageAltered())
                ++counts.damagedDelivered;
            if (framesDelivered.insert(found->second.second).second && d.byRead) {
                const double after = line.framesAfter(found->second.second, d.handed);
                ++counts.framesDelivered;
                counts.waitedFrames += after;
                const auto number = u16(frames[found->second.second], 2);
                if (static_cast<std::uint16_t>(number + 4) < 8)
                    counts.maxWaitedNearWrap = std::max(counts.maxWaitedNearWrap, after);
                else
                    counts.maxWaitedFrames = std::max(counts.maxWaitedFrames, after);
            }
        }
    }

    const bool deviceLost = lossDone && plan.deviceLost > 0;
    for (const std::string& text : told) {
        ++counts.faultsTold;
        ++counts.texts[classOf(text)];
        const std::string kind = classOf(text);
        if (kind == "frames lost") {
            ++counts.lossesTold;
            if (!deviceLost)
                ++counts.falseLossesTold;
        } else if (kind == "lost alignment") {
            ++counts.alignmentTold;
        } else {
            ++counts.otherTold;
        }
    }
    // A stream that shows a fault is named, so that it can be rebuilt.
    if (counts.wrongDelivered + counts.damagedDelivered + counts.falseLossesTold > wrongBefore) {
        std::printf("FAULT in %s: first number %u, codes seed %u%s, %s: frame %zu, %zu bytes lost at %zu, %zu "
                    "stray; pause after %zu for %.0f ms; device loss after %zu of %zu; told:",
                    firmware.name, config.firstFrameSequence, seed, headerLike ? " header-like" : "", plan.kind,
                    plan.damagedFrame, plan.lost, plan.lostAt, plan.stray.size(), plan.pauseAfter, plan.pauseMs,
                    plan.deviceLossAfter, plan.deviceLost);
        for (const std::string& text : told)
            std::printf(" \"%s\"", text.c_str());
        std::printf("\n");
    }
    // The good frames before the first damaged or lost one that never came
    // out: with a fault they are its cost; without one none may be missing.
    std::size_t firstBad = std::min(plan.damagedFrame, atStop);
    if (deviceLost)
        firstBad = std::min(firstBad, plan.deviceLossAfter);
    std::uint64_t dropped = 0;
    for (std::size_t f = 0; f < firstBad; ++f)
        if (!framesDelivered.contains(f))
            ++dropped;
    counts.goodFramesDropped += dropped;
    Counts::Kind& kind = counts.kinds[plan.kind];
    ++kind.streams;
    kind.withFault += told.empty() ? 0 : 1;
    kind.goodDropped += dropped;
    kind.maxGoodDropped = std::max(kind.maxGoodDropped, dropped);
    if (dropped > 0 && told.empty() && source->streamDamage().empty())
        ++counts.untoldDrops;
    if (!told.empty()) {
        ++counts.streamsWithFault;
        counts.goodDroppedBeforeFault += dropped;
        counts.maxGoodDroppedBeforeFault = std::max(counts.maxGoodDroppedBeforeFault, dropped);
    } else if (plan.damagedFrame == SIZE_MAX && !deviceLost) {
        counts.goodDroppedInIntactStreams += dropped;
    }
}

void StreamFuzz(benchmark::State& state)
{
    const char* runs = std::getenv("MIRAST_FUZZ_RUNS");
    const std::size_t streams = runs ? std::strtoull(runs, nullptr, 10) : 20000;
    const char* seed = std::getenv("MIRAST_FUZZ_SEED");
    const auto firstSeed = static_cast<std::uint32_t>(seed ? std::strtoul(seed, nullptr, 10) : 20261218);
    for (auto _ : state) {
        for (const Firmware& firmware : kFirmwares) {
            std::mt19937 random(firstSeed);
            Counts counts;
            for (std::size_t i = 0; i < streams / std::size(kFirmwares); ++i)
                runStream(random, firmware, counts);
            std::printf("%s: %llu streams, %llu samples checked, %llu wrong delivered, %llu of damaged frames "
                        "delivered, %llu untold holes, %llu untold drops\n"
                        "  faults told %llu (frames lost %llu, of which false %llu; lost alignment %llu; other %llu)\n"
                        "  good frames dropped %llu: before a fault %llu in %llu streams with a fault (at most %llu "
                        "in one), in intact streams %llu\n"
                        "  frames delivered by reads %llu, bytes after a frame's end read before it came out: on "
                        "average %.2f frames, at most %.2f (near the wrap %.2f)\n",
                        firmware.name, static_cast<unsigned long long>(counts.streams),
                        static_cast<unsigned long long>(counts.samplesChecked),
                        static_cast<unsigned long long>(counts.wrongDelivered),
                        static_cast<unsigned long long>(counts.damagedDelivered),
                        static_cast<unsigned long long>(counts.untoldHoles),
                        static_cast<unsigned long long>(counts.untoldDrops),
                        static_cast<unsigned long long>(counts.faultsTold),
                        static_cast<unsigned long long>(counts.lossesTold),
                        static_cast<unsigned long long>(counts.falseLossesTold),
                        static_cast<unsigned long long>(counts.alignmentTold),
                        static_cast<unsigned long long>(counts.otherTold),
                        static_cast<unsigned long long>(counts.goodFramesDropped),
                        static_cast<unsigned long long>(counts.goodDroppedBeforeFault),
                        static_cast<unsigned long long>(counts.streamsWithFault),
                        static_cast<unsigned long long>(counts.maxGoodDroppedBeforeFault),
                        static_cast<unsigned long long>(counts.goodDroppedInIntactStreams),
                        static_cast<unsigned long long>(counts.framesDelivered),
                        counts.framesDelivered ? counts.waitedFrames / counts.framesDelivered : 0.0,
                        counts.maxWaitedFrames, counts.maxWaitedNearWrap);
            for (const auto& [name, kind] : counts.kinds)
                std::printf("  %s: %llu streams, %llu with a fault told, %llu good frames dropped before the damage "
                            "(at most %llu in one)\n",
                            name.c_str(), static_cast<unsigned long long>(kind.streams),
                            static_cast<unsigned long long>(kind.withFault),
                            static_cast<unsigned long long>(kind.goodDropped),
                            static_cast<unsigned long long>(kind.maxGoodDropped));
            for (const auto& [text, count] : counts.texts)
                std::printf("    %6llu  %s\n", static_cast<unsigned long long>(count), text.c_str());
            state.counters[std::string(firmware.name) + " samples_checked"] =
                static_cast<double>(counts.samplesChecked);
            state.counters[std::string(firmware.name) + " wrong_delivered"] =
                static_cast<double>(counts.wrongDelivered);
        }
    }
}
BENCHMARK(StreamFuzz)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
