// A timer that ticks on the thread that made it, through a message-only window
// of its own (the way a VCL TTimer works), so its ticks never pass through the
// application window's hooks.
#pragma once

#include <windows.h>

#include <functional>

namespace twain::win32 {

class EventTimer
{
public:
    static constexpr UINT_PTR kTimerId = 1;

    // Disabled when made.
    EventTimer(UINT intervalMs, std::function<void()> onTick);
    ~EventTimer();
    EventTimer(const EventTimer&) = delete;
    EventTimer& operator=(const EventTimer&) = delete;

    void start();
    void stop();
    bool enabled() const { return m_enabled; }
    UINT interval() const { return m_interval; }
    // The window its ticks arrive at as WM_TIMER (a test sends one for a tick).
    HWND window() const { return m_window; }

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_interval;
    std::function<void()> m_onTick;
    HWND m_window = nullptr;
    bool m_enabled = false;
};

} // namespace twain::win32
