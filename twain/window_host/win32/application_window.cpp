#include "twain/window_host/win32/application_window.h"

#include <algorithm>

namespace twain::win32 {

namespace {

constexpr char kClassName[] = "TApplication";

// The one live application window: the design's single hidden window.
ApplicationWindow* g_current = nullptr;

void registerClass()
{
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassExA(&windowClass); // fails harmlessly when registered already
}

} // namespace

ApplicationWindow::ApplicationWindow(const std::string& title)
{
    registerClass();
    // Never shown: a captioned popup of no size, as an application window is.
    m_handle =
        CreateWindowExA(0, kClassName, title.c_str(),
                        WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0,
                        0, 0, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (m_handle) {
        SetWindowLongPtrA(m_handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetWindowLongPtrA(m_handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&windowProc));
    }
    if (!g_current)
        g_current = this;
}

ApplicationWindow::~ApplicationWindow()
{
    for (WindowHook* hook : std::vector<WindowHook*>(m_hooks))
        hook->m_window = nullptr;
    for (MessageFilter* filter : std::vector<MessageFilter*>(m_filters))
        filter->m_window = nullptr;
    if (m_handle) {
        SetWindowLongPtrA(m_handle, GWLP_USERDATA, 0);
        DestroyWindow(m_handle);
    }
    if (g_current == this)
        g_current = nullptr;
}

ApplicationWindow* ApplicationWindow::current()
{
    return g_current;
}

LRESULT CALLBACK ApplicationWindow::windowProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam)
{
    auto* self = reinterpret_cast<ApplicationWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    return self ? self->handle(message, wParam, lParam)
                : DefWindowProcA(window, message, wParam, lParam);
}

LRESULT ApplicationWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        return dispatch(message, wParam, lParam);
    } catch (...) {
        if (onError)
            onError(std::current_exception());
        return 0;
    }
}

LRESULT ApplicationWindow::dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowMessage record{message, wParam, lParam, 0};
    // A hook may remove or install hooks (a reset does): walk a copy, and skip
    // one that is gone by the time its turn comes.
    const std::vector<WindowHook*> hooks(m_hooks);
    for (WindowHook* hook : hooks) {
        if (std::find(m_hooks.begin(), m_hooks.end(), hook) == m_hooks.end())
            continue;
        if (hook->m_callback && hook->m_callback(record))
            return record.result;
    }
    if (onMessage && onMessage(record))
        return record.result;
    return DefWindowProcA(m_handle, message, wParam, lParam);
}

void ApplicationWindow::dispatchQueued(MSG& message)
{
    try {
        if (message.hwnd != m_handle) {
            // A filter may remove or install filters (a reset does).
            const std::vector<MessageFilter*> filters(m_filters);
            for (MessageFilter* filter : filters) {
                if (std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end())
                    continue;
                if (filter->m_callback && filter->m_callback(message))
                    return;
            }
        }
        if (onDialogMessage && onDialogMessage(message))
            return;
    } catch (...) {
        // As in the window procedure: nothing crosses the message loop.
        if (onError)
            onError(std::current_exception());
        return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void ApplicationWindow::dispatchPending(DWORD limitMs)
{
    const ULONGLONG end = GetTickCount64() + limitMs;
    MSG message;
    while (GetTickCount64() < end && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(int(message.wParam));
            return;
        }
        dispatchQueued(message);
    }
}

WindowHook::WindowHook(Callback callback) : m_callback(std::move(callback)) {}

WindowHook::~WindowHook()
{
    remove();
}

void WindowHook::install(ApplicationWindow& window)
{
    remove();
    window.m_hooks.insert(window.m_hooks.begin(), this);
    m_window = &window;
}

void WindowHook::remove()
{
    if (!m_window)
        return;
    auto& hooks = m_window->m_hooks;
    hooks.erase(std::remove(hooks.begin(), hooks.end(), this), hooks.end());
    m_window = nullptr;
}

MessageFilter::MessageFilter(Callback callback) : m_callback(std::move(callback)) {}

MessageFilter::~MessageFilter()
{
    remove();
}

void MessageFilter::install(ApplicationWindow& window)
{
    remove();
    window.m_filters.insert(window.m_filters.begin(), this);
    m_window = &window;
}

void MessageFilter::remove()
{
    if (!m_window)
        return;
    auto& filters = m_window->m_filters;
    filters.erase(std::remove(filters.begin(), filters.end(), this), filters.end());
    m_window = nullptr;
}

} // namespace twain::win32
