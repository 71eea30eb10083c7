// Throughput of the recording writer from enqueue to a finished file, the size
// of the file against the raw samples, and how long a full page takes to reach
// the disk once its last block is queued.
#include "recording/recording_writer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

namespace {

using namespace mirast;

constexpr std::size_t kChannels = 4;
constexpr std::size_t kBlockSamples = 480; // 100 ms at 4800 S/s
constexpr std::uint64_t kQueueLimit = 1ULL << 32;

std::filesystem::path benchPath()
{
    return std::filesystem::temp_directory_path() / "mirast-recording-writer-bench.mra";
}

// A bridge-like signal: a slow sine over much of the 24-bit range plus noise,
// as raw codes or as engineering values.
SampleBlocks makeStream(bool raw, std::size_t blocksPerChannel)
{
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 40.0);
    SampleBlocks blocks;
    blocks.reserve(kChannels * blocksPerChannel);
    for (std::size_t k = 0; k < blocksPerChannel; ++k) {
        for (std::size_t c = 0; c < kChannels; ++c) {
            auto b = std::make_shared<SampleBlock>();
            b->channelId = "tqx500-0001/ch" + std::to_string(c + 1);
            b->startIndex = k * kBlockSamples;
            b->timeAnchor = static_cast<double>(b->startIndex) / 4800.0;
            RawSamples codes(kBlockSamples);
            for (std::size_t i = 0; i < kBlockSamples; ++i) {
                const double t = static_cast<double>(b->startIndex + i) / 4800.0;
                codes[i] = static_cast<std::int32_t>(3e6 * std::sin(2 * M_PI * (1.0 + c) * t) + noise(random));
            }
            if (raw) {
                b->samples = std::move(codes);
            } else {
                ValueSamples values(kBlockSamples);
                for (std::size_t i = 0; i < kBlockSamples; ++i)
                    values[i] = codes[i] * 1.1920928955078125e-4 + 0.25;
                b->samples = std::move(values);
            }
            blocks.push_back(std::move(b));
        }
    }
    return blocks;
}

void writeAll(const SampleBlocks& blocks)
{
    std::filesystem::remove(benchPath());
    RecordingWriter writer(kQueueLimit);
    writer.start(benchPath(), "{\"channels\":[]}");
    for (const auto& b : blocks)
        writer.enqueue(b);
    writer.finish();
    writer.wait();
    if (writer.status().state != RecordingState::kFinished)
        throw std::runtime_error(writer.status().error);
}

// Sixty seconds of four channels per iteration.
void BM_WriteStream(benchmark::State& state)
{
    const bool raw = state.range(0) == 0;
    const auto blocks = makeStream(raw, 600);
    const std::uint64_t samples = blocks.size() * kBlockSamples;
    for (auto _ : state)
        writeAll(blocks);
    const double rawBytes = static_cast<double>(samples * (raw ? 4 : 8));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
    state.counters["compression_ratio"] = rawBytes / static_cast<double>(std::filesystem::file_size(benchPath()));
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(benchPath())) / 1048576.0;
    std::filesystem::remove(benchPath());
}
BENCHMARK(BM_WriteStream)->Arg(0)->Arg(1)->ArgNames({"double"})->Unit(benchmark::kMillisecond)->UseRealTime();

// From queueing the block that fills a page to the page's records counting as
// written: encoding, zstd level 9, the write and the flush of about 1 MiB.
void BM_PageWait(benchmark::State& state)
{
    const bool raw = state.range(0) == 0;
    const auto blocks = makeStream(raw, 2000);
    for (auto _ : state) {
        std::filesystem::remove(benchPath());
        RecordingWriter writer(kQueueLimit);
        writer.start(benchPath(), "{}");
        std::size_t next = 0;
        // Everything but the block that closes the first page, then that block.
        const std::size_t perPage = (1'048'576 / (kBlockSamples * (raw ? 4 : 8))) - 1;
        for (; next < perPage; ++next)
            writer.enqueue(blocks[next]);
        const auto start = std::chrono::steady_clock::now();
        writer.enqueue(blocks[next]);
        writer.enqueue(blocks[next + 1]);
        while (writer.status().blocksWritten == 0)
            std::this_thread::yield();
        const auto waited = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(waited).count());
        writer.abort("done");
        writer.wait();
    }
    std::filesystem::remove(benchPath());
}
BENCHMARK(BM_PageWait)->Arg(0)->Arg(1)->ArgNames({"double"})->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
