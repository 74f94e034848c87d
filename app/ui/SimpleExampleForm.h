// The main window: its controls as the window definition names them, the tray
// icon with its menu, the two timers, and the window's life between the tray
// and the screen. Every close request goes through the handler gate, so a close
// waits while another handler of the window runs.
#pragma once

#include "app/capture/capture_flow.h"
#include "app/endpoint/control_server.h"
#include "app/review/review_flow.h"
#include "app/session/page_view.h"
#include "app/session/session_store.h"
#include "app/ui/handler_gate.h"
#include "app/upload/upload_flow.h"
#include "platform/desktop/tray_icon.h"

#include <QMenu>
#include <QTimer>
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

namespace app::ui {

class TImageHolder;

// What the window takes from outside; tests point it at temporary places.
struct FormEnvironment
{
    // Folder of the session folders (ends in "/").
    std::string baseFolder = app::defaultBaseFolder();
    // Asked anew on every read and write of the settings.
    std::function<std::string()> settingsPath;
    // Ends the application once the close handling lets the close go on.
    std::function<void()> endApplication;
    // Desktop-session notifications from logind on the system bus.
    bool watchDesktopSession = true;
    std::uint16_t port = 8090;
    app::upload::UploadOptions upload = app::upload::optionsFromEnvironment();
};

class TForm1 : public QWidget,
               public app::PageView,
               public app::upload::UploadView,
               public app::capture::CaptureView,
               public app::review::ReviewView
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
    QFrame* Panel1 = nullptr;
    QPushButton* GoAcquire = nullptr;
    QPushButton* Button1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QFrame* Panel2 = nullptr;
    TImageHolder* ImageHolder = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* pnlRot = nullptr;
    // Upload progress in the button bar, hidden while no upload runs.
    QLabel* lblProgress = nullptr;
    QProgressBar* pbProgress = nullptr;

    QMenu PopupMenu1;
    QAction* S1 = nullptr;
    QAction* N1 = nullptr;
    QTimer Timer1; // 100 ms: shows the window after a /scan
    QTimer Timer2; // 200 ms after start-up: starts the control endpoint

    // Start-up steps once the window is built. A settings file that cannot be
    // written throws after the remaining steps have run.
    void FormCreate();
    // The close handling; runs once per close request.
    void FormClose();
    void FormDestroy();
    void CoolTrayIcon1DblClick();
    void N1Click();
    void Timer1Timer();
    void Timer2Timer();
    // Console connect (1) / disconnect (2) of this desktop session.
    void WMWTSSessionChange(int reason);
    // Another start of the program asked this one to come forward.
    void RaiseFromOtherInstance();

    void LoadSettings();
    void SaveSettings();

    void RestoreFromTray();
    void HideToTray();

    // The /scan work on this thread: false for a refused id.
    bool SessionWork(const std::string& id, const std::string& script);

    // A request to close the window, queued behind any running handler.
    void requestClose() override;

    app::SessionStore& session() override { return m_session; }
    app::HandlerGate& gate() override { return m_gate; }
    app::endpoint::ControlServer& controlServer() { return IdHTTPServer1; }
    app::upload::UploadFlow& uploadFlow() { return *m_upload; }
    app::capture::CaptureFlow& captureFlow() { return *m_capture; }
    app::review::ReviewFlow& reviewFlow() { return *m_review; }
    platform::TrayIcon& trayIcon() { return CoolTrayIcon1; }
    bool quitFlag() const { return m_quit; }

    // PageView
    void showPage(const std::string& path) override;
    void clearPreview() override;
    void setSaveEnabled(bool on) override;
    void setScanEnabled(bool on) override;
    void setTrashVisible(bool on) override;

    // UploadView (the rest is shared with PageView)
    void setCaption(const std::string& caption) override;
    void showProgress(int page, int count) override;

    // CaptureView and ReviewView (the rest is shared with PageView)
    void repaintPreview() override;
    bool showSourceInterface() override;
    bool chooseSourceEachTime() override;
    void showNotice(const std::string& text) override;
    void showRotationPanel() override;
    void hideRotationPanel() override;
    bool rotationPanelVisible() override;
    bool confirmDeletion() override;
    bool acquisitionRunning() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createTitle();
    void createButtonBar();
    void createPreview();
    void createTray();
    void layoutControls();
    int px(int pixelsAt96Dpi) const;

    Environment m_env;
    app::HandlerGate m_gate;
    app::SessionStore m_session;
    bool m_quit = false;
    bool m_ending = false;
    bool m_placed = false;
    std::unique_ptr<platform::SessionNotifier> m_sessionNotifier;
    std::unique_ptr<app::upload::UploadFlow> m_upload;
    // Holds the TWAIN manager from the first scan on; goes before the session.
    std::unique_ptr<app::capture::CaptureFlow> m_capture;
    std::unique_ptr<app::review::ReviewFlow> m_review;
    // Destroyed in reverse: the tray icon goes first, then the endpoint stops.
    app::endpoint::ControlServer IdHTTPServer1;
    platform::TrayIcon CoolTrayIcon1;
};

} // namespace app::ui
