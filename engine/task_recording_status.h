#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mirast {

// Values of TaskRecordingStatus::state. A task is active while armed,
// recording or finalizing.
namespace TaskState {
inline constexpr std::int32_t kIdle = 0;
inline constexpr std::int32_t kArmed = 1;
inline constexpr std::int32_t kRecording = 2;
inline constexpr std::int32_t kFinalizing = 3;
inline constexpr std::int32_t kCompleted = 4;
inline constexpr std::int32_t kStopped = 5;
inline constexpr std::int32_t kFailed = 6;
} // namespace TaskState

struct TaskRecordingStatus {
    std::int32_t state = TaskState::kIdle;
    std::uint64_t segments = 0; // segment files finished so far
    std::filesystem::path path; // current or last segment; empty before the first
    std::string message;        // failure text when failed, a stop reason, or empty
    // Blocks the task's writers refused over all its segments, and why the
    // first was refused: a completed task may still miss these samples.
    std::uint64_t refusedBlocks = 0;
    std::string refusal;
    // The segment file the task was writing when it failed: it stays on disk
    // cut short, readable up to its last sound page. Empty when none was open.
    std::filesystem::path incomplete;
    // Block records of `incomplete` that reached the disk whole; none means
    // the file holds nothing readable. The writer may still add some after
    // the failure, until it has ended.
    std::uint64_t incompleteBlocks = 0;

    bool active() const
    {
        return state == TaskState::kArmed || state == TaskState::kRecording || state == TaskState::kFinalizing;
    }

    friend bool operator==(const TaskRecordingStatus&, const TaskRecordingStatus&) = default;
};

} // namespace mirast
