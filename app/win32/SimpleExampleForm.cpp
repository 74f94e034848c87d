#include "app/win32/SimpleExampleForm.h"

#include "app/win32/app_title.h"
#include "app/win32/message_boxes.h"
#include "app/win32/other_instance.h"
#include "app/win32/resource_ids.h"
#include "app/win32/wide_text.h"
#include "platform/windows/folders/win32_folders.h"
#include "platform/windows/ini/machine_policy.h"
#include "twain/window_host/win32/twain_manager.h"

#include <commctrl.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace app::win32 {

namespace {

constexpr wchar_t kClassName[] = L"TForm1";
constexpr wchar_t kCaption[] = L"Veltor Scanner";
const COLORREF kPreviewColour = RGB(42, 42, 42);

// The per-monitor DPI functions exist from Windows 10 on; older systems have
// one DPI for every window.
UINT windowDpi(HWND window)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32"), "GetDpiForWindow")));
    if (getDpi)
        if (const UINT dpi = getDpi(window))
            return dpi;
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? UINT(dpi) : 96;
}

// The outer size of a window whose client area is `width` x `height`.
SIZE outerSize(HWND window, int width, int height, UINT dpi)
{
    RECT rect{0, 0, width, height};
    const auto style = DWORD(GetWindowLongPtrW(window, GWL_STYLE));
    const auto exStyle = DWORD(GetWindowLongPtrW(window, GWL_EXSTYLE));
    using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = reinterpret_cast<AdjustForDpiFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32"), "AdjustWindowRectExForDpi")));
    if (!adjust || !adjust(&rect, style, FALSE, exStyle, dpi))
        AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void registerClass()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass); // fails harmlessly when registered already
}

HICON loadIcon(int id, int size)
{
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id),
                                         IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

std::string messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Error desconocido";
    }
}

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A window callback has the system's calling convention, which on x86 no
// lambda has.
BOOL CALLBACK closeIfOwnedBy(HWND window, LPARAM owner)
{
    if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) == reinterpret_cast<HWND>(owner))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

} // namespace

FormEnvironment defaultEnvironment()
{
    return FormEnvironment{
        .baseFolder = platform::defaultBaseFolder(),
        .settingsPath =
            [] {
                return app::settings::settingsFilePath(platform::documentsFolder(),
                                                       environmentValue("USERPROFILE"));
            },
        .endApplication = [] { PostQuitMessage(0); },
        .title = applicationTitle(),
        .port = 8090,
        .upload = app::upload::optionsFromEnvironment(),
        .machineOrigins = [] { return platform::readMachineOrigins(); },
    };
}

WindowHandle::~WindowHandle()
{
    if (m_handle) {
        SetWindowLongPtrW(m_handle, GWLP_USERDATA, 0);
        DestroyWindow(m_handle);
    }
}

TForm1::TForm1(Environment environment)
    : m_env(std::move(environment)),
      m_loop([this](const std::string& message) { showErrorBox(message); }),
      m_uploadClient(m_env.upload)
{
    m_icon = loadIcon(VELTOR_ICON_APPLICATION, GetSystemMetrics(SM_CXICON));
    m_smallIcon = loadIcon(VELTOR_ICON_APPLICATION, GetSystemMetrics(SM_CXSMICON));
    registerClass();
    m_workspace = CreateSolidBrush(GetSysColor(COLOR_APPWORKSPACE));
    m_previewBack = CreateSolidBrush(kPreviewColour);
    m_black = CreateSolidBrush(RGB(0, 0, 0));

    m_window.reset(CreateWindowExW(0, kClassName, kCaption, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                   CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr));
    if (!m_window.get())
        throw std::runtime_error("Cannot create the main window");
    // The window's own icons: they go with this window, not with the class.
    SendMessageW(handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageW(handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
    const UINT dpi = windowDpi(handle());
    m_layout = std::make_unique<FormLayout>(handle(), dpi);
    m_trash = loadIcon(VELTOR_ICON_TRASH, 48);
    SetWindowLongPtrW(handle(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&windowProc));
    const SIZE outer =
        outerSize(handle(), m_layout->px(kClientWidth), m_layout->px(kClientHeight), dpi);
    SetWindowPos(handle(), nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    arrange();

    m_station = std::make_unique<app::ScanStation>(
        *this, m_loop,
        app::StationServices{
            .jpeg = m_jpeg,
            .uploadClient = m_uploadClient,
            .profile = m_profile,
            .makeManager = [] { return std::make_unique<twain::TTwainManager>(); },
        },
        app::StationSetup{
            .baseFolder = m_env.baseFolder,
            .settingsPath = m_env.settingsPath,
            .server = {.port = m_env.port},
            .machineOrigins = m_env.machineOrigins,
        });

    // The icon stays in the notification area for the program's whole life.
    CoolTrayIcon1 = std::make_unique<platform::TrayIcon>(handle(), m_smallIcon, kCaption);
    CoolTrayIcon1->onDoubleClick([this] { m_station->CoolTrayIcon1DblClick(); });
    CoolTrayIcon1->onClose([this] { m_station->N1Click(); });
    CoolTrayIcon1->show();

    // Last, once nothing here can throw any more: the application window
    // must never call into a window that was not made.
    if (auto* application = twain::win32::ApplicationWindow::current()) {
        // Errors of the TWAIN events, raised inside the application window's
        // messages, go to the same box.
        application->onError = [this](std::exception_ptr error) { showErrorBox(messageOf(error)); };
        // A later start knocks at the application window; an installer that
        // replaces the program asks it there to end, as the system's restart
        // manager does, with the session-end message.
        application->onMessage = [this](twain::win32::WindowMessage& message) {
            if (message.message == WM_ENDSESSION)
                endWithSession(message.wParam, message.lParam);
            else if (isRaiseRequest(message))
                RaiseFromOtherInstance();
            return false;
        };
    }
}

TForm1::~TForm1()
{
    if (auto* application = twain::win32::ApplicationWindow::current()) {
        application->onError = nullptr;
        application->onMessage = nullptr;
    }
    CoolTrayIcon1.reset();
    m_sessionNotifier.reset();
    // The station next: it may still tell the window something while it ends
    // a scan.
    m_station.reset();
    SetWindowLongPtrW(handle(), GWLP_USERDATA, 0);
    for (HICON icon : {m_icon, m_smallIcon, m_trash})
        if (icon)
            DestroyIcon(icon);
    for (HBRUSH brush : {m_workspace, m_previewBack, m_black})
        DeleteObject(brush);
}

void TForm1::FormCreate()
{
    m_station->FormCreate();
    m_sessionNotifier = std::make_unique<platform::SessionNotifier>(
        handle(), [this](int reason) { m_station->WMWTSSessionChange(reason); });
}

void TForm1::RaiseFromOtherInstance()
{
    m_station->RaiseFromOtherInstance();
}

void TForm1::showErrorBox(const std::string& message) const
{
    app::win32::showErrorBox(m_env.title, widen(message));
}

LRESULT CALLBACK TForm1::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    // No exception may cross the window procedure: the handler's remaining
    // steps are skipped and the program goes on after the box.
    try {
        if (self->CoolTrayIcon1 && self->CoolTrayIcon1->handleMessage(message, wParam, lParam))
            return 0;
        if (self->m_sessionNotifier &&
            self->m_sessionNotifier->handleMessage(message, wParam, lParam))
            return 0;
        if (const auto result = self->handle(message, wParam, lParam))
            return *result;
    } catch (const std::exception& e) {
        self->showErrorBox(e.what());
        return 0;
    } catch (...) {
        self->showErrorBox("Error desconocido");
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

std::optional<LRESULT> TForm1::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE)
            endTopmost();
        return std::nullopt;
    case WM_DRAWITEM:
        drawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        return controlColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_ERASEBKGND:
        eraseBackground(reinterpret_cast<HDC>(wParam));
        return 1;
    case WM_SETCURSOR:
        if (reinterpret_cast<HWND>(wParam) == m_layout->Image1) {
            SetCursor(LoadCursorA(nullptr, IDC_HAND));
            return TRUE;
        }
        return std::nullopt;
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED)
            hideToTray(); // minimizing goes to the tray, from wherever it came
        else
            arrange();
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_MINIMIZE) {
            hideToTray();
            return 0;
        }
        return std::nullopt;
    case WM_DPICHANGED: {
        m_layout->setDpi(HIWORD(wParam));
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(handle(), nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        arrange();
        return 0;
    }
    case WM_CLOSE:
        // The close handling decides; it may have to wait for the session.
        if (!m_ending && m_station)
            m_station->FormClose();
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        endWithSession(wParam, lParam);
        return 0;
    default:
        return std::nullopt;
    }
}

void TForm1::endWithSession(WPARAM ending, LPARAM how)
{
    // Log-off, shut-down or an installer: no close handling, the pages stay.
    // Only an installer's request (the restart manager's) saves the options.
    if (!ending || m_ending)
        return;
    m_ending = true;
    if (m_station && (how & ENDSESSION_CLOSEAPP))
        m_station->EndForInstaller();
    m_env.endApplication();
}

void TForm1::command(int id, int notification)
{
    if (!m_station)
        return;
    // Two quick clicks on a picture are two clicks.
    const bool click = notification == BN_CLICKED ||
                       (notification == STN_DBLCLK && (id == IdImageHolder || id == IdImage1));
    if (!click)
        return;
    switch (id) {
    case IdGoAcquire:
        m_station->GoAcquireClick();
        break;
    case IdButton1:
        m_station->Button1Click();
        break;
    case IdCancel:
        m_station->CancelClick();
        break;
    case IdSpeedButton1:
        m_station->SpeedButton1Click();
        break;
    case IdSpeedButton2:
        m_station->SpeedButton2Click();
        break;
    case IdImageHolder:
        m_station->ImageHolderClick();
        break;
    case IdImage1:
        m_station->Image1Click();
        break;
    default:
        break; // the check boxes tick themselves; the options are read when needed
    }
}

void TForm1::drawItem(const DRAWITEMSTRUCT& item)
{
    if (item.hwndItem == m_layout->ImageHolder) {
        m_preview.paint(item.hDC, item.rcItem, kPreviewColour);
    } else if (item.hwndItem == m_layout->Image1) {
        // The picture shows through the icon's clear parts, as on Linux: the
        // preview is drawn again beneath it, moved to where the icon lies on it.
        FillRect(item.hDC, &item.rcItem, m_previewBack);
        RECT holder{};
        GetClientRect(m_layout->ImageHolder, &holder);
        POINT at{0, 0};
        MapWindowPoints(m_layout->Image1, m_layout->ImageHolder, &at, 1);
        POINT origin{};
        SetViewportOrgEx(item.hDC, -at.x, -at.y, &origin);
        m_preview.paint(item.hDC, holder, kPreviewColour);
        SetViewportOrgEx(item.hDC, origin.x, origin.y, nullptr);
        if (m_trash)
            DrawIconEx(item.hDC, item.rcItem.left, item.rcItem.top, m_trash,
                       item.rcItem.right - item.rcItem.left, item.rcItem.bottom - item.rcItem.top,
                       0, nullptr, DI_NORMAL);
    }
}

std::optional<LRESULT> TForm1::controlColours(HDC dc, HWND control)
{
    const FormLayout& c = *m_layout;
    if (control == c.Title || control == c.lblPages) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOW));
        SetBkColor(dc, GetSysColor(COLOR_APPWORKSPACE));
        return reinterpret_cast<LRESULT>(m_workspace);
    }
    if (control == c.pnlRot) {
        SetTextColor(dc, RGB(255, 255, 0));
        SetBkColor(dc, RGB(0, 0, 0));
        return reinterpret_cast<LRESULT>(m_black);
    }
    if (control == c.lblDestination) {
        // A destination that a /scan has just changed stands out.
        SetTextColor(dc, m_destinationChanged ? RGB(255, 255, 0) : RGB(200, 200, 200));
        SetBkColor(dc, kPreviewColour);
        return reinterpret_cast<LRESULT>(m_previewBack);
    }
    return std::nullopt;
}

void TForm1::eraseBackground(HDC dc)
{
    RECT client{};
    GetClientRect(handle(), &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    const RECT title = m_layout->titleRect(), preview = m_layout->previewRect();
    FillRect(dc, &title, m_workspace);
    FillRect(dc, &preview, m_previewBack);
}

void TForm1::arrange()
{
    RECT client{};
    GetClientRect(handle(), &client);
    m_layout->arrange(client.right, client.bottom);
    InvalidateRect(handle(), nullptr, TRUE);
}

void TForm1::centreOnScreen()
{
    RECT frame{};
    GetWindowRect(handle(), &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(handle(), MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    SetWindowPos(handle(), nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::setCaption(const std::string& caption)
{
    SetWindowTextW(handle(), widen(caption).c_str());
}

void TForm1::restoreFromTray()
{
    if (!m_placed) {
        m_placed = true;
        centreOnScreen();
    }
    ShowWindow(handle(), IsIconic(handle()) ? SW_RESTORE : SW_SHOW);
    if (SetForegroundWindow(handle()) && GetForegroundWindow() == handle())
        return;
    // Windows keeps the focus with the browser that asked for the scan and
    // only flashes the taskbar button: the window stays above every other one
    // until the clerk activates it, and flashes until then.
    SetWindowPos(handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    m_topmostUntilActive = true;
    FLASHWINFO flash{sizeof flash, handle(), FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&flash);
}

void TForm1::endTopmost()
{
    if (!m_topmostUntilActive)
        return;
    m_topmostUntilActive = false;
    SetWindowPos(handle(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TForm1::hideToTray()
{
    endTopmost();
    ShowWindow(handle(), SW_HIDE);
}

bool TForm1::windowShown() const
{
    return IsWindowVisible(handle());
}

void TForm1::endApplication()
{
    m_ending = true;
    ShowWindow(handle(), SW_HIDE);
    m_env.endApplication();
}

void TForm1::showPicture(const app::RgbImage& page)
{
    m_preview.setPicture(page);
    // Painted now: pages arrive while the message loop is not turning.
    InvalidateRect(m_layout->ImageHolder, nullptr, FALSE);
    UpdateWindow(m_layout->ImageHolder);
    // The trash icon shows the picture through it.
    InvalidateRect(m_layout->Image1, nullptr, FALSE);
    UpdateWindow(m_layout->Image1);
}

void TForm1::clearPreview()
{
    m_preview.clear();
    InvalidateRect(m_layout->ImageHolder, nullptr, FALSE);
    InvalidateRect(m_layout->Image1, nullptr, FALSE);
}

void TForm1::setTrashVisible(bool on)
{
    ShowWindow(m_layout->Image1, on ? SW_SHOW : SW_HIDE);
}

void TForm1::showRotationPanel()
{
    m_layout->centreRotationPanel();
    SetWindowPos(m_layout->pnlRot, HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    UpdateWindow(m_layout->pnlRot);
}

void TForm1::hideRotationPanel()
{
    ShowWindow(m_layout->pnlRot, SW_HIDE);
}

void TForm1::setScanEnabled(bool on)
{
    EnableWindow(m_layout->GoAcquire, on);
}

void TForm1::setSaveEnabled(bool on)
{
    EnableWindow(m_layout->Button1, on);
}

void TForm1::showProgress(int page, int count)
{
    const bool shown = count > 0;
    if (shown) {
        const std::string text =
            "Enviando página " + std::to_string(page) + " de " + std::to_string(count);
        SetWindowTextW(m_layout->lblProgress, widen(text).c_str());
        SendMessageW(m_layout->pbProgress, PBM_SETRANGE32, 0, count);
        SendMessageW(m_layout->pbProgress, PBM_SETPOS, WPARAM(page), 0);
    }
    for (HWND control : {m_layout->lblProgress, m_layout->pbProgress}) {
        ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
        UpdateWindow(control);
    }
}

void TForm1::showUploadCancel(bool shown)
{
    ShowWindow(m_layout->btnCancel, shown ? SW_SHOW : SW_HIDE);
}

void TForm1::showDestination(const std::string& text, bool changed)
{
    m_destinationChanged = changed;
    m_layout->setDestinationEmphasis(changed);
    SetWindowTextW(m_layout->lblDestination, widen(text).c_str());
    ShowWindow(m_layout->lblDestination, text.empty() ? SW_HIDE : SW_SHOW);
    InvalidateRect(m_layout->lblDestination, nullptr, TRUE);
}

void TForm1::showPageIndicator(int page, int count)
{
    const std::string text = std::to_string(page) + " / " + std::to_string(count);
    SetWindowTextW(m_layout->lblPages, widen(text).c_str());
    ShowWindow(m_layout->lblPages, count > 0 ? SW_SHOW : SW_HIDE);
}

app::settings::Options TForm1::options() const
{
    return {IsDlgButtonChecked(handle(), IdCheckBox1) == BST_CHECKED,
            IsDlgButtonChecked(handle(), IdCheckBox2) == BST_CHECKED};
}

void TForm1::setOptions(const app::settings::Options& options)
{
    CheckDlgButton(handle(), IdCheckBox1, options.showUi ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(handle(), IdCheckBox2, options.selectDevice ? BST_CHECKED : BST_UNCHECKED);
}

bool TForm1::confirmDeletion()
{
    return askDeleteCurrentPage(handle());
}

void TForm1::showNotice(const std::string& text)
{
    showNoticeBox(m_env.title, widen(text));
}

void TForm1::showError(const std::string& message)
{
    showErrorBox(message);
}

void TForm1::closeScannerWindows()
{
    // A TWAIN driver's dialogs are owned by the window the scan was asked
    // from: each is asked to close, as its close box would.
    EnumThreadWindows(GetCurrentThreadId(), &closeIfOwnedBy, reinterpret_cast<LPARAM>(handle()));
}

} // namespace app::win32
