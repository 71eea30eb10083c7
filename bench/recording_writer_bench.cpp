// Throughput of the recording writer from enqueue to a finished file, the size
// of the file against the raw samples, how long a full page takes to reach
// the disk once its last block is queued, and how the writer scales with the
// cores it is given beside bare zstd over the same pages on those cores.
#include "bench_folder.h"
#include "recording/recording_format.h"
#include "recording/recording_writer.h"

#include <zstd.h>

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <thread>

namespace {

using namespace mirast;

constexpr std::size_t kChannels = 4;
constexpr std::size_t kBlockSamples = 480; // 100 ms at 4800 S/s
constexpr std::uint64_t kQueueLimit = 1ULL << 32;

std::filesystem::path benchPath()
{
    static const BenchFolder folder("mirast-recording-writer-bench-");
    return folder / "bench.mra";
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

// A device hands over blocks it has just filled; these were made long before,
// so the producer asks for them a few places ahead instead of waiting on each.
constexpr std::size_t kProducerAhead = 8;

void prefetchBlock(const SampleBlock& block)
{
    const auto* bytes = reinterpret_cast<const char*>(&block);
    for (std::size_t offset = 0; offset < sizeof(SampleBlock); offset += 64)
        __builtin_prefetch(bytes + offset);
}


// Answers the seconds from the last block queued to the finished file: the
// blocks still queued, the pages still being compressed, the tail index and
// the footer.
double writeWith(RecordingWriter& writer, const SampleBlocks& blocks)
{
    std::filesystem::remove(benchPath());
    writer.start(benchPath(), "{\"channels\":[]}");
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i + kProducerAhead < blocks.size())
            prefetchBlock(*blocks[i + kProducerAhead]);
        writer.enqueue(blocks[i]);
    }
    const auto queued = std::chrono::steady_clock::now();
    writer.finish();
    writer.wait();
    if (writer.status().state != RecordingState::kFinished)
        throw std::runtime_error(writer.status().error);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - queued).count();
}

void writeAll(const SampleBlocks& blocks)
{
    RecordingWriter writer(kQueueLimit);
    writeWith(writer, blocks);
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

// What a written file handed to zstd: its decoded pages and the content of
// its tail index (empty without one).
struct ZstdInput {
    std::vector<mra::Bytes> pages;
    mra::Bytes tailIndex;
};

ZstdInput zstdInputOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(8);
    ZstdInput input;
    mra::Bytes frame;
    while (mra::readFrame(in, frame).empty() && frame[0] != mra::FrameType::kFooter) {
        if (frame[0] == mra::FrameType::kCompressedPage)
            mra::decodePage(mra::framePayload(frame), input.pages.emplace_back());
        else if (frame[0] == mra::FrameType::kPage)
            input.pages.emplace_back(frame.begin() + 5, frame.end());
        else if (frame[0] == mra::FrameType::kTailIndex) {
            const auto content = mra::tailIndexContent(mra::framePayload(frame));
            input.tailIndex.assign(content.bytes.get(), content.bytes.get() + content.size);
        }
    }
    return input;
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
// thread compresses its own copy of its pages into its own buffer with its own
// context, so that the threads share no memory they write or read, and warms
// the context on one page before the clocks start, as the writer's threads
// are warm after their first page.
void compressWarmOn(const std::vector<mra::Bytes>& pages, std::size_t threads, Spent& spent)
{
    std::barrier start(static_cast<std::ptrdiff_t>(threads + 1));
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&pages, &start, t, threads] {
            std::vector<mra::Bytes> own;
            for (std::size_t i = t; i < pages.size(); i += threads)
                own.push_back(pages[i]);
            mra::Bytes out(ZSTD_compressBound(mra::kMaxPageContent));
            ZSTD_CCtx* context = ZSTD_createCCtx();
            const auto compress = [&](const mra::Bytes& page) {
                benchmark::DoNotOptimize(ZSTD_compressCCtx(context, out.data(), out.size(), page.data(), page.size(),
                                                           mra::kCompressionLevel));
            };
            compress(own.empty() ? pages.front() : own.front());
            start.arrive_and_wait();
            for (const auto& page : own)
                compress(page);
            ZSTD_freeCCtx(context);
        });
    }
    start.arrive_and_wait();
    measure(spent, [&] {
        for (auto& w : workers)
            w.join();
    });
}

// The first `count` cores of those the process may run on, or nothing when it
// may run on fewer.
std::optional<cpu_set_t> firstCores(std::size_t count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return std::nullopt;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    std::size_t taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    if (taken < count)
        return std::nullopt;
    return chosen;
}

// Confines the calling thread, and every thread it starts while confined, to
// a set of cores; the old set comes back at the end of the scope.
class CoreConfinement {
public:
    explicit CoreConfinement(const cpu_set_t& cores)
    {
        CPU_ZERO(&previous_);
        sched_getaffinity(0, sizeof previous_, &previous_);
        confined_ = sched_setaffinity(0, sizeof cores, &cores) == 0;
    }
    ~CoreConfinement() { sched_setaffinity(0, sizeof previous_, &previous_); }
    CoreConfinement(const CoreConfinement&) = delete;
    CoreConfinement& operator=(const CoreConfinement&) = delete;

    bool confined() const { return confined_; }

private:
    cpu_set_t previous_;
    bool confined_ = false;
};

// One stream per shape for the whole process: making the noisy samples takes
// longer than writing them. Each is written in a short slice (about a third
// of a second on one core) so that the rounds alternate often.
const SampleBlocks& noisyStreamOf(std::size_t channels, std::size_t perBlock)
{
    static std::map<std::pair<std::size_t, std::size_t>, SampleBlocks> streams;
    auto& blocks = streams[{channels, perBlock}];
    if (blocks.empty())
        blocks = noisyStream(channels, perBlock, 8'000'000);
    return blocks;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// How the writer scales with the cores it is given. The whole process (the
// producer, the writer thread and a pool of as many compression threads as
// cores) is confined to N cores, or with `spare` cores beside them to N + spare
// cores, which leaves the producer and the writer thread cores of their own
// as on a machine larger than the pool. Every iteration is one round of short
// slices over the same stream on those cores: the writer writing it, bare
// ZSTD_compress of its page bytes at the recording's level on one thread
// (zstd1), the same with a warm context on one thread (warm1) and warm
// contexts on N threads (zstdN); the order of the slices alternates from round
// to round. Other processes on a shared machine take cores from the slices
// at random, so each ratio is formed within its round and the counters are
// the medians over the rounds:
//   writer_Msamples_s, zstd1_Msamples_s, zstdN_Msamples_s: wall-clock rates.
//   writer_per_N_zstd1 = writer / (N x zstd1): the target, at least 0.6.
//   writer_per_zstdN = writer / zstdN: the share of what zstd alone reaches
//     on these N cores, the real ceiling when the cores do not scale.
//   zstdN_per_N_zstd1 = zstdN / (N x zstd1): how far zstd itself scales on
//     this machine; writer_per_N_zstd1 cannot exceed it by much.
//   writer_cpu_per_zstd1_cpu: processor time of every thread of the process
//     while the writer runs (producer, writer thread, compression threads)
//     per processor time of warm1 over the same pages: the work per sample,
//     which other processes hardly change. Everything beyond 1 is the
//     writer's own work beside zstd.
//   zstdN_cpu_per_zstd1_cpu: the same for zstdN: what N threads cost zstd
//     itself in memory bandwidth and shared caches.
//   drain_share: the part of the writer's wall time after the last block was
//     queued: the blocks still queued, the pages still being compressed, the
//     tail index and the footer. Small blocks keep the producer busy for the
//     rest; large blocks are all queued at once and leave it near 1.
//   tail_index_share: one ZSTD_compress of the file's tail-index content on
//     one thread per the writer's wall time: the serial end of every file.
void BM_WriterScaling(benchmark::State& state)
{
    const auto channels = static_cast<std::size_t>(state.range(0));
    const auto perBlock = static_cast<std::size_t>(state.range(1));
    const auto cores = static_cast<std::size_t>(state.range(2));
    const auto spare = static_cast<std::size_t>(state.range(3));
    const auto chosen = firstCores(cores + spare);
    if (!chosen) {
        state.SkipWithError("fewer cores than asked for");
        return;
    }
    const SampleBlocks& blocks = noisyStreamOf(channels, perBlock);
    const CoreConfinement confinement(*chosen);
    if (!confinement.confined()) {
        state.SkipWithError("cannot confine the process to the cores");
        return;
    }
    const double samples = static_cast<double>(blocks.size() * perBlock) / 1e6;
    const double n = static_cast<double>(cores);
    mra::Bytes out(ZSTD_compressBound(mra::kMaxPageContent));
    RecordingWriter writer(kQueueLimit, {}, cores);
    writeWith(writer, blocks); // the pool's threads warm up once
    const ZstdInput input = zstdInputOf(benchPath());
    const auto& pages = input.pages;
    out.resize(std::max(out.size(), ZSTD_compressBound(input.tailIndex.size())));
    std::filesystem::remove(benchPath());
    std::map<std::string, std::vector<double>> rounds;
    bool writerFirst = true;
    for (auto _ : state) {
        Spent written, fresh, warm, parallel;
        double drained = 0.0;
        const auto writeSlice = [&] {
            measure(written, [&] { drained = writeWith(writer, blocks); });
            // Deleting a file of this size takes the kernel a while: not the writer's work.
            std::filesystem::remove(benchPath());
        };
        if (writerFirst)
            writeSlice();
        measure(fresh, [&] { compressFresh(pages, out); });
        compressWarmOn(pages, 1, warm);
        compressWarmOn(pages, cores, parallel);
        if (!writerFirst)
            writeSlice();
        writerFirst = !writerFirst;
        const double tailIndex = secondsOf([&] {
            benchmark::DoNotOptimize(ZSTD_compress(out.data(), out.size(), input.tailIndex.data(),
                                                   input.tailIndex.size(), mra::kCompressionLevel));
        });
        const double writerRate = samples / written.wall;
        const double zstd1 = samples / fresh.wall;
        const double zstdN = samples / parallel.wall;
        rounds["writer_Msamples_s"].push_back(writerRate);
        rounds["zstd1_Msamples_s"].push_back(zstd1);
        rounds["zstdN_Msamples_s"].push_back(zstdN);
        rounds["writer_per_N_zstd1"].push_back(writerRate / (n * zstd1));
        rounds["writer_per_zstdN"].push_back(writerRate / zstdN);
        rounds["zstdN_per_N_zstd1"].push_back(zstdN / (n * zstd1));
        rounds["writer_cpu_per_zstd1_cpu"].push_back(written.processor / warm.processor);
        rounds["zstdN_cpu_per_zstd1_cpu"].push_back(parallel.processor / warm.processor);
        rounds["drain_share"].push_back(drained / written.wall);
        rounds["tail_index_share"].push_back(tailIndex / written.wall);
    }
    for (const auto& [name, values] : rounds)
        state.counters[name] = median(values);
}
BENCHMARK(BM_WriterScaling)
    ->ArgsProduct({{16}, {480}, {1, 2, 4, 8}, {0}})
    ->ArgsProduct({{64}, {15}, {1, 2, 4, 8}, {0}})
    ->ArgsProduct({{64}, {15}, {2, 4}, {2}})
    ->ArgNames({"channels", "block", "cores", "spare"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(11);

} // namespace
