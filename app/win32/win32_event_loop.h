// The core's event-loop seam on the thread's Win32 message loop: posted jobs
// and single-shot timers arrive as messages to a message-only window of the
// loop's own, so they run from whatever loop pumps the thread (the program's,
// a message box's, a scanner dialog's), like any other window message.
#pragma once

#include "app/core/loop/event_loop.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace app::win32 {

class Win32EventLoop : public app::EventLoop
{
public:
    // Gets the message of an exception that a job or a timer callback threw:
    // none may cross the window procedure.
    using ErrorHandler = std::function<void(const std::string& message)>;

    // Made on the thread whose loop runs the jobs; jobs still queued when it
    // goes are dropped.
    explicit Win32EventLoop(ErrorHandler onError);
    ~Win32EventLoop() override;
    Win32EventLoop(const Win32EventLoop&) = delete;
    Win32EventLoop& operator=(const Win32EventLoop&) = delete;

    void post(std::function<void()> job) override;
    std::unique_ptr<app::Timer> makeTimer(std::function<void()> onTimeout) override;

private:
    class LoopTimer;
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void runNextJob();
    void timerElapsed(UINT_PTR id);
    void guarded(const std::function<void()>& work);

    ErrorHandler m_onError;
    HWND m_window = nullptr;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs; // under m_mutex
    UINT_PTR m_nextTimerId = 1;
    std::map<UINT_PTR, LoopTimer*> m_timers;
};

} // namespace app::win32
