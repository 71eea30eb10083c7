#pragma once

#include "core/sample_block.h"
#include "recording/block_queue.h"
#include "recording/recording_status.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mirast {

class TaskPool;
struct PageFrameBuffer;

// A failure text followed by the system error that caused it, as
// "<text>（系统错误 <errno>：<system message>）"; the text alone for error 0.
std::string withSystemError(std::string_view text, int error);

// The recording file could not be created. The text is the plain failure text
// that callers match; the path and the system's reason travel beside it.
class RecordingFileError : public std::runtime_error {
public:
    RecordingFileError(const char* text, std::filesystem::path path, int systemError)
        : std::runtime_error(text), path_(std::move(path)), systemError_(systemError)
    {
    }
    const std::filesystem::path& path() const { return path_; }
    // 0 when the system gave no reason.
    int systemError() const { return systemError_; }

private:
    std::filesystem::path path_;
    int systemError_;
};

// Writes one .mra recording at a time on a thread of its own, fed through a
// bounded queue so that the producer never waits for the disk.
class RecordingWriter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::uint64_t kDefaultQueueLimitBytes = 16'777'216;

    // `clock` times the page deadlines; the steady clock when empty. Pages are
    // compressed on `compressionThreads` threads of the writer's own, started
    // by the first recording and kept for the next ones, or with 0 on the
    // threads every writer of the process shares (one per core, at most 8);
    // the file is the same for any number.
    explicit RecordingWriter(std::uint64_t queueLimitBytes, Clock clock = {}, std::size_t compressionThreads = 0);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Creates the file (refusing any existing path) and starts the writer thread.
    void start(const std::filesystem::path& path, const std::string& metadata);
    // Queues a block while recording. A block that cannot be recorded is refused
    // alone (status().refusal says why); an overflow fails the recording.
    void enqueue(SampleBlockPtr block);
    void finish();
    void abort(std::string reason);
    void wait();
    RecordingStatus status() const;

    // What a queued block counts against the queue limit.
    static std::uint64_t queueCost(const SampleBlock& block);
    // Threads of the compression pool every writer shares.
    static std::size_t sharedCompressionThreads();

private:
    void run(std::string metadata);
    template <typename Assembler>
    std::int32_t takeBatch(std::vector<QueuedBlock>& batch, const Assembler& assembler, bool& deadlinePassed);
    void refuse(std::string reason);
    void overflow();
    void setPublished(std::uint64_t blocksWritten);
    void failWith(const std::string& message);
    void failLocked(const std::string& message);

    mutable std::mutex mutex_;
    std::condition_variable wake_;     // blocks while the writer waits, state changes and built pages
    std::condition_variable pageDone_; // built pages alone
    // What producers touch for every block lies in cache lines apart from
    // what the writer thread and the compression threads write, so that
    // neither moves the other's lines between cores. Producers take turns on
    // their own lock: the writer thread takes blocks off the queue without it.
    alignas(64) std::mutex produceMutex_;
    std::uint64_t enqueuedBytes_ = 0; // under produceMutex_
    alignas(64) std::atomic<bool> accepting_{false}; // the state is recording
    alignas(64) std::atomic<std::uint64_t> dequeuedBytes_{0}; // the writer thread's
    alignas(64) std::atomic<bool> writerWaiting_{false};      // the writer thread waits for blocks
    BlockQueue queue_;
    const std::uint64_t queueLimitBytes_;
    RecordingStatus status_;
    Clock clock_;
    const std::size_t compressionThreads_;
    std::unique_ptr<TaskPool> ownPool_;
    // Frame buffers of written pages, kept for the next pages and the next
    // recordings: a buffer made afresh is faulted in page by page.
    std::vector<PageFrameBuffer> spareFrames_;
    std::thread thread_;
};

} // namespace mirast
