#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace mirast::desktop {

// The layout of a native window message as the window's native event hook
// receives it from the platform ("windows_generic_MSG"). On Linux the same
// announcements come from logind instead; see LogindSleepMonitor.
struct NativeWindowMessage {
    void* window = nullptr;
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

inline constexpr std::uint32_t kPowerBroadcastMessage = 0x218;

enum class PowerBroadcast { suspend, resume };

// The power announcement a native event carries, if any.
std::optional<PowerBroadcast> powerBroadcastOf(const QByteArray& eventType, const void* message);

} // namespace mirast::desktop
