// The main window on Windows: its controls as the window definition names
// them, and the window's life between the tray and the screen. It draws what
// the scan station tells it and forwards every click, timer and notification
// to it; it holds no session logic.
#pragma once

#include "app/core/station/scan_station.h"
#include "app/core/upload/upload_options.h"
#include "app/win32/form_layout.h"
#include "app/win32/preview_painter.h"
#include "app/win32/win32_event_loop.h"
#include "platform/windows/desktop/session_notifier.h"
#include "platform/windows/desktop/tray_icon.h"
#include "platform/windows/imaging/wic_jpeg.h"
#include "platform/windows/ini/win32_profile.h"
#include "platform/windows/upload/winhttp_upload_client.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app::win32 {

// What the window takes from outside; tests point it at temporary places.
struct FormEnvironment
{
    // Folder of the session folders (ends in "\").
    std::string baseFolder;
    // Asked anew on every read and write of the settings.
    std::function<std::string()> settingsPath;
    // Ends the application once the close handling lets the close go on.
    std::function<void()> endApplication;
    // Caption of the error and notice boxes.
    std::wstring title;
    std::uint16_t port = 8090;
    app::upload::UploadOptions upload = app::upload::optionsFromEnvironment();
    // The administrator's allowed origins for the whole machine.
    std::function<app::settings::OriginSetting()> machineOrigins;
};

// The program's own places: %LOCALAPPDATA%\veltorscan\ and the documents
// folder; the end posts WM_QUIT.
FormEnvironment defaultEnvironment();

// The window handle, destroyed with its owner.
class WindowHandle
{
public:
    explicit WindowHandle(HWND handle = nullptr) : m_handle(handle) {}
    ~WindowHandle();
    WindowHandle(const WindowHandle&) = delete;
    WindowHandle& operator=(const WindowHandle&) = delete;
    void reset(HWND handle) { m_handle = handle; }
    HWND get() const { return m_handle; }

private:
    HWND m_handle;
};

class TForm1 : public app::StationView
{
public:
    using Environment = FormEnvironment;

    // Built hidden, as the window definition has it.
    explicit TForm1(Environment environment = defaultEnvironment());
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND handle() const { return m_window.get(); }
    const FormLayout& controls() const { return *m_layout; }
    const PreviewPainter& preview() const { return m_preview; }

    // Start-up steps once the window is built: the settings, and the console
    // connect and disconnect notifications of this desktop session.
    void FormCreate();
    // Another start of the program asked this one to come forward.
    void RaiseFromOtherInstance();
    // An error that escaped a handler: the error box, and the program goes on.
    void showErrorBox(const std::string& message) const;

    app::ScanStation& station() { return *m_station; }
    platform::TrayIcon& trayIcon() { return *CoolTrayIcon1; }
    const app::SessionStore& session() const { return m_station->session(); }

    // StationView
    void setCaption(const std::string& caption) override;
    void restoreFromTray() override;
    void hideToTray() override;
    bool windowShown() const override;
    void endApplication() override;
    void showPicture(const app::RgbImage& page) override;
    void clearPreview() override;
    void setTrashVisible(bool on) override;
    void showRotationPanel() override;
    void hideRotationPanel() override;
    void setScanEnabled(bool on) override;
    void setSaveEnabled(bool on) override;
    void showProgress(int page, int count) override;
    void showUploadCancel(bool shown) override;
    void showDestination(const std::string& text, bool changed) override;
    void showPageIndicator(int page, int count) override;
    app::settings::Options options() const override;
    void setOptions(const app::settings::Options& options) override;
    bool confirmDeletion() override;
    void showNotice(const std::string& text) override;
    void showError(const std::string& message) override;
    void closeScannerWindows() override;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The window's own handling; nullopt leaves the message to the system.
    std::optional<LRESULT> handle(UINT message, WPARAM wParam, LPARAM lParam);
    void command(int id, int notification);
    // wParam and lParam of WM_ENDSESSION.
    void endWithSession(WPARAM ending, LPARAM how);
    void drawItem(const DRAWITEMSTRUCT& item);
    std::optional<LRESULT> controlColours(HDC dc, HWND control);
    void eraseBackground(HDC dc);
    void arrange();
    void centreOnScreen();
    // Back to the normal window order once the clerk has the window.
    void endTopmost();

    Environment m_env;
    // Destroyed last: the station may still tell the window something while
    // it ends a scan.
    WindowHandle m_window;
    std::unique_ptr<FormLayout> m_layout;
    PreviewPainter m_preview;
    HICON m_icon = nullptr, m_smallIcon = nullptr, m_trash = nullptr;
    HBRUSH m_workspace = nullptr, m_previewBack = nullptr, m_black = nullptr;
    bool m_ending = false;
    bool m_placed = false;
    // Above every window since a /scan found the browser in front.
    bool m_topmostUntilActive = false;
    bool m_destinationChanged = false;
    Win32EventLoop m_loop;
    platform::WicJpegCodec m_jpeg;
    platform::WinHttpUploadClient m_uploadClient;
    platform::Win32Profile m_profile;
    std::unique_ptr<app::ScanStation> m_station;
    std::unique_ptr<platform::SessionNotifier> m_sessionNotifier;
    // Goes first: no click on the icon reaches a station that is going.
    std::unique_ptr<platform::TrayIcon> CoolTrayIcon1;
};

} // namespace app::win32
