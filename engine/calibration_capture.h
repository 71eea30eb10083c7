#pragma once

#include "core/channel_descriptor.h"
#include "core/sample_block.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace mirast {

struct EngineSnapshot;

// The capture of one calibration point: the mean of one channel's input over
// a short stretch. Not locked: the engine touches it only under its mutex.
struct CalibrationCapture {
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr double kMinSeconds = 0.1;
    static constexpr double kMaxSeconds = 10.0;
    static constexpr std::chrono::seconds kDeadline{15};

    // One sample of the capture channel as the worker evaluated it.
    struct Sample {
        double value = 0.0; // scaled value; may be non-finite
        double raw = 0.0;   // SampleBlock::rawAt
        bool outsideInput = false;
        bool overRange = false;
        std::uint32_t blockFlags = 0;
        bool afterJump = false; // the block followed a stream-index jump
    };

    bool active = false;
    bool done = false;
    std::uint64_t count = 0;
    std::uint64_t target = 0;
    double mean = 0.0;
    double std = 0.0;
    std::uint32_t flags = 0;
    std::string error;
    std::string channel;
    double m2 = 0.0;
    TimePoint deadline{};

    // Samples needed for `seconds` at `rate`: max(2, ceil(seconds × hertz)).
    static std::uint64_t targetFor(double seconds, SampleRate rate);

    // Starts a capture on a channel the engine has already accepted.
    void begin(const ChannelDescriptor& channel, double seconds, TimePoint now);
    // Clears everything an acquisition start resets.
    void reset();
    // Tests and accumulates one sample of `channel`; a rejection ends the capture.
    void take(const ChannelDescriptor& channel, const Sample& sample);
    // Ends the capture with `why` when it is still running.
    void fail(std::string why);
    void expireAt(TimePoint now);
    // Copies the fields the application sees.
    void copyTo(EngineSnapshot& snapshot) const;
};

inline constexpr const char* kCaptureRefusedText = "请先开始预览，等待当前采集完成";
inline constexpr const char* kCaptureNeedsPhysicalText = "标定采点需要物理输入通道";
inline constexpr const char* kCaptureOutOfInputText = "输入信号超出量程，本点未接受";
inline constexpr const char* kCaptureOverElectricalText = "超出设备电气标定范围，本点未接受";
inline constexpr const char* kCaptureInvalidVoltageText = "固件校准电压无效，本点未接受";
inline constexpr const char* kCaptureInvalidDataText = "采集期间数据无效，本点未接受";
inline constexpr const char* kCaptureTimeoutText = "标定点采集超时";
inline constexpr const char* kCaptureStoppedText = "标定点未采集完成，预览已停止";

} // namespace mirast
