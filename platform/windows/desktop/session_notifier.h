// Console connect/disconnect of this desktop session on Windows: the window
// given is registered with WTSRegisterSessionNotification for its own session
// (NOTIFY_FOR_THIS_SESSION) for the life of this object, and its
// WM_WTSSESSION_CHANGE messages with WTS_CONSOLE_CONNECT or
// WTS_CONSOLE_DISCONNECT become a callback with the reason codes the Linux
// notifier reports (the same values). Locks, log-ons, remote connects and the
// rest are ignored.
//
// The window's procedure gives every message to handleMessage() first and
// returns 0 when it says true:
//
//   if (sessionNotifier && sessionNotifier->handleMessage(message, w, l))
//       return 0;
//
// Everything runs on the window's thread; the callback is called from inside
// handleMessage() and may destroy this object.
#pragma once

#include <windows.h>
// after windows.h
#include <wtsapi32.h>

#include <functional>

namespace platform {

class SessionNotifier
{
public:
    enum Reason {
        ConsoleConnect = WTS_CONSOLE_CONNECT,
        ConsoleDisconnect = WTS_CONSOLE_DISCONNECT
    };

    // Registers `window` (which must outlive this object). A failed
    // registration leaves registered() false; messages given to
    // handleMessage() are still acted on.
    SessionNotifier(HWND window, std::function<void(int reason)> onChange);
    // Unregisters the window.
    ~SessionNotifier();
    SessionNotifier(const SessionNotifier&) = delete;
    SessionNotifier& operator=(const SessionNotifier&) = delete;

    bool registered() const { return m_registered; }

    // True for WM_WTSSESSION_CHANGE (whatever its reason), false for any other
    // message.
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    HWND m_window;
    std::function<void(int)> m_onChange;
    bool m_registered = false;
};

} // namespace platform
