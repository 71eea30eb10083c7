// The replay archive: opening a recording through a full tail index, indexing a
// recording without one by scanning it, and the latency of the window queries
// of the replay view over a recording of more than 1 GB.
#include "recording/replay_archive.h"

#include "core/electrical_companion.h"
#include "recording/recording_format.h"
#include "recording/task_pool.h"
#include "recording/replay_fixture.h"
#include "support/metadata/replay_metadata.h"
#include "support/replay_recording.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace mirast;
using desktop::ReplayArchive;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLargeBytes = 1'050'000'000;

// Size of the recording the scan is measured on; MIRAST_SCAN_BENCH_GB changes it.
std::uint64_t scanBytes()
{
    const char* gb = std::getenv("MIRAST_SCAN_BENCH_GB");
    return static_cast<std::uint64_t>((gb ? std::atof(gb) : 2.1) * 1e9);
}
constexpr std::uint64_t kLargeBlockSamples = 16'384;
constexpr std::size_t kTailEntries = 150'000;
constexpr std::size_t kTailBlockSamples = 100;
const auto kDecode = &testing::decodeReplayMetadata;

// Recordings in a folder of this process, removed when the benchmark ends.
class BenchFolder {
public:
    BenchFolder()
        : path_(std::filesystem::temp_directory_path() / ("mirast-replay-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path_);
    }
    ~BenchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

BenchFolder& folder()
{
    static BenchFolder f;
    return f;
}

ChannelDescriptor benchChannel(const std::string& id, double factor)
{
    ChannelDescriptor d = testing::channel(id, testing::factorScale(factor, 0.0));
    d.scale.revision = "bench";
    return d;
}

ChannelDescriptor companion(const std::string& id) { return testing::companionOf(id); }

SampleBlock signalBlock(const std::string& id, std::uint64_t start, std::size_t n, std::mt19937& random)
{
    std::normal_distribution<double> noise(0.0, 40.0);
    SampleBlock b;
    b.channelId = id;
    b.startIndex = start;
    RawSamples codes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(start + i) / 4800.0;
        codes[i] = static_cast<std::int32_t>(3e6 * std::sin(2 * M_PI * 3.0 * t) + noise(random));
    }
    b.samples = std::move(codes);
    return b;
}

// 150,000 tail-index entries over a raw channel and a channel whose device
// companion is rebuilt from its codes.
const std::filesystem::path& tailRecording()
{
    static const std::filesystem::path path = [] {
        const auto p = folder() / "tail.mra";
        const ChannelList channels{benchChannel("a", 0.5), benchChannel("tqx500/b/ch1", 2.0), companion("tqx500/b/ch1")};
        testing::ReplayRecordingBuilder builder(p, testing::encodeReplayMetadata(channels), {64, true, true});
        std::mt19937 random(1);
        for (std::size_t k = 0; k < kTailEntries / 2; ++k) {
            builder.add(signalBlock("a", k * kTailBlockSamples, kTailBlockSamples, random));
            builder.add(signalBlock("tqx500/b/ch1", k * kTailBlockSamples, kTailBlockSamples, random));
        }
        builder.finish();
        return p;
    }();
    return path;
}

// More than 1 GB without tail index, in plain pages: the file size is the
// decoded size.
const std::filesystem::path& largeRecording()
{
    static const std::filesystem::path path = [] {
        const auto p = folder() / "large.mra";
        testing::ReplayRecordingBuilder builder(p, testing::encodeReplayMetadata({benchChannel("c", 0.25)}),
                                                {8, false, false});
        std::mt19937 random(2);
        std::uint64_t start = 0;
        while (std::filesystem::file_size(p) < kLargeBytes) {
            for (int i = 0; i < 8; ++i, start += kLargeBlockSamples)
                builder.add(signalBlock("c", start, kLargeBlockSamples, random));
        }
        builder.finish();
        return p;
    }();
    return path;
}

void BM_OpenThroughTailIndex(benchmark::State& state)
{
    const auto& path = tailRecording();
    for (auto _ : state) {
        ReplayArchive archive(path, kDecode);
        benchmark::DoNotOptimize(archive.summaryCopy("tqx500/b/ch1/voltage"));
    }
    state.counters["entries"] = static_cast<double>(kTailEntries);
}
BENCHMARK(BM_OpenThroughTailIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

std::unique_ptr<ReplayArchive>& largeArchive()
{
    static std::unique_ptr<ReplayArchive> archive;
    return archive;
}

void BM_ScanIndexing(benchmark::State& state)
{
    const auto& path = largeRecording();
    const double gigabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e9;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        largeArchive() = std::make_unique<ReplayArchive>(path, kDecode);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["file_GB"] = gigabytes;
    state.counters["s_per_GB"] = seconds / gigabytes;
}
BENCHMARK(BM_ScanIndexing)->Unit(benchmark::kSecond)->Iterations(1);

// Median and 99th percentile of one query over random windows of the large recording.
template <typename Query> void queryLatency(benchmark::State& state, Query&& query)
{
    if (!largeArchive())
        largeArchive() = std::make_unique<ReplayArchive>(largeRecording(), kDecode);
    const ReplayArchive& archive = *largeArchive();
    const double end = archive.summaryCopy("c")->last->t;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> at(0.0, end);
    std::vector<double> micros;
    for (auto _ : state) {
        const double t = at(random);
        const auto start = Clock::now();
        query(archive, t, end);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_EnvelopeWhole(benchmark::State& state)
{
    queryLatency(state,
                 [](const ReplayArchive& a, double, double end) { benchmark::DoNotOptimize(a.envelope("c", 0, end)); });
}
BENCHMARK(BM_EnvelopeWhole)->Iterations(300);

void BM_EnvelopeTenSeconds(benchmark::State& state)
{
    queryLatency(
        state, [](const ReplayArchive& a, double t, double) { benchmark::DoNotOptimize(a.envelope("c", t, t + 10)); });
}
BENCHMARK(BM_EnvelopeTenSeconds)->Iterations(300);

void BM_EnvelopeOneSecond(benchmark::State& state)
{
    queryLatency(state,
                 [](const ReplayArchive& a, double t, double) { benchmark::DoNotOptimize(a.envelope("c", t, t + 1)); });
}
BENCHMARK(BM_EnvelopeOneSecond)->Iterations(300);

void BM_StatisticsWhole(benchmark::State& state)
{
    queryLatency(
        state, [](const ReplayArchive& a, double, double end) { benchmark::DoNotOptimize(a.statistics("c", 0, end)); });
}
BENCHMARK(BM_StatisticsWhole)->Iterations(300);

void BM_StatisticsTenSeconds(benchmark::State& state)
{
    queryLatency(state, [](const ReplayArchive& a, double t, double) {
        benchmark::DoNotOptimize(a.statistics("c", t, t + 10));
    });
}
BENCHMARK(BM_StatisticsTenSeconds)->Iterations(300);

void BM_SpectrumHighResolution(benchmark::State& state)
{
    queryLatency(state, [](const ReplayArchive& a, double t, double) {
        benchmark::DoNotOptimize(a.spectrumAt("c", t, SpectrumResolution::highResolution));
    });
}
BENCHMARK(BM_SpectrumHighResolution)->Iterations(300);

// More than 2 GB of sixteen noisy raw channels in compressed pages of the
// writer's size, without tail index, written with the format functions and
// compressed on the pool's threads.
const std::filesystem::path& scanRecording()
{
    static const std::filesystem::path path = [] {
        const char* kept = std::getenv("MIRAST_SCAN_BENCH_FILE");
        const auto p = kept ? std::filesystem::path(kept) : folder() / "scan.mra";
        if (kept && std::filesystem::exists(p))
            return p;
        ChannelList channels;
        for (int c = 0; c < 16; ++c)
            channels.push_back(benchChannel("dev/ch" + std::to_string(c), 0.5));
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(mra::kMagic.data()), mra::kMagic.size());
        const std::string metadata = testing::encodeReplayMetadata(channels);
        mra::writeFrame(out, mra::FrameType::kMetadata,
                        mra::ByteSpan(reinterpret_cast<const std::uint8_t*>(metadata.data()), metadata.size()));
        constexpr std::size_t kPerBlock = 16'384;
        TaskPool pool(TaskPool::coreThreads(8));
        std::uint64_t blocks = 0;
        std::uint64_t decoded = 0;
        const auto page = [&](std::uint64_t k) {
            return pool.run([k] {
                std::uint64_t state = k * 0x9E3779B97F4A7C15ULL + 1;
                mra::Bytes content;
                std::uint64_t size = 0;
                for (std::size_t c = 0; c < 16; ++c) {
                    SampleBlock b;
                    b.channelId = "dev/ch" + std::to_string(c);
                    b.startIndex = k * kPerBlock;
                    RawSamples codes(kPerBlock);
                    for (std::size_t i = 0; i < kPerBlock; ++i) {
                        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                        const double t = static_cast<double>(b.startIndex + i) / 4800.0;
                        codes[i] = static_cast<std::int32_t>(3e6 * std::sin(2 * M_PI * (1.0 + c) * t)) +
                                   static_cast<std::int32_t>((state >> 33) % 20'000) - 10'000;
                    }
                    b.samples = std::move(codes);
                    mra::appendInnerBlockFrame(content, b);
                    size += mra::decodedBlockSize(b);
                }
                return std::make_pair(mra::encodeFrame(mra::FrameType::kCompressedPage, *mra::compress(content)), size);
            });
        };
        std::deque<std::future<std::pair<mra::Bytes, std::uint64_t>>> ahead;
        std::uint64_t next = 0;
        std::uint64_t written = 0;
        while (written < scanBytes()) {
            while (ahead.size() < 2 * pool.size())
                ahead.push_back(page(next++));
            const auto [frame, size] = ahead.front().get();
            ahead.pop_front();
            mra::writeEncodedFrame(out, frame);
            written += frame.size();
            blocks += 16;
            decoded += size;
        }
        mra::writeFrame(out, mra::FrameType::kFooter, mra::encodeFooter({blocks, decoded, 0}));
        return p;
    }();
    return path;
}

double cpuSeconds(int who)
{
    rusage r{};
    getrusage(who, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Reads every frame with its checksum and decompresses every page on one
// thread: the least any scan of the file costs.
double floorSeconds(const std::filesystem::path& path)
{
    const auto start = Clock::now();
    std::ifstream in(path, std::ios::binary);
    in.seekg(8);
    mra::Bytes frame;
    mra::Bytes content;
    while (mra::readFrame(in, frame).empty() && frame[0] != mra::FrameType::kFooter) {
        if (frame[0] == mra::FrameType::kCompressedPage)
            mra::decodePage(mra::framePayload(frame), content);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Indexing a recording without tail index beside the bare read, checksum and
// decompression of its pages on one thread, measured in the same run.
void BM_ScanBesideReadFloor(benchmark::State& state)
{
    const auto& path = scanRecording();
    const double gigabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e9;
    double scan = 0.0;
    double floor = 0.0;
    double scanCpu = 0.0;
    double scanThreadCpu = 0.0;
    for (auto _ : state) {
        floor += floorSeconds(path);
        const double cpu = cpuSeconds(RUSAGE_SELF);
        const double threadCpu = cpuSeconds(RUSAGE_THREAD);
        const auto start = Clock::now();
        ReplayArchive archive(path, kDecode);
        scan += std::chrono::duration<double>(Clock::now() - start).count();
        scanCpu += cpuSeconds(RUSAGE_SELF) - cpu;
        scanThreadCpu += cpuSeconds(RUSAGE_THREAD) - threadCpu;
        benchmark::DoNotOptimize(archive.summaryCopy("dev/ch0"));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["file_GB"] = gigabytes;
    state.counters["scan_s_per_GB"] = scan / n / gigabytes;
    state.counters["floor_s_per_GB"] = floor / n / gigabytes;
    state.counters["scan_per_floor"] = scan / floor;
    state.counters["scan_cpu_s_per_GB"] = scanCpu / n / gigabytes;
    state.counters["scan_thread_cpu_s_per_GB"] = scanThreadCpu / n / gigabytes;
    state.counters["scan_s_2.3GB"] = scan / n / gigabytes * 2.3;
    if (!std::getenv("MIRAST_SCAN_BENCH_FILE")) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}
BENCHMARK(BM_ScanBesideReadFloor)->Unit(benchmark::kSecond)->Iterations(2);

void BM_ReleaseLargeRecording(benchmark::State& state)
{
    for (auto _ : state)
        largeArchive().reset();
    std::error_code ignored;
    std::filesystem::remove(largeRecording(), ignored);
    std::filesystem::remove(tailRecording(), ignored);
}
BENCHMARK(BM_ReleaseLargeRecording)->Iterations(1);

} // namespace
