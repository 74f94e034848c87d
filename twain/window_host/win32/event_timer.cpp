#include "twain/window_host/win32/event_timer.h"

#include "twain/window_host/win32/application_window.h"

namespace twain::win32 {

namespace {

constexpr char kClassName[] = "VeltorEventTimer";

} // namespace

EventTimer::EventTimer(UINT intervalMs, std::function<void()> onTick)
    : m_interval(intervalMs), m_onTick(std::move(onTick))
{
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &windowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassExA(&windowClass); // fails harmlessly when registered already
    m_window = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    if (m_window)
        SetWindowLongPtrA(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

EventTimer::~EventTimer()
{
    stop();
    if (m_window)
        DestroyWindow(m_window);
}

void EventTimer::start()
{
    if (m_window && SetTimer(m_window, kTimerId, m_interval, nullptr))
        m_enabled = true;
}

void EventTimer::stop()
{
    if (m_enabled && m_window)
        KillTimer(m_window, kTimerId);
    m_enabled = false;
}

LRESULT CALLBACK EventTimer::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && wParam == kTimerId) {
        auto* self = reinterpret_cast<EventTimer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        // A tick already queued when the timer was stopped is dropped. An
        // exception may not cross the window procedure: the application
        // window's error handling gets it.
        if (self && self->m_enabled && self->m_onTick) {
            try {
                self->m_onTick();
            } catch (...) {
                ApplicationWindow* application = ApplicationWindow::current();
                if (application && application->onError)
                    application->onError(std::current_exception());
            }
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace twain::win32
