#pragma once

#include "core/sample_block.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace mirast {

// What a task recorder needs to know of its writer: the writer's state
// (0 idle, 1 recording, 2 finishing, 3 finished, 4 failed), its failure text,
// the blocks of the current file it refused with the first reason, and the
// block records of the current file that reached the disk whole.
struct SegmentWriterStatus {
    std::int32_t state = 0;
    std::string error;
    std::uint64_t refusedBlocks = 0;
    std::string refusal;
    std::uint64_t blocksWritten = 0;
};

namespace SegmentWriterState {
inline constexpr std::int32_t kIdle = 0;
inline constexpr std::int32_t kRecording = 1;
inline constexpr std::int32_t kFinishing = 2;
inline constexpr std::int32_t kFinished = 3;
inline constexpr std::int32_t kFailed = 4;
} // namespace SegmentWriterState

// The file writer behind a task recorder, one segment file at a time. The
// recording writer is the real one; tests put in a scripted writer so that
// the recorder's reaction to every writer state can be driven directly.
class SegmentWriter {
public:
    virtual ~SegmentWriter() = default;

    // Creates the file and starts writing; throws as the writer refuses.
    virtual void start(const std::filesystem::path& path, const std::string& metadata) = 0;
    virtual void enqueue(SampleBlockPtr block) = 0;
    virtual void finish() = 0;
    virtual void abort(std::string reason) = 0;
    virtual SegmentWriterStatus status() const = 0;
};

} // namespace mirast
