#pragma once

#include "core/channel_descriptor.h"
#include "desktop/controller/tqx500_connection_info.h"
#include "engine/engine_snapshot.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace mirast::desktop {

// One device the sidebar's status card can describe.
struct DeviceStatusPage {
    QString key;
    QString title;
    // The visible, not calculated channel that stands for the device.
    std::optional<ChannelDescriptor> channel;
    // Empty for a simulated device.
    std::optional<Tqx500ConnectionInfo> device;
};

// What the card shows: a title, a state line with its dot and up to three
// further lines.
struct DeviceStatusCard {
    QString title;
    QString subtitle;
    QString colour;
    QString detail;
    QString extra;
    // Why the device's stored calibration is not in use, shown after the
    // detail; empty when it is in use.
    QString calibrationProblem;
    // Why this computer's calibration file is not in use.
    QString calibrationFileProblem;
};

namespace DeviceStatusColour {
inline constexpr const char* good = "#64dab3";
inline constexpr const char* idle = "#b6c7df";
inline constexpr const char* waiting = "#ffd184";
inline constexpr const char* fault = "#ff9b9b";
} // namespace DeviceStatusColour

QString devicePageKey(const Tqx500ConnectionInfo& device);
// Simulated devices first (one page per device id), then every attached TQX500.
std::vector<DeviceStatusPage> deviceStatusPages(const std::vector<ChannelDescriptor>& visible,
                                                const std::vector<Tqx500ConnectionInfo>& available);

// "%1 SPS · %2": the rate with up to 8 significant digits and the input.
QString channelRateAndInput(const ChannelDescriptor& channel);
// The text of a recording's state; empty for an unknown state. A failed
// recording whose file got nothing readable says so, as its failure does.
QString recordingStateText(const RecordingStatus& status);

// The facts the state line is decided from.
struct DeviceStatusFacts {
    // "系统休眠" or "正在重新连接" while the system sleeps or reconnects, else empty.
    QString powerText;
    const DeviceStatusPage* page = nullptr;
    const ChannelDescriptor* channel = nullptr;
    const EngineSnapshot* snapshot = nullptr;
};
// Sets the subtitle and the dot colour of the card.
void describeDeviceState(const DeviceStatusFacts& facts, DeviceStatusCard& card);

// The card as rich text, every variable part escaped.
QString deviceStatusCardHtml(const DeviceStatusCard& card);
// The card's lines as plain text.
QString deviceStatusCardPlain(const DeviceStatusCard& card);

} // namespace mirast::desktop
