// Throughput of the recording writer from enqueue to a finished file, the size
// of the file against the raw samples, how long a full page takes to reach
// the disk once its last block is queued, and the writer beside a bare zstd
// pass over the same pages on one thread.
#include "recording/recording_format.h"
#include "recording/recording_writer.h"

#include <zstd.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <barrier>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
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
    // A device hands over blocks it has just filled; these were made long
    // before, so the producer asks for them ahead instead of waiting on each.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i + kAhead < blocks.size()) {
            const auto* bytes = reinterpret_cast<const char*>(blocks[i + kAhead].get());
            for (std::size_t offset = 0; offset < sizeof(SampleBlock); offset += 64)
                __builtin_prefetch(bytes + offset);
        }
        writer.enqueue(blocks[i]);
    }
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

// Noisy codes of `channels` channels in blocks of `perBlock` samples, 4800 S/s.
SampleBlocks noisyStream(std::size_t channels, std::size_t perBlock, std::uint64_t samples)
{
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 2000.0);
    SampleBlocks blocks;
    const std::uint64_t rounds = samples / (channels * perBlock);
    blocks.reserve(rounds * channels);
    for (std::uint64_t k = 0; k < rounds; ++k) {
        for (std::size_t c = 0; c < channels; ++c) {
            auto b = std::make_shared<SampleBlock>();
            b->channelId = "tqx500-" + std::to_string(c / 8) + "/ch" + std::to_string(c % 8 + 1);
            b->startIndex = k * perBlock;
            b->rate = SampleRate{4800, 1};
            b->timeAnchor = static_cast<double>(b->startIndex) / 4800.0;
            RawSamples codes(perBlock);
            for (auto& v : codes)
                v = static_cast<std::int32_t>(noise(random)) + static_cast<std::int32_t>(c) * 250'000;
            b->samples = std::move(codes);
            blocks.push_back(std::move(b));
        }
    }
    return blocks;
}

// The decoded pages of a written file, as the writer handed them to zstd.
std::vector<mra::Bytes> pagesOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(8);
    std::vector<mra::Bytes> pages;
    mra::Bytes frame;
    while (mra::readFrame(in, frame).empty() && frame[0] != mra::FrameType::kFooter) {
        if (frame[0] == mra::FrameType::kCompressedPage)
            mra::decodePage(mra::framePayload(frame), pages.emplace_back());
        else if (frame[0] == mra::FrameType::kPage)
            pages.emplace_back(frame.begin() + 5, frame.end());
    }
    return pages;
}

double secondsOf(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of every thread of the process, which on a shared machine
// shows the work apart from the cores the other processes leave free.
double processSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall time of `run` and the processor time all threads spent on it.
struct Spent {
    double wall = 0.0;
    double processor = 0.0;
};

void measure(Spent& spent, const std::function<void()>& run)
{
    const double before = processSeconds();
    spent.wall += secondsOf(run);
    spent.processor += processSeconds() - before;
}

// ZSTD_compress at the recording's level over `pages` on one thread, as a
// caller without a context of its own compresses.
void compressFresh(const std::vector<mra::Bytes>& pages, mra::Bytes& out)
{
    for (const auto& page : pages)
        benchmark::DoNotOptimize(
            ZSTD_compress(out.data(), out.size(), page.data(), page.size(), mra::kCompressionLevel));
}

// The same with one context kept from page to page, as the writer's threads
// do, on `threads` threads each taking every threads-th page: what the cores
// this machine gives the writer can compress with nothing else to do. Each
// thread warms its context on one page before the clocks start, as the
// writer's threads are warm after their first page.
void compressWarmOn(const std::vector<mra::Bytes>& pages, std::size_t threads, Spent& spent)
{
    std::barrier start(static_cast<std::ptrdiff_t>(threads + 1));
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&pages, &start, t, threads] {
            mra::Bytes out(ZSTD_compressBound(mra::kMaxPageContent));
            ZSTD_CCtx* context = ZSTD_createCCtx();
            const auto compress = [&](const mra::Bytes& page) {
                benchmark::DoNotOptimize(ZSTD_compressCCtx(context, out.data(), out.size(), page.data(), page.size(),
                                                           mra::kCompressionLevel));
            };
            compress(pages[t % pages.size()]);
            start.arrive_and_wait();
            for (std::size_t i = t; i < pages.size(); i += threads)
                compress(pages[i]);
            ZSTD_freeCCtx(context);
        });
    }
    start.arrive_and_wait();
    measure(spent, [&] {
        for (auto& w : workers)
            w.join();
    });
}

// The writer from the first enqueue to the finished file, beside zstd at the
// recording's level over the same page bytes, in one run: ZSTD_compress on one
// thread (zstd1), a warm context on one thread (zstd1_warm) and warm contexts
// on as many threads as the writer compresses on (zstdN_warm). The target
// reads writer_per_cores_zstd1 = writer / (cores x zstd1); on a loaded machine
// writer_per_zstdN_warm shows what the free cores allow, and
// writer_cpu_per_zstd1_cpu the processor time the writer spends (all of its
// threads and the producer's enqueue) per processor time of bare zstd, beside
// zstdN_cpu_per_zstd1_cpu, the same for zstd alone on all those threads.
void BM_WriterBesideBareZstd(benchmark::State& state)
{
    const auto channels = static_cast<std::size_t>(state.range(0));
    const auto perBlock = static_cast<std::size_t>(state.range(1));
    const auto blocks = noisyStream(channels, perBlock, 24'000'000);
    const double samples = static_cast<double>(blocks.size() * perBlock);
    const std::size_t cores = RecordingWriter::sharedCompressionThreads();
    mra::Bytes out(ZSTD_compressBound(mra::kMaxPageContent));
    Spent writer;
    Spent fresh;
    Spent warm;
    Spent parallel;
    writeAll(blocks); // the writer's threads start and warm up once per process
    for (auto _ : state) {
        measure(writer, [&] { writeAll(blocks); });
        const auto pages = pagesOf(benchPath());
        measure(fresh, [&] { compressFresh(pages, out); });
        compressWarmOn(pages, 1, warm);
        compressWarmOn(pages, cores, parallel);
    }
    const double total = samples * static_cast<double>(state.iterations()) / 1e6;
    const double writerRate = total / writer.wall;
    const double freshRate = total / fresh.wall;
    state.counters["cores"] = static_cast<double>(cores);
    state.counters["writer_Msamples_s"] = writerRate;
    state.counters["zstd1_Msamples_s"] = freshRate;
    state.counters["zstd1_warm_Msamples_s"] = total / warm.wall;
    state.counters["zstdN_warm_Msamples_s"] = total / parallel.wall;
    state.counters["writer_per_zstd1"] = writerRate / freshRate;
    state.counters["writer_per_cores_zstd1"] = writerRate / (static_cast<double>(cores) * freshRate);
    state.counters["writer_per_zstdN_warm"] = parallel.wall / writer.wall;
    state.counters["writer_cpu_per_zstd1_cpu"] = writer.processor / fresh.processor;
    state.counters["zstdN_cpu_per_zstd1_cpu"] = parallel.processor / fresh.processor;
    std::filesystem::remove(benchPath());
}
BENCHMARK(BM_WriterBesideBareZstd)
    ->Args({16, 480})
    ->Args({64, 15})
    ->ArgNames({"channels", "block"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
