/*
 * Ties a TWAIN source manager to a Windows message loop. Messages reach the sources by two routes,
 * a hook on the application window and a filter on what the loops take from the queue, and both
 * stop at the first open, enabled source whose ProcessEvent accepts the message. The timer feeds
 * the hook route by sending WM_USER to the window. Notifications are queued first and then
 * announced by a posted message, which the hook turns into delivery. Initialize installs the hook
 * and filter, and Finalize removes them before the base class finalizes.
 */
#include "twain/window_host/win32/twain_manager.h"

#include "twain/window_host/win32/select_source_dialog.h"

#include <string>
#include <vector>

namespace twain {

namespace {

constexpr UINT EventTimerInterval = 100;
constexpr DWORD kPumpLimitMs = 100;

// Posted to the application window when a callback queued a notification.
UINT notificationMessage()
{
    // Windows gives the same number for the same string for the whole session, from a range apart
    // from WM_USER and WM_APP. The static is initialised once even when two threads arrive
    // together, which matters because QueueSourceNotification also calls this.
    static const UINT message = RegisterWindowMessageW(L"VeltorTwainSourceNotification");
    return message;
}

// The thread DPI awareness functions of Windows 10 (1607) and later, looked
// up so that the program still starts where they are missing.
using DpiContext = HANDLE;
using SetThreadContextFn = DpiContext(WINAPI*)(DpiContext);
const DpiContext kSystemAware = reinterpret_cast<DpiContext>(static_cast<INT_PTR>(-2));

SetThreadContextFn setThreadDpiContext()
{
    // The lookup runs once and a null result is kept too, so callers must test the pointer.
    static const auto function = reinterpret_cast<SetThreadContextFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
    return function;
}

platform::WinMsg recordOf(const MSG& message)
{
    platform::WinMsg record{};
    record.hwnd = message.hwnd;
    record.message = message.message;
    record.wParam = message.wParam;
    record.lParam = message.lParam;
    record.time = message.time;
    record.x = message.pt.x;
    record.y = message.pt.y;
    return record;
}

} // namespace

TTwainManager::TTwainManager()
    : TCustomTwainManager(DeferInitialize{}),
      m_hook([this](win32::WindowMessage& message) { return HookMessage(message); }),
      m_filter([this](const MSG& message) { return FilterMessage(message); })
{
    // Called from this constructor body, where the hook and filter already exist and virtual calls
    // reach this class's overrides; during the base constructor neither is true.
    Initialize();
    m_eventTimer =
        std::make_unique<win32::EventTimer>(EventTimerInterval, [this] { EventTimerTick(); });
}

TTwainManager::~TTwainManager()
{
    // The timer goes first: the unloading in Finalize stops a timer that is gone.
    m_eventTimer.reset();
    // Must run here, not in the base destructor: the hook and filter are still alive, and a
    // virtual call still reaches this class's Finalize.
    FinalizeOnce();
}

void TTwainManager::Initialize()
{
    TCustomTwainManager::Initialize();
    win32::ApplicationWindow* window = win32::ApplicationWindow::current();
    if (!window)
        return;
    SetWindowHandle(window->handle());
    m_notifyWindow = window->handle();
    m_hook.install(*window);
    m_filter.install(*window);
}

void TTwainManager::Finalize()
{
    m_hook.remove();
    m_filter.remove();
    TCustomTwainManager::Finalize();
}

void TTwainManager::StartEventTimer()
{
    if (m_eventTimer)
        m_eventTimer->start();
}

void TTwainManager::StopEventTimer()
{
    if (m_eventTimer)
        m_eventTimer->stop();
}

void TTwainManager::EventTimerTick()
{
    if (WindowHandle())
        SendMessageA(static_cast<HWND>(WindowHandle()), WM_USER, 0, 0);
}

bool TTwainManager::HookMessage(win32::WindowMessage& Message)
{
    // Tested before the open source count, so notifications are delivered even when no source is
    // open.
    if (Message.message == notificationMessage()) {
        DeliverSourceNotifications();
        Message.result = 0;
        return true;
    }
    if (OpenSourceCount() <= 0)
        return false;

    // The hooked message is passed on without a time or cursor position, so the record gets the
    // present cursor position and time 0.
    POINT cursor{};
    GetCursorPos(&cursor);
    platform::WinMsg record{};
    record.hwnd = WindowHandle();
    record.message = Message.message;
    record.wParam = Message.wParam;
    record.lParam = Message.lParam;
    record.time = 0;
    record.x = cursor.x;
    record.y = cursor.y;

    for (std::int32_t i = 0; i < SourceCount(); ++i) {
        TTwainSource* source = SourceAt(i);
        // A source that takes the message may have reset the manager: leave at once.
        if (source && source->IsOpen() && source->IsEnabled() && source->ProcessEvent(&record)) {
            Message.result = 0;
            return true;
        }
    }
    return false;
}

bool TTwainManager::FilterMessage(const MSG& Message)
{
    if (OpenSourceCount() <= 0)
        return false;
    // The message as it came, for the window it is for: a source's dialog
    // looks for its own window in it.
    platform::WinMsg record = recordOf(Message);
    for (std::int32_t i = 0; i < SourceCount(); ++i) {
        TTwainSource* source = SourceAt(i);
        // A source that takes the message may have reset the manager: leave at once.
        if (source && source->IsOpen() && source->IsEnabled() && source->ProcessEvent(&record))
            return true;
    }
    return false;
}

void TTwainManager::KeepResponsive()
{
    if (win32::ApplicationWindow* window = win32::ApplicationWindow::current())
        window->dispatchPending(kPumpLimitMs);
}

std::uintptr_t TTwainManager::EnterSourceWindows()
{
    const SetThreadContextFn set = setThreadDpiContext();
    // The result is the thread's previous context, to be handed to LeaveSourceWindows on the same
    // thread; 0 means there is nothing to restore.
    return set ? reinterpret_cast<std::uintptr_t>(set(kSystemAware)) : 0;
}

void TTwainManager::LeaveSourceWindows(std::uintptr_t Previous)
{
    const SetThreadContextFn set = setThreadDpiContext();
    if (set && Previous)
        set(reinterpret_cast<DpiContext>(Previous));
}

void TTwainManager::QueueSourceNotification(TW_UINT32 SourceId, std::uint32_t Enabling,
                                            TW_UINT16 Notification)
{
    // Queue before posting: the window's thread may handle the message at once and must find the
    // entry there.
    TCustomTwainManager::QueueSourceNotification(SourceId, Enabling, Notification);
    // One load into a local, so the handle tested is the handle used.
    if (HWND window = m_notifyWindow.load())
        PostMessageW(window, notificationMessage(), 0, 0);
}

void* TTwainManager::SourceUIParent()
{
    return GetActiveWindow();
}

std::int32_t TTwainManager::RunSourceChooser()
{
    const std::int32_t count = SourceCount();
    if (count == 0)
        return -1;
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const TTwainSource* source = SourceAt(i);
        // A null source still takes a place, so list positions equal source indexes: with A, null,
        // C, picking C answers 2.
        names.push_back(source ? source->GetText(tkProductName) : std::string());
    }
    return win32::RunSelectSourceDialog(names, ChosenIndex());
}

void TTwainManager::DoImageAcquired(TCustomTwainManager* Sender, int Index, HBITMAP Image,
                                    bool& Cancel)
{
    // Returns before the unique_ptr below takes the image, so this method does not free a page it
    // has handed to the base class.
    if (OnBitmapAcquired)
        return TCustomTwainManager::DoImageAcquired(Sender, Index, Image, Cancel);
    // Freed with the page right after the handler, also when it throws.
    std::unique_ptr<DisplayBitmap> owned(Image);
    // With no handler set, the page is still freed on return and Cancel keeps its value.
    if (OnImageAcquired && owned)
        OnImageAcquired(Sender, Index, *owned, Cancel);
}

void TTwainManager::DoTransferProgress(TTwainSource* /*Source*/, int Index, TW_HANDLE Bitmap,
                                       int RowsDone, int LastRow)
{
    if (OnTransferProgress)
        OnTransferProgress(this, Index, Bitmap, RowsDone, LastRow);
}

} // namespace twain
