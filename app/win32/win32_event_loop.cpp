/*
 * Runs queued jobs and timer callbacks from messages sent to a hidden message-only window. post()
 * queues a job under the mutex and posts kRunJob; windowProc() answers by running one job, and
 * passes WM_TIMER to the timer registered under its id. Both kinds of callback go through
 * guarded(), which keeps exceptions out of the window procedure.
 */
#include "app/win32/win32_event_loop.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace app::win32 {

namespace {

constexpr wchar_t kClassName[] = L"VeltorEventLoop";
constexpr UINT kRunJob = WM_APP + 1;

void registerClass()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass); // fails harmlessly when registered already
}

} // namespace

class Win32EventLoop::LoopTimer : public app::Timer
{
public:
    LoopTimer(Win32EventLoop& loop, std::function<void()> onTimeout)
        : m_loop(loop), m_id(loop.m_nextTimerId++), m_onTimeout(std::move(onTimeout))
    {
        // The map holds a plain pointer and owns nothing; the destructor takes it out again. Ids
        // only count up, so a late message for a destroyed timer cannot reach a newer one.
        m_loop.m_timers[m_id] = this;
    }
    ~LoopTimer() override
    {
        stop();
        m_loop.m_timers.erase(m_id);
    }

    void start(std::chrono::milliseconds interval) override
    {
        // SetTimer on a live id restarts it.
        const auto ms =
            std::max<std::chrono::milliseconds::rep>(interval.count(), USER_TIMER_MINIMUM);
        // A failed SetTimer leaves the timer inactive, which isActive() reports. An interval of 0
        // has been raised to USER_TIMER_MINIMUM, 10 ms.
        m_active = SetTimer(m_loop.m_window, m_id, UINT(ms), nullptr) != 0;
    }
    void stop() override
    {
        if (m_active)
            KillTimer(m_loop.m_window, m_id);
        m_active = false;
    }
    bool isActive() const override { return m_active; }

    // Windows timers repeat until killed. Stopping after the callback instead would cancel a
    // restart made inside it.
    void elapsed()
    {
        stop(); // single shot; the callback may start it again
        m_onTimeout();
    }

private:
    // The loop must outlive its timers, whose destructors use its window and its map.
    Win32EventLoop& m_loop;
    UINT_PTR m_id;
    std::function<void()> m_onTimeout;
    bool m_active = false;
};

Win32EventLoop::Win32EventLoop(ErrorHandler onError) : m_onError(std::move(onError))
{
    registerClass();
    m_window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (!m_window)
        throw std::runtime_error("Cannot create the event loop's window");
    // Stored before windowProc() is installed, which finds the loop through it. Until then the
    // class's DefWindowProcW handles the creation messages.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&windowProc));
}

Win32EventLoop::~Win32EventLoop()
{
    // Messages sent during DestroyWindow then find no loop and get default handling.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
}

void Win32EventLoop::post(std::function<void()> job)
{
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    // One message per job, so jobs take turns with the other messages.
    PostMessageW(m_window, kRunJob, 0, 0);
}

std::unique_ptr<app::Timer> Win32EventLoop::makeTimer(std::function<void()> onTimeout)
{
    return std::make_unique<LoopTimer>(*this, std::move(onTimeout));
}

LRESULT CALLBACK Win32EventLoop::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kRunJob) {
        self->runNextJob();
        return 0;
    }
    if (self && message == WM_TIMER) {
        self->timerElapsed(wParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void Win32EventLoop::runNextJob()
{
    std::function<void()> job;
    {
        const std::lock_guard lock(m_mutex);
        if (m_jobs.empty())
            return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
    }
    // Runs with the mutex released, so the job can call post() itself or pump messages that run
    // further jobs.
    guarded(job);
}

void Win32EventLoop::timerElapsed(UINT_PTR id)
{
    const auto found = m_timers.find(id);
    // KillTimer does not remove a WM_TIMER already in the queue, so one may arrive after its timer
    // is gone.
    if (found == m_timers.end()) {
        KillTimer(m_window, id);
        return;
    }
    guarded([timer = found->second] { timer->elapsed(); });
}

void Win32EventLoop::guarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        // Without a handler the exception is dropped and the loop goes on.
        if (m_onError)
            m_onError(e.what());
    } catch (...) {
        if (m_onError)
            m_onError("Error desconocido");
    }
}

} // namespace app::win32
