// The program's icon in the notification area of the Windows taskbar, over
// Shell_NotifyIconW, for an owner window of the caller's: the icon with its
// hint, a left double-click, and a right-click menu with the heading "Escáner"
// (greyed, does nothing) and "Cerrar". The icon comes back by itself when
// Explorer re-creates the taskbar, and goes when this object goes.
//
// The whole interface with the shell is the owner's window procedure, which
// gives every message to handleMessage() first and stops when it says true
// (the tray also uses the owner's timer kRetryTimerId):
//
//   LRESULT CALLBACK TForm1Proc(HWND window, UINT message, WPARAM w, LPARAM l)
//   {
//       if (tray && tray->handleMessage(message, w, l))
//           return 0;
//       return DefWindowProcA(window, message, w, l);
//   }
//
// Everything runs on the owner's thread; the callbacks are called from inside
// handleMessage() and may destroy this object (the tray does not touch itself
// after calling one).
#pragma once

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <functional>
#include <string>

namespace platform {

// The tray menu's command identifiers (TrackPopupMenu hands back the chosen one).
enum TrayCommand : UINT {
    kTrayHeadingCommand = 1, // "Escáner"
    kTrayCloseCommand = 2,   // "Cerrar"
};

// The tray menu as a popup menu, owned by this object: "Escáner" greyed, then
// "Cerrar" enabled; neither is the default item, so a double-click on the icon
// never picks one. A null handle() when the system could not make the menu.
class TrayMenu
{
public:
    TrayMenu();
    ~TrayMenu();
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    HMENU handle() const { return m_menu; }

private:
    HMENU m_menu = nullptr;
};

class TrayIcon
{
public:
    // The message the shell sends `owner` about the icon (mouse actions on it).
    static constexpr UINT kCallbackMessage = WM_APP + 0x7e1;
    // The owner's timer that tries again while the shell refuses the icon.
    static constexpr UINT_PTR kRetryTimerId = 0x7e1;
    static constexpr UINT kRetryMs = 1000;

    // How the icon is handed to the shell: Shell_NotifyIconW, unless a test
    // stands in for a shell that is not ready.
    using ShellNotify = std::function<bool(DWORD message, NOTIFYICONDATAW& data)>;

    // Nothing is shown before show(). `owner` must outlive this object; `icon`
    // is not owned: the program's icon at the small-icon size, e.g.
    //   LoadImageA(instance, MAKEINTRESOURCEA(id), IMAGE_ICON,
    //              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0)
    // (a 32-pixel LoadIconA picture is shrunk by the shell and looks blurred).
    // The hint is the tool-tip ("Veltor Scanner"), cut at 127 characters.
    TrayIcon(HWND owner, HICON icon, std::wstring hint, ShellNotify shell = {});
    // Removes the icon from the notification area.
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // A left double-click on the icon. A single click does nothing.
    void onDoubleClick(std::function<void()> handler) { m_onDoubleClick = std::move(handler); }
    // "Cerrar" chosen in the icon's menu.
    void onClose(std::function<void()> handler) { m_onClose = std::move(handler); }

    // Puts the icon into the notification area for the life of this object.
    // False when the shell refused it: early at log-on the taskbar may not be
    // there yet, or too busy to answer in time. It is then tried again every
    // kRetryMs and when the taskbar announces itself, until the shell has it.
    bool show();
    // Changes the tool-tip; false when the shell refused it (or not shown yet).
    bool setHint(std::wstring hint);

    // True when the message was the tray's (the icon's callback message, the
    // taskbar's re-creation or the retry timer); the owner's procedure then
    // returns 0 for it.
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // The shell took the icon and it has not been removed since.
    bool added() const { return m_added; }
    HWND owner() const { return m_owner; }

private:
    NOTIFYICONDATAW iconData(UINT flags) const;
    bool add();
    void showMenu();

    HWND m_owner;
    ShellNotify m_shell;
    HICON m_icon;
    std::wstring m_hint;
    UINT m_taskbarCreated;
    bool m_wanted = false;
    bool m_added = false;
    std::function<void()> m_onDoubleClick;
    std::function<void()> m_onClose;
};

} // namespace platform
