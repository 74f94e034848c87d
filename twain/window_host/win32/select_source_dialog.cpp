#include "twain/window_host/win32/select_source_dialog.h"

#include "twain/window_host/select_source_texts.h"

#include <algorithm>

namespace twain::win32 {

namespace {

constexpr char kFormClass[] = "TFormSelectSource";
constexpr char kPanelClass[] = "TPanel";

template <class T> T* selfOf(HWND window)
{
    return reinterpret_cast<T*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

void registerClasses(WNDPROC formProc, WNDPROC panelProc)
{
    WNDCLASSEXA form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = formProc;
    form.hInstance = GetModuleHandleA(nullptr);
    form.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // IDC_ARROW
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = kFormClass;
    RegisterClassExA(&form); // fails harmlessly when registered already

    WNDCLASSEXA panel = form;
    panel.lpfnWndProc = panelProc;
    panel.lpszClassName = kPanelClass;
    RegisterClassExA(&panel);
}

// The DPI functions of Windows 10 (1607) and later, looked up so that the
// program still starts without them.
using DpiForWindowFn = UINT(WINAPI*)(HWND);
using MetricsForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);

template <class Fn> Fn user32Function(const char* name)
{
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

UINT screenDpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? UINT(dpi) : 96;
}

UINT dpiOf(HWND window)
{
    static const auto forWindow = user32Function<DpiForWindowFn>("GetDpiForWindow");
    const UINT dpi = forWindow ? forWindow(window) : 0;
    return dpi ? dpi : screenDpi();
}

// The system's message font at `dpi`.
HFONT messageFont(UINT dpi)
{
    static const auto forDpi = user32Function<MetricsForDpiFn>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
        return CreateFontIndirectW(&metrics.lfMessageFont);
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return nullptr;
    // Given for the system's DPI: scaled to the monitor's.
    metrics.lfMessageFont.lfHeight =
        MulDiv(metrics.lfMessageFont.lfHeight, int(dpi), int(screenDpi()));
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

// Disables the thread's other enabled top-level windows while a modal form
// runs, and enables them again afterwards.
class ThreadWindowsDisabled
{
public:
    explicit ThreadWindowsDisabled(HWND except) : m_except(except)
    {
        EnumThreadWindows(GetCurrentThreadId(), &collect, reinterpret_cast<LPARAM>(this));
        for (HWND window : m_disabled)
            EnableWindow(window, FALSE);
    }
    ~ThreadWindowsDisabled()
    {
        for (HWND window : m_disabled)
            if (IsWindow(window))
                EnableWindow(window, TRUE);
    }
    ThreadWindowsDisabled(const ThreadWindowsDisabled&) = delete;
    ThreadWindowsDisabled& operator=(const ThreadWindowsDisabled&) = delete;

private:
    static BOOL CALLBACK collect(HWND window, LPARAM self)
    {
        auto* me = reinterpret_cast<ThreadWindowsDisabled*>(self);
        if (window != me->m_except && IsWindowVisible(window) && IsWindowEnabled(window))
            me->m_disabled.push_back(window);
        return TRUE;
    }

    HWND m_except;
    std::vector<HWND> m_disabled;
};

} // namespace

SelectSourceMetrics TFormSelectSource::metricsFor(UINT dpi)
{
    const auto scaled = [dpi](int size) { return MulDiv(size, int(dpi), 96); };
    return {scaled(OuterWidth),  scaled(OuterHeight),  scaled(PanelHeight),
            scaled(ButtonWidth), scaled(ButtonHeight), scaled(ButtonGap)};
}

TFormSelectSource::TFormSelectSource()
{
    registerClasses(&formProc, &panelProc);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    // System menu only (a close box, no minimise or maximise box); the border
    // stays sizeable.
    m_form = CreateWindowExA(WS_EX_CONTROLPARENT, kFormClass, SelectSourceCaption,
                             WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN,
                             0, 0, OuterWidth, OuterHeight, nullptr, nullptr, instance, nullptr);
    if (!m_form)
        return;
    SetWindowLongPtrA(m_form, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // On its monitor first: that monitor's DPI is the one it is drawn at.
    placeOnScreen();

    // Children in tab order: the list, then OK, then Cancel (inside the panel).
    m_list = CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", "",
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY |
                                 LBS_NOINTEGRALHEIGHT,
                             0, 0, 0, 0, m_form, nullptr, instance, nullptr);
    m_panel = CreateWindowExA(WS_EX_CONTROLPARENT, kPanelClass, "", WS_CHILD | WS_VISIBLE, 0,
                              OuterHeight, 0, PanelHeight, m_form, nullptr, instance, nullptr);
    m_ok = CreateWindowExA(0, "BUTTON", SelectSourceOkCaption,
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, ButtonWidth,
                           ButtonHeight, m_panel, reinterpret_cast<HMENU>(INT_PTR(IDOK)), instance,
                           nullptr);
    m_cancel = CreateWindowExA(0, "BUTTON", SelectSourceCancelCaption,
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0,
                               ButtonWidth, ButtonHeight, m_panel,
                               reinterpret_cast<HMENU>(INT_PTR(CancelId)), instance, nullptr);
    applyDpi(dpiOf(m_form), nullptr);
}

TFormSelectSource::~TFormSelectSource()
{
    if (m_form) {
        SetWindowLongPtrA(m_form, GWLP_USERDATA, 0);
        DestroyWindow(m_form);
    }
    if (m_font)
        DeleteObject(m_font);
}

void TFormSelectSource::placeOnScreen()
{
    POINT cursor{};
    GetCursorPos(&cursor);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoA(MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST), &monitor))
        return;
    const RECT& work = monitor.rcWork;
    // Integer division truncating toward zero, as C++ divides.
    const int left = (work.left + work.right - m_metrics.outerWidth) / 2;
    const int top = (work.top + work.bottom - m_metrics.outerHeight) / 2;
    SetWindowPos(m_form, nullptr, left, top, m_metrics.outerWidth, m_metrics.outerHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void TFormSelectSource::applyDpi(UINT dpi, const RECT* suggested)
{
    m_dpi = dpi;
    m_metrics = metricsFor(dpi);
    if (suggested)
        SetWindowPos(m_form, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    else
        placeOnScreen();
    HFONT previous = m_font;
    m_font = messageFont(dpi);
    for (HWND control : {m_list, m_ok, m_cancel})
        if (control && m_font)
            SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
    if (previous)
        DeleteObject(previous);
    if (m_panel)
        MoveWindow(m_panel, 0, 0, 0, m_metrics.panelHeight, FALSE);
    layoutControls();
}

void TFormSelectSource::layoutControls()
{
    if (!m_list || !m_panel)
        return;
    RECT client{};
    GetClientRect(m_form, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    const int panelTop = std::max(0, height - m_metrics.panelHeight);
    MoveWindow(m_panel, 0, panelTop, width, m_metrics.panelHeight, TRUE);
    MoveWindow(m_list, 0, 0, width, panelTop, TRUE);
    layoutButtons();
}

void TFormSelectSource::layoutButtons()
{
    if (!m_ok || !m_cancel)
        return;
    RECT panel{};
    GetClientRect(m_panel, &panel);
    const SelectSourceMetrics& m = m_metrics;
    const int cancelLeft = panel.right - m.buttonWidth - m.buttonGap;
    const int okLeft = cancelLeft - m.buttonWidth - m.buttonGap;
    const int top = (panel.bottom - m.buttonHeight) / 2;
    MoveWindow(m_cancel, cancelLeft, top, m.buttonWidth, m.buttonHeight, TRUE);
    MoveWindow(m_ok, okLeft, top, m.buttonWidth, m.buttonHeight, TRUE);
}

void TFormSelectSource::setEntries(const std::vector<std::string>& names, int chosenIndex)
{
    SendMessageA(m_list, LB_RESETCONTENT, 0, 0);
    for (const std::string& name : names)
        SendMessageA(m_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    int selected = 0;
    if (chosenIndex >= 0 && chosenIndex < static_cast<int>(names.size()))
        selected = chosenIndex;
    if (!names.empty())
        SendMessageA(m_list, LB_SETCURSEL, WPARAM(selected), 0);
}

int TFormSelectSource::selectedIndex() const
{
    const LRESULT selected = SendMessageA(m_list, LB_GETCURSEL, 0, 0);
    return selected == LB_ERR ? -1 : static_cast<int>(selected);
}

void TFormSelectSource::close(bool ok)
{
    m_accepted = ok;
    m_done = true;
}

bool TFormSelectSource::showModal()
{
    if (!m_form)
        return false;
    m_done = false;
    m_accepted = false;
    {
        const ThreadWindowsDisabled others(m_form);
        ShowWindow(m_form, SW_SHOW);
        SetForegroundWindow(m_form);
        SetFocus(m_list);
        MSG message;
        while (!m_done) {
            const BOOL got = GetMessageA(&message, nullptr, 0, 0);
            if (got <= 0) {
                // The application is quitting: leave, and let its loop see it.
                if (got == 0)
                    PostQuitMessage(int(message.wParam));
                break;
            }
            if (!IsDialogMessageA(m_form, &message)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        }
        ShowWindow(m_form, SW_HIDE);
    }
    return m_accepted;
}

LRESULT CALLBACK TFormSelectSource::formProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam)
{
    auto* self = selfOf<TFormSelectSource>(window);
    return self ? self->handle(message, wParam, lParam)
                : DefWindowProcA(window, message, wParam, lParam);
}

// The button panel hands its buttons' commands to the form.
LRESULT CALLBACK TFormSelectSource::panelProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam)
{
    if (message == WM_COMMAND)
        return SendMessageA(GetParent(window), message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT TFormSelectSource::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE:
        layoutControls();
        return 0;
    case WM_DPICHANGED:
        applyDpi(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (id == IDOK && (code == BN_CLICKED || lParam == 0)) {
            close(true); // the OK button, or Enter anywhere in the form
            return 0;
        }
        if (id == CancelId && code == BN_CLICKED) {
            close(false);
            return 0;
        }
        if (reinterpret_cast<HWND>(lParam) == m_list && code == LBN_DBLCLK) {
            close(true);
            return 0;
        }
        return 0; // IDCANCEL from the Esc key: Cancel is not the Esc-key button
    }
    case DM_GETDEFID:
        return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_CLOSE:
        close(false); // the close box or the system menu
        return 0;
    }
    return DefWindowProcA(m_form, message, wParam, lParam);
}

int RunSelectSourceDialog(const std::vector<std::string>& names, int chosenIndex)
{
    if (names.empty())
        return -1;
    TFormSelectSource form;
    form.setEntries(names, chosenIndex);
    return form.showModal() ? form.selectedIndex() : -1;
}

} // namespace twain::win32
