// The program entry: application window, single-instance check, main window,
// then the message loop with the window in the tray.
#include "app/win32/SimpleExampleForm.h"
#include "app/win32/app_title.h"
#include "app/win32/wide_text.h"
#include "platform/windows/desktop/run_once.h"
#include "twain/window_host/win32/application_window.h"

#include <windows.h>

namespace {

// Libraries loaded by name come from the system folder only: a DLL planted
// beside a document or in the current folder never runs inside the station.
// Looked up, so that a Windows 7 without its loader update still starts.
void restrictLibrarySearch()
{
    using SetDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const auto setDirectories = reinterpret_cast<SetDirectoriesFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDirectories)
        setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Crisp at every monitor's DPI: the window scales its own controls.
void declarePerMonitorDpiAwareness()
{
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    const auto setContext = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32"), "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2; the manifest says it for
    // systems that read it there.
    if (setContext)
        setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    restrictLibrarySearch();
    declarePerMonitorDpiAwareness();
    const std::wstring title = app::win32::applicationTitle();

    // The hidden application window: the DSM's parent and the one a later
    // start looks for.
    twain::win32::ApplicationWindow application(app::win32::ansi(title));

    // A second start asks the first to come forward and ends: no window, no
    // message, no file written or removed.
    platform::RunOnce VrRunOnce1(app::win32::ansi(title));
    if (!VrRunOnce1.acquire(application.handle()))
        return 0;

    // An installer that ends this station through the system's restart
    // manager (as one running for the whole machine does, from another
    // session) starts it again afterwards. Not after a crash, a hang or a
    // reboot: the log-on start does that.
    RegisterApplicationRestart(L"", RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);

    app::win32::FormEnvironment environment = app::win32::defaultEnvironment();
    environment.title = title;
    app::win32::TForm1 Form1(std::move(environment));
    Form1.FormCreate();

    // Tab and the arrow keys move between the window's controls.
    application.onDialogMessage = [&Form1](MSG& message) {
        return IsDialogMessageW(Form1.handle(), &message) != FALSE;
    };
    MSG message{};
    // Each message is offered to an enabled scanner source first.
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        application.dispatchQueued(message);
    application.onDialogMessage = nullptr;
    return int(message.wParam);
}
