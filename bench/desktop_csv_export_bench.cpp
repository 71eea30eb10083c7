// CSV export of a long recording against the floor of formatting its numbers.
#include "core/channel_descriptor.h"
#include "core/scale_model.h"
#include "desktop/controller/replay_export.h"

#include <benchmark/benchmark.h>

#include <QIODevice>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace mirast;
using namespace mirast::desktop;

// Times the CSV writer on a synthetic 16-channel recording and, as a lower bound, the bare scaling
// and number formatting of the same samples. The export benchmark passes a block source to
// writeReplayCsv, which pulls the blocks through a visitor while a discarding device takes the
// text. Both benchmarks use the same channels, code formula and item count, so their items per
// second compare directly; change the rate or the formula in both places.
constexpr int kChannels = 16;
constexpr std::uint64_t kBlock = 480;

// Discards what the export writes; the disk is not what is measured.
class NullDevice : public QIODevice {
protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Reporting the full size tells QIODevice that the write succeeded; a smaller number would
    // look like a short write.
    qint64 writeData(const char*, qint64 size) override { return size; }
};

// The kernel's high-water mark covers the whole process life and does not fall between benchmarks,
// so a later run's figure includes earlier peaks. Gives 0 when the entry can't be found.
long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

ChannelList benchChannels()
{
    ChannelList channels;
    for (int c = 0; c < kChannels; ++c) {
        ChannelDescriptor d;
        d.id = "tqx500/1/ch" + std::to_string(c);
        d.rate = {4800, 1};
        d.sensor.unit = "N";
        // The points are not collinear: the value rises 1000.75 below zero and 999.5 above it.
        d.scale = loadingScale({{-8000000, -1000.5}, {0, 0.25}, {8000000, 999.75}}, "bench");
        channels.push_back(d);
    }
    return channels;
}

// Blocks made on the fly, as the archive hands them over while it re-reads a file.
ReplayBlockSource longRecording(const ChannelList& channels, std::uint64_t samplesPerChannel)
{
    // The list is captured by reference and must outlive the returned source.
    return [&channels, samplesPerChannel](const ReplayBlockVisitor& visit) {
        auto block = std::make_shared<SampleBlock>();
        block->rate = {4800, 1};
        RawSamples codes(kBlock);
        // Blocks are always full, so the sample count must be a multiple of 480 or the last block
        // overshoots; 60 s gives 288000 samples, exactly 600 blocks per channel.
        for (std::uint64_t start = 0; start < samplesPerChannel; start += kBlock)
            for (const ChannelDescriptor& c : channels) {
                // The 64-bit product keeps codes within -8000000..7999999: index 1 leaves
                // remainder 14435761, hence code 6435761.
                for (std::uint64_t i = 0; i < kBlock; ++i)
                    codes[i] = static_cast<std::int32_t>(((start + i) * 2654435761u) % 16000000) - 8000000;
                auto b = std::make_shared<SampleBlock>();
                b->channelId = c.id;
                b->startIndex = start;
                b->rate = block->rate;
                b->samples = codes;
                visit(b);
            }
    };
}

void BM_CsvExport(benchmark::State& state)
{
    const ChannelList channels = benchChannels();
    std::vector<std::string> ids;
    for (const ChannelDescriptor& c : channels)
        ids.push_back(c.id);
    const auto samples = static_cast<std::uint64_t>(state.range(0)) * 4800;
    const ReplayBlockSource source = longRecording(channels, samples);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000);
    for (auto _ : state) {
        NullDevice device;
        device.open(QIODevice::WriteOnly);
        writeReplayCsv(device, {&channels, ids, start, 0.0}, source);
    }
    // One item is one sample of one channel: 4608000 per iteration at 60 s.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples * kChannels));
    state.counters["peak_rss_KiB"] = static_cast<double>(peakResidentKiB());
}
// Recording length in seconds: memory must not grow with it.
BENCHMARK(BM_CsvExport)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond);

// The floor: the three numbers of each row through std::to_chars alone.
void BM_ToCharsFloor(benchmark::State& state)
{
    const ChannelList channels = benchChannels();
    const auto samples = static_cast<std::uint64_t>(state.range(0)) * 4800;
    // Seventeen significant digits with sign, point and exponent need at most 24 characters, so
    // the conversions fit.
    char text[32];
    for (auto _ : state) {
        std::size_t length = 0;
        for (std::uint64_t s = 0; s < samples; ++s)
            for (const ChannelDescriptor& c : channels) {
                const double raw = static_cast<double>(static_cast<std::int32_t>((s * 2654435761u) % 16000000) - 8000000);
                const double t = static_cast<double>(s) / 4800.0;
                const double value = scaledValue(raw, c.scale);
                length += std::to_chars(text, text + 32, t, std::chars_format::general, 17).ptr - text;
                length += std::to_chars(text, text + 32, raw, std::chars_format::general, 17).ptr - text;
                length += std::to_chars(text, text + 32, value, std::chars_format::general, 17).ptr - text;
            }
        // Using the summed length keeps the compiler from dropping the formatting.
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples * kChannels));
}
BENCHMARK(BM_ToCharsFloor)->Arg(60)->Unit(benchmark::kMillisecond);

} // namespace
