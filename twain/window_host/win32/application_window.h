// The application's hidden top-level window on Windows: the window handle
// given to the DSM as parent, the target of the event timer's messages and the
// window whose messages are offered to the data sources through hooks.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace twain::win32 {

// One message sent or posted to the application window, and the answer a hook
// or the window's handling leaves for a synchronous sender.
struct WindowMessage
{
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
};

class WindowHook;
class MessageFilter;

class ApplicationWindow
{
public:
    // Makes the hidden window titled `title`. One lives per process at a time:
    // it is current() until it is destroyed.
    explicit ApplicationWindow(const std::string& title);
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    // The live application window, or null.
    static ApplicationWindow* current();

    HWND handle() const { return m_handle; }

    // One message a loop of the program took from the thread's queue, for any
    // window: the filters see it first (an enabled TWAIN source takes its own
    // dialog's Tab and Enter there, as the standard's message loop offers each
    // message), then onDialogMessage, then it is translated and dispatched.
    // Messages to this window skip the filters: its hooks see them.
    void dispatchQueued(MSG& message);
    // Dispatches what is queued for the thread, through dispatchQueued, for
    // at most `limit`; a WM_QUIT is left for the program's own loop.
    void dispatchPending(DWORD limitMs);

    // The application's own handling of each message that no hook took; true
    // when handled (with its result set).
    std::function<bool(WindowMessage&)> onMessage;
    // The program's dialog handling for its own window (IsDialogMessage): true
    // when the message was handled there.
    std::function<bool(MSG&)> onDialogMessage;
    // Gets an exception that a hook or the handling threw: none may cross the
    // window procedure. Without it the exception is dropped.
    std::function<void(std::exception_ptr)> onError;

private:
    friend class WindowHook;
    friend class MessageFilter;
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_handle = nullptr;
    // Newest first.
    std::vector<WindowHook*> m_hooks;
    std::vector<MessageFilter*> m_filters;
};

// A hook on the application window: sees each message before the window's own
// handling (and before every hook installed earlier) and answers true to mark
// it handled. It may be removed and installed again from inside its callback.
class WindowHook
{
public:
    using Callback = std::function<bool(WindowMessage&)>;

    explicit WindowHook(Callback callback);
    ~WindowHook();
    WindowHook(const WindowHook&) = delete;
    WindowHook& operator=(const WindowHook&) = delete;

    void install(ApplicationWindow& window);
    void remove();
    bool installed() const { return m_window != nullptr; }

private:
    friend class ApplicationWindow;
    Callback m_callback;
    ApplicationWindow* m_window = nullptr;
};

// A filter on the messages the program's loops take from the thread's queue
// (ApplicationWindow::dispatchQueued); answers true when it handled one, which
// is then neither translated nor dispatched.
class MessageFilter
{
public:
    using Callback = std::function<bool(const MSG&)>;

    explicit MessageFilter(Callback callback);
    ~MessageFilter();
    MessageFilter(const MessageFilter&) = delete;
    MessageFilter& operator=(const MessageFilter&) = delete;

    void install(ApplicationWindow& window);
    void remove();

private:
    friend class ApplicationWindow;
    Callback m_callback;
    ApplicationWindow* m_window = nullptr;
};

} // namespace twain::win32
