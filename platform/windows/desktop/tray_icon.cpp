#include "platform/windows/desktop/tray_icon.h"

#include <cwchar>
#include <utility>

namespace platform {

namespace {
// One icon per owner window.
constexpr UINT kIconId = 1;

bool appendItem(HMENU menu, UINT id, const wchar_t* text, UINT state)
{
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_FTYPE;
    item.fType = MFT_STRING;
    item.fState = state;
    item.wID = id;
    item.dwTypeData = const_cast<wchar_t*>(text);
    return InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &item) != FALSE;
}
} // namespace

TrayMenu::TrayMenu()
{
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    if (appendItem(menu, kTrayHeadingCommand, L"Esc\u00e1ner", MFS_GRAYED) &&
        appendItem(menu, kTrayCloseCommand, L"Cerrar", MFS_ENABLED))
        m_menu = menu;
    else
        DestroyMenu(menu);
}

TrayMenu::~TrayMenu()
{
    if (m_menu)
        DestroyMenu(m_menu);
}

TrayIcon::TrayIcon(HWND owner, HICON icon, std::wstring hint, ShellNotify shell)
    : m_owner(owner), m_shell(std::move(shell)), m_icon(icon), m_hint(std::move(hint)),
      m_taskbarCreated(RegisterWindowMessageW(L"TaskbarCreated"))
{
    if (!m_shell)
        m_shell = [](DWORD message, NOTIFYICONDATAW& data) {
            return Shell_NotifyIconW(message, &data) != FALSE;
        };
}

TrayIcon::~TrayIcon()
{
    if (m_wanted) {
        KillTimer(m_owner, kRetryTimerId);
        NOTIFYICONDATAW data = iconData(0);
        m_shell(NIM_DELETE, data);
    }
}

NOTIFYICONDATAW TrayIcon::iconData(UINT flags) const
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = m_owner;
    data.uID = kIconId;
    data.uFlags = flags;
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = m_icon;
    const size_t room = sizeof data.szTip / sizeof data.szTip[0];
    std::wcsncpy(data.szTip, m_hint.c_str(), room - 1);
    data.szTip[room - 1] = L'\0';
    return data;
}

bool TrayIcon::add()
{
    NOTIFYICONDATAW data = iconData(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    // A shell that answered too late may have taken the icon all the same (and
    // a taskbar re-created for a new DPI keeps it): then it is there to modify.
    m_added = m_shell(NIM_ADD, data) || m_shell(NIM_MODIFY, data);
    if (m_added)
        KillTimer(m_owner, kRetryTimerId);
    else
        SetTimer(m_owner, kRetryTimerId, kRetryMs, nullptr);
    return m_added;
}

bool TrayIcon::show()
{
    m_wanted = true;
    return m_added || add();
}

bool TrayIcon::setHint(std::wstring hint)
{
    m_hint = std::move(hint);
    if (!m_added)
        return false;
    NOTIFYICONDATAW data = iconData(NIF_TIP);
    return m_shell(NIM_MODIFY, data);
}

bool TrayIcon::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == m_taskbarCreated && m_taskbarCreated != 0) {
        // A new taskbar knows no icons: add ours again.
        if (m_wanted)
            add();
        return true;
    }
    if (message == WM_TIMER && wParam == kRetryTimerId) {
        if (m_wanted && !m_added)
            add();
        else
            KillTimer(m_owner, kRetryTimerId);
        return true;
    }
    if (message != kCallbackMessage || wParam != kIconId)
        return false;
    switch (static_cast<UINT>(lParam)) {
    case WM_LBUTTONDBLCLK:
        if (auto handler = m_onDoubleClick)
            handler();
        break;
    case WM_RBUTTONUP:
        showMenu();
        break;
    default:
        break;
    }
    return true;
}

void TrayIcon::showMenu()
{
    TrayMenu menu;
    if (!menu.handle())
        return;
    POINT at{};
    GetCursorPos(&at);
    // Without the owner in the foreground the menu would not close when the
    // user clicks elsewhere; the empty message afterwards lets a second
    // right-click open it again at once.
    SetForegroundWindow(m_owner);
    const UINT command = static_cast<UINT>(TrackPopupMenu(
        menu.handle(), TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, m_owner, nullptr));
    PostMessageW(m_owner, WM_NULL, 0, 0);
    if (command == kTrayCloseCommand)
        if (auto handler = m_onClose)
            handler();
}

} // namespace platform
