// The replay archive: opening a recording through a full tail index (also a
// 2 GB one in a process of its own), indexing a recording without one by
// scanning it (on every core and on one, beside a bare read, checksum and
// decompression of its pages), and the latency of the window queries of the
// replay view over a recording of more than 1 GB. MIRAST_SCAN_BENCH_FILE and
// MIRAST_TAIL_BENCH_FILE keep the large recordings across runs.
#include "bench_folder.h"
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
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

using namespace mirast;
using desktop::ReplayArchive;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLargeBytes = 1'050'000'000;

// Size of the recording the scan is measured on; MIRAST_SCAN_BENCH_GB changes it.
std::uint64_t scanBytes()
{
    const char* gb = std::getenv("MIRAST_SCAN_BENCH_GB");
    return static_cast<std::uint64_t>((gb ? std::atof(gb) : 2.3) * 1e9);
}
constexpr std::uint64_t kLargeBlockSamples = 16'384;
constexpr std::size_t kTailEntries = 150'000;
constexpr std::size_t kTailBlockSamples = 100;
const auto kDecode = &testing::decodeReplayMetadata;

BenchFolder& folder()
{
    static BenchFolder f("mirast-replay-bench-");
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

// A recording kept across runs when the environment variable names its path;
// otherwise one in the bench folder, removed when the bench ends.
std::filesystem::path benchFile(const char* variable, const std::string& name)
{
    const char* kept = std::getenv(variable);
    return kept ? std::filesystem::path(kept) : folder() / name;
}

// Noisy sine codes of sixteen channels per page, in compressed pages written
// with the format functions and compressed on the pool's threads, until the
// file holds `bytes`; with a tail index of every block when asked for. Page
// k holds samples k * perBlock onwards of every channel.
void writeLargeRecording(const std::filesystem::path& path, std::uint64_t bytes, std::size_t perBlock,
                         bool tailIndex)
{
    // Written aside and renamed once complete, so that a kept file is never a partial one.
    const std::filesystem::path p = path.string() + ".part";
    ChannelList channels;
    for (int c = 0; c < 16; ++c)
        channels.push_back(benchChannel("dev/ch" + std::to_string(c), 0.5));
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(mra::kMagic.data()), mra::kMagic.size());
    const std::string metadata = testing::encodeReplayMetadata(channels);
    mra::writeFrame(out, mra::FrameType::kMetadata,
                    mra::ByteSpan(reinterpret_cast<const std::uint8_t*>(metadata.data()), metadata.size()));
    struct Page {
        mra::Bytes frame;
        std::uint64_t decoded = 0;
        std::vector<RecordingIndexEntry> entries; // frame offsets still to be set
    };
    TaskPool pool(TaskPool::coreThreads(8));
    const auto page = [&](std::uint64_t k) {
        return pool.run([k, perBlock, tailIndex] {
            std::uint64_t state = k * 0x9E3779B97F4A7C15ULL + 1;
            mra::Bytes content;
            Page result;
            for (std::size_t c = 0; c < 16; ++c) {
                SampleBlock b;
                b.channelId = "dev/ch" + std::to_string(c);
                b.startIndex = k * perBlock;
                RawSamples codes(perBlock);
                for (std::size_t i = 0; i < perBlock; ++i) {
                    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                    const double t = static_cast<double>(b.startIndex + i) / 4800.0;
                    codes[i] = static_cast<std::int32_t>(3e6 * std::sin(2 * M_PI * (1.0 + c) * t)) +
                               static_cast<std::int32_t>((state >> 33) % 20'000) - 10'000;
                }
                b.samples = std::move(codes);
                if (tailIndex)
                    result.entries.push_back(mra::summarizeBlock(b, {0, static_cast<std::uint32_t>(content.size())}));
                mra::appendInnerBlockFrame(content, b);
                result.decoded += mra::decodedBlockSize(b);
            }
            result.frame = mra::encodeFrame(mra::FrameType::kCompressedPage, *mra::compress(content));
            return result;
        });
    };
    std::deque<std::future<Page>> ahead;
    std::vector<RecordingIndexEntry> entries;
    std::uint64_t next = 0;
    std::uint64_t blocks = 0;
    std::uint64_t decoded = 0;
    auto written = static_cast<std::uint64_t>(out.tellp());
    while (written < bytes) {
        while (ahead.size() < 2 * pool.size())
            ahead.push_back(page(next++));
        Page done = ahead.front().get();
        ahead.pop_front();
        for (RecordingIndexEntry& e : done.entries) {
            e.location.frameOffset = written;
            entries.push_back(std::move(e));
        }
        mra::writeEncodedFrame(out, done.frame);
        written += done.frame.size();
        blocks += 16;
        decoded += done.decoded;
    }
    std::uint64_t tailOffset = 0;
    if (tailIndex) {
        const auto content = mra::encodeTailIndex(entries);
        const auto compressed = content ? mra::compress(*content) : std::nullopt;
        if (!compressed || compressed->size() > mra::kMaxFramePayload)
            throw std::runtime_error("The tail index of the bench recording exceeds its bound");
        tailOffset = written;
        mra::writeFrame(out, mra::FrameType::kTailIndex, *compressed);
    }
    mra::writeFrame(out, mra::FrameType::kFooter, mra::encodeFooter({blocks, decoded, tailOffset}));
    out.close();
    std::filesystem::rename(p, path);
}

// More than 2 GB of sixteen noisy raw channels in compressed pages of the
// writer's size, without tail index.
const std::filesystem::path& scanRecording()
{
    static const std::filesystem::path path = [] {
        const auto p = benchFile("MIRAST_SCAN_BENCH_FILE", "scan.mra");
        if (!std::filesystem::exists(p))
            writeLargeRecording(p, scanBytes(), 16'384, false);
        return p;
    }();
    return path;
}

// 2 GB whose tail index lists every block: blocks as large as keep the index
// within its bound (about 87,000 entries).
const std::filesystem::path& tailIndexedRecording()
{
    static const std::filesystem::path path = [] {
        const auto p = benchFile("MIRAST_TAIL_BENCH_FILE", "tail-2gb.mra");
        if (!std::filesystem::exists(p))
            writeLargeRecording(p, 2'000'000'000, 10'000, true);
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
}
BENCHMARK(BM_ScanBesideReadFloor)->Unit(benchmark::kSecond)->Iterations(2);

// Runs this bench again with `args` and answers what it printed; `seconds`
// receives the time from starting the process to its exit.
std::string runSelf(const std::vector<std::string>& args, double& seconds)
{
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all{"/proc/self/exe"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("The bench's child process failed");
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return text;
}

// Runs this bench again with `args` and answers the two figures it printed.
std::pair<double, double> runSelfForTwoFigures(const std::vector<std::string>& args, double& seconds)
{
    std::istringstream answer(runSelf(args, seconds));
    std::pair<double, double> figures{0.0, 0.0};
    answer >> figures.first >> figures.second;
    return figures;
}

// Child: confined to the core it starts on, so that the scan decodes on its
// own thread, it reads the pages bare and then indexes them; prints the wall
// and thread processor seconds of each.
int scanOnOneCore(const char* path)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0 || TaskPool::coreThreads(8) != 1)
        return 2;
    double cpu = cpuSeconds(RUSAGE_THREAD);
    const double floor = floorSeconds(path);
    const double floorCpu = cpuSeconds(RUSAGE_THREAD) - cpu;
    cpu = cpuSeconds(RUSAGE_THREAD);
    const auto start = Clock::now();
    ReplayArchive archive(path, kDecode);
    const double scan = std::chrono::duration<double>(Clock::now() - start).count();
    const double scanCpu = cpuSeconds(RUSAGE_THREAD) - cpu;
    if (!archive.summaryCopy("dev/ch0") || !archive.fileCopy().complete)
        return 3;
    std::printf("%.6f %.6f %.6f %.6f\n", floor, scan, floorCpu, scanCpu);
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The scan of the same recording with everything on one core, beside the
// bare read, checksum and decompression on that core, in a child process per
// iteration (the decoding threads of a process start with its first scan).
// Other processes on a shared machine slow either part at random, so each
// ratio is formed within its run and the counters are medians over the runs;
// the ratio of the thread's processor time leaves out the time the core was
// given to others.
void BM_ScanOneThreadBesideReadFloor(benchmark::State& state)
{
    const auto& path = scanRecording();
    const double gigabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e9;
    std::vector<double> scans, floors, wallRatios, cpuRatios;
    for (auto _ : state) {
        double process = 0.0;
        std::istringstream answer(runSelf({"--scan-on-one-core", path.string()}, process));
        double floor = 0.0, scan = 0.0, floorCpu = 0.0, scanCpu = 0.0;
        if (!(answer >> floor >> scan >> floorCpu >> scanCpu) || floor <= 0.0 || floorCpu <= 0.0)
            throw std::runtime_error("The bench's child process answered no figures");
        scans.push_back(scan / gigabytes);
        floors.push_back(floor / gigabytes);
        wallRatios.push_back(scan / floor);
        cpuRatios.push_back(scanCpu / floorCpu);
    }
    state.counters["file_GB"] = gigabytes;
    state.counters["one_thread_s_per_GB"] = median(scans);
    state.counters["floor_s_per_GB"] = median(floors);
    state.counters["one_thread_per_floor"] = median(wallRatios);
    state.counters["one_thread_per_floor_cpu"] = median(cpuRatios);
}
BENCHMARK(BM_ScanOneThreadBesideReadFloor)->Unit(benchmark::kSecond)->Iterations(5);

// Child: opens the recording through its tail index and answers how long the
// open took up to the first summary and up to the first whole envelope.
int openThroughTailIndex(const char* path)
{
    const auto start = Clock::now();
    ReplayArchive archive(path, kDecode);
    const auto first = archive.summaryCopy("dev/ch0");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!first || !archive.summaryCopy("dev/ch15") || !first->last)
        return 3;
    // What a replay view asks next: the whole recording of one channel.
    benchmark::DoNotOptimize(archive.envelope("dev/ch0", 0.0, first->last->t));
    const double drawn = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.6f %.6f\n", seconds, drawn);
    return 0;
}

// Opening a 2 GB recording through its tail index in a process that starts
// for it, the recording itself in the page cache: the open up to the first
// summary, up to the envelope of one whole channel, and the whole process from
// its start to its exit.
void BM_OpenTailIndexInFreshProcess(benchmark::State& state)
{
    const auto& path = tailIndexedRecording();
    double open = 0.0;
    double drawn = 0.0;
    double process = 0.0;
    for (auto _ : state) {
        double p = 0.0;
        const auto [o, d] = runSelfForTwoFigures({"--open-through-tail-index", path.string()}, p);
        open += o;
        drawn += d;
        process += p;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["file_GB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e9;
    state.counters["open_ms"] = open / n * 1e3;
    state.counters["open_and_first_envelope_ms"] = drawn / n * 1e3;
    state.counters["process_ms"] = process / n * 1e3;
}
BENCHMARK(BM_OpenTailIndexInFreshProcess)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReleaseLargeRecording(benchmark::State& state)
{
    for (auto _ : state)
        largeArchive().reset();
}
BENCHMARK(BM_ReleaseLargeRecording)->Iterations(1);

} // namespace

// The bench runs itself again for the measurements that need a process of
// their own; the recordings of the bench folder go when the bench ends.
int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--scan-on-one-core")
        return scanOnOneCore(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "--open-through-tail-index")
        return openThroughTailIndex(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
