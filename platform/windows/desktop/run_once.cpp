#include "platform/windows/desktop/run_once.h"

#include <utility>

namespace platform {

HWND findApplicationWindow(const std::string& title, HWND except)
{
    HWND window = nullptr;
    while ((window = FindWindowExA(nullptr, window, "TApplication", title.c_str())))
        if (window != except)
            return window;
    return nullptr;
}

RunOnce::RunOnce(std::string title) : m_title(std::move(title)) {}

RunOnce::~RunOnce()
{
    if (m_mutex)
        CloseHandle(m_mutex);
}

bool RunOnce::acquire(HWND ownWindow)
{
    if (m_mutex)
        return true;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, m_title.c_str());
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (mutex && !existed) {
        m_mutex = mutex;
        return true;
    }
    if (mutex)
        CloseHandle(mutex);
    if (HWND running = findApplicationWindow(m_title, ownWindow)) {
        // This start came from the clerk (or the browser in front), so it may
        // bring a window forward; the running station may now do so too.
        DWORD runningProcess = 0;
        GetWindowThreadProcessId(running, &runningProcess);
        if (runningProcess)
            AllowSetForegroundWindow(runningProcess);
        if (IsIconic(running))
            ShowWindow(running, SW_RESTORE);
        else
            BringWindowToTop(running);
    }
    return false;
}

} // namespace platform
