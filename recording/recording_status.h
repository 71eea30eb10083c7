#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mirast {

// States of a recording writer.
namespace RecordingState {
inline constexpr std::int32_t kIdle = 0;
inline constexpr std::int32_t kRecording = 1;
inline constexpr std::int32_t kFinishing = 2;
inline constexpr std::int32_t kFinished = 3;
inline constexpr std::int32_t kFailed = 4;
} // namespace RecordingState

// What a recording writer reports about its current or last file.
struct RecordingStatus {
    std::int32_t state = RecordingState::kIdle;
    std::filesystem::path path;
    std::uint64_t blocksWritten = 0; // block records; a merged record counts once
    std::string error;               // failure text in state 4, empty otherwise
    // Blocks refused at enqueue because they cannot be recorded (the recording goes
    // on without them, so a finished file may still miss samples) and the reason
    // the first one was refused.
    std::uint64_t refusedBlocks = 0;
    std::string refusal;
    // The writer has let go of the file: blocksWritten counts every block
    // record that reached it whole. A failed writer still writes the blocks it
    // holds, so until then the file may gain readable pages.
    bool closed = false;
};

} // namespace mirast
