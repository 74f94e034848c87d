// The main window: its controls as the window definition names them, the tray
// icon with its menu, and the window's life between the tray and the screen.
// It draws what the scan station tells it and forwards every click, timer and
// notification to it; it holds no session logic.
#pragma once

#include "app/core/station/scan_station.h"
#include "app/core/upload/upload_options.h"
#include "app/qt/qt_event_loop.h"
#include "platform/desktop/tray_icon.h"
#include "platform/posix/imaging/jpeg.h"
#include "platform/posix/ini/private_profile.h"
#include "platform/posix/upload/curl_upload_client.h"

#include <QMenu>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace platform {
class SessionNotifier;
}

namespace app::qt {

class TImageHolder;

// What the window takes from outside; tests point it at temporary places.
struct FormEnvironment
{
    // Folder of the session folders (ends in "/").
    std::string baseFolder;
    // Asked anew on every read and write of the settings.
    std::function<std::string()> settingsPath;
    // Ends the application once the close handling lets the close go on.
    std::function<void()> endApplication;
    // Desktop-session notifications from logind on the system bus.
    bool watchDesktopSession = true;
    std::uint16_t port = 8090;
    app::upload::UploadOptions upload = app::upload::optionsFromEnvironment();
    // The administrator's allowed origins for the whole machine.
    std::function<app::settings::OriginSetting()> machineOrigins;
};

// The program's own places: the XDG cache and documents folders.
FormEnvironment defaultEnvironment();

class TForm1 : public QWidget, public app::StationView
{
    Q_OBJECT
public:
    using Environment = FormEnvironment;

    TForm1();
    explicit TForm1(Environment environment, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, in the order they are built.
    QLabel* Title = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    // "3 / 10": the page shown and how many there are, beside the title.
    QLabel* lblPages = nullptr;
    QFrame* Panel1 = nullptr;
    QPushButton* GoAcquire = nullptr;
    QPushButton* Button1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QFrame* Panel2 = nullptr;
    TImageHolder* ImageHolder = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* pnlRot = nullptr;
    // Where "Guardar >>" sends the pages, under the picture while a session is open.
    QLabel* lblDestination = nullptr;
    // Upload progress in the button bar, hidden while no upload runs.
    QLabel* lblProgress = nullptr;
    QProgressBar* pbProgress = nullptr;
    QPushButton* btnCancel = nullptr; // "Cancelar", while pages are sent

    QMenu PopupMenu1;
    QAction* S1 = nullptr;
    QAction* N1 = nullptr;

    // Start-up steps once the window is built (settings, desktop-session
    // notifications).
    void FormCreate();
    // Another start of the program asked this one to come forward.
    void RaiseFromOtherInstance();

    app::ScanStation& station() { return *m_station; }
    const app::SessionStore& session() const { return m_station->session(); }
    app::endpoint::ControlServer& controlServer() { return m_station->controlServer(); }
    platform::TrayIcon& trayIcon() { return CoolTrayIcon1; }

    // StationView
    void setCaption(const std::string& caption) override;
    void restoreFromTray() override;
    void hideToTray() override;
    bool windowShown() const override;
    void endApplication() override;
    void showPicture(const app::RgbImage& page) override;
    void clearPreview() override;
    app::PixelSize previewArea() const override;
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

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createTitle();
    void createButtonBar();
    void createPreview();
    void createTray();
    void connectControls();
    void layoutControls();
    int px(int pixelsAt96Dpi) const;

    Environment m_env;
    bool m_ending = false;
    bool m_placed = false;
    QtEventLoop m_loop;
    platform::LibjpegCodec m_jpeg;
    platform::CurlUploadClient m_uploadClient;
    platform::SimpleIniProfile m_profile;
    std::unique_ptr<platform::SessionNotifier> m_sessionNotifier;
    // Destroyed in reverse: the tray icon goes first, then the station (with
    // the endpoint and the TWAIN manager).
    std::unique_ptr<app::ScanStation> m_station;
    platform::TrayIcon CoolTrayIcon1;
};

} // namespace app::qt
