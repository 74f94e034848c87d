// The window-hosted source manager on Windows: the application's hidden window
// as the DSM's parent, a hook on it that offers each of its messages to the
// enabled sources, a filter that offers them every other message the
// program's loops take from the queue, a 100 ms timer that sends it WM_USER
// while a source is enabled, the source chooser dialog, and the image events.
// Between pages the window answers; a source's own windows are made
// system-DPI-aware; a TWAIN 2 DSM's callbacks arrive as a message to the
// application window.
#pragma once

#include "twain/core/source_manager.h"
#include "twain/window_host/win32/application_window.h"
#include "twain/window_host/win32/event_timer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace twain {

// Image is the page in the display's format, valid only while the handler
// runs; a handler that keeps the picture copies it. Not raised while the
// manager's OnBitmapAcquired is set: that one gets the page then.
using TImageAcquired = std::function<void(TCustomTwainManager* Sender, int Index,
                                          const DisplayBitmap& Image, bool& Cancel)>;
using TTransferProgress = std::function<void(TCustomTwainManager* Sender, int Index,
                                             TW_HANDLE BitmapHandle, int RowsDone, int LastRow)>;

class TTwainManager : public TCustomTwainManager
{
public:
    // WindowHandle is the current application window (win32::ApplicationWindow);
    // without one the manager has no window and the timer sends nothing.
    TTwainManager();
    ~TTwainManager() override;

    TImageAcquired OnImageAcquired;
    TTransferProgress OnTransferProgress;

    // Interval 100 ms, disabled when made; null once the destructor has run.
    win32::EventTimer* EventTimer() const { return m_eventTimer.get(); }

    void Initialize() override;
    void Finalize() override;
    void StartEventTimer() override;
    void StopEventTimer() override;
    std::int32_t RunSourceChooser() override;
    void* SourceUIParent() override;
    void DoImageAcquired(TCustomTwainManager* Sender, int Index, HBITMAP Image,
                         bool& Cancel) override;
    void DoTransferProgress(TTwainSource* Source, int Index, TW_HANDLE Bitmap, int RowsDone,
                            int LastRow) override;
    // Dispatches what the thread has queued (for at most 100 ms): the window
    // paints and queues a close, and Windows does not ghost it ("No responde")
    // during a feeder batch.
    void KeepResponsive() override;
    // The thread is system-DPI-aware while the source makes its windows:
    // drivers drawn for one DPI would come out tiny or clipped at 150-200 %
    // inside a per-monitor-aware program. Nothing where Windows has no such
    // setting.
    std::uintptr_t EnterSourceWindows() override;
    void LeaveSourceWindows(std::uintptr_t Previous) override;
    // Queued, and the application window told by a posted message.
    void QueueSourceNotification(TW_UINT32 SourceId, std::uint32_t Enabling,
                                 TW_UINT16 Notification) override;

    // Sends WM_USER to WindowHandle and waits until it is handled.
    void EventTimerTick();
    // Offers one message of the application window to the open and enabled
    // sources; true (result 0) when one took it. The message that says a
    // callback came delivers the queued notifications instead.
    bool HookMessage(win32::WindowMessage& Message);
    // Offers one message of another window, as the loop took it from the
    // queue, to the open and enabled sources; true when one took it.
    bool FilterMessage(const MSG& Message);

private:
    win32::WindowHook m_hook;
    win32::MessageFilter m_filter;
    std::unique_ptr<win32::EventTimer> m_eventTimer;
    // The window a callback's message goes to, read from the callback's thread.
    std::atomic<HWND> m_notifyWindow{nullptr};
};

} // namespace twain
