/*
 * Translates a native window message into suspend or resume, and yields nothing for other input.
 * The event type is checked before the pointer is cast, because it tells what the pointer refers
 * to.
 */
#include "desktop/mainwindow/power_broadcast.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace mirast::desktop {
namespace {

constexpr std::uintptr_t kSuspend = 4;
constexpr std::uintptr_t kResumeSuspend = 7;
constexpr std::uintptr_t kResumeAutomatic = 18;

} // namespace

std::optional<PowerBroadcast> powerBroadcastOf(const QByteArray& eventType, const void* message)
{
    if (eventType != "windows_generic_MSG" || !message)
        return std::nullopt;
#ifdef Q_OS_WIN
    const auto* native = static_cast<const MSG*>(message);
    const std::uint32_t kind = native->message;
    const auto wParam = static_cast<std::uintptr_t>(native->wParam);
#else
    // Off Windows the message is read through the header's own struct, so the checks below are
    // shared.
    const auto* native = static_cast<const NativeWindowMessage*>(message);
    const std::uint32_t kind = native->message;
    const std::uintptr_t wParam = native->wParam;
#endif
    if (kind != kPowerBroadcastMessage)
        return std::nullopt;
    if (wParam == kSuspend)
        return PowerBroadcast::suspend;
    // Both resume codes give the same result, so a caller may see resume twice for one wake-up.
    if (wParam == kResumeSuspend || wParam == kResumeAutomatic)
        return PowerBroadcast::resume;
    return std::nullopt;
}

} // namespace mirast::desktop
