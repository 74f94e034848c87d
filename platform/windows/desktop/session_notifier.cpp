#include "platform/windows/desktop/session_notifier.h"

#include <utility>

namespace platform {

SessionNotifier::SessionNotifier(HWND window, std::function<void(int reason)> onChange)
    : m_window(window), m_onChange(std::move(onChange)),
      m_registered(WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION) != FALSE)
{
}

SessionNotifier::~SessionNotifier()
{
    if (m_registered)
        WTSUnRegisterSessionNotification(m_window);
}

bool SessionNotifier::handleMessage(UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_WTSSESSION_CHANGE)
        return false;
    if (wParam == WTS_CONSOLE_CONNECT || wParam == WTS_CONSOLE_DISCONNECT)
        if (auto handler = m_onChange)
            handler(static_cast<int>(wParam));
    return true;
}

} // namespace platform
