// One instance per desktop on Windows: a named mutex whose name is the
// application title. A later start finds the running instance's application
// window by that title, brings it forward and gives up.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

class RunOnce
{
public:
    explicit RunOnce(std::string title);
    ~RunOnce();
    RunOnce(const RunOnce&) = delete;
    RunOnce& operator=(const RunOnce&) = delete;

    // True for the first instance, which keeps the mutex until this object
    // goes. False when the mutex already existed or could not be made at all:
    // the running instance's application window (found by its title, leaving
    // `ownWindow` out) has then been restored when minimized, else brought to
    // the top. A second instance shows nothing and changes nothing else.
    bool acquire(HWND ownWindow);

private:
    std::string m_title;
    HANDLE m_mutex = nullptr;
};

// The top-level application window ("TApplication") titled `title`, other
// than `except`; null when there is none.
HWND findApplicationWindow(const std::string& title, HWND except);

} // namespace platform
