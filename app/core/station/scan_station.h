// The scan station's one owner of the session: the session state and its page
// store, the busy state that every way in asks first (see busy_state.h), the
// close handling, the settings, the two timers and the control endpoint. A
// shell builds it with its view and its platform parts, forwards every click,
// timer and notification to it, and draws what it is told. Main thread only.
#pragma once

#include "app/core/endpoint/control_server.h"
#include "app/core/loop/event_loop.h"
#include "app/core/loop/handler_gate.h"
#include "app/core/settings/origin_setting.h"
#include "app/core/station/capture_flow.h"
#include "app/core/station/review_flow.h"
#include "app/core/station/station_parts.h"
#include "app/core/station/upload_flow.h"

#include <functional>
#include <memory>
#include <string>

namespace app {

// What the platform supplies.
struct StationServices
{
    const JpegCodec& jpeg;
    upload::UploadClient& uploadClient;
    settings::PrivateProfile& profile;
    // Makes the TWAIN manager at the first scan (the shell's window-hosted one).
    capture::ManagerFactory makeManager;
};

// Where things live; tests point them at temporary places.
struct StationSetup
{
    // Folder of the session folders (absolute, ends in "/").
    std::string baseFolder;
    // The settings file's path, asked anew on every read and write; "" when
    // there is no folder to keep it in.
    std::function<std::string()> settingsPath;
    endpoint::ServerOptions server;
    // The administrator's allowed origins for every user of the machine, read
    // with the settings; no policy when empty.
    std::function<settings::OriginSetting()> machineOrigins;
};

class ScanStation
{
public:
    // Starts Timer2, which starts the control endpoint about 200 ms later.
    ScanStation(StationView& view, EventLoop& loop, StationServices services, StationSetup setup);
    // Stops the endpoint and a running upload; drops the work that waited.
    ~ScanStation();
    ScanStation(const ScanStation&) = delete;
    ScanStation& operator=(const ScanStation&) = delete;

    // Start-up once the window is built: the options are read into the check
    // boxes and written straight back. A settings file that cannot be written
    // is reported (once) and start-up goes on.
    void FormCreate();

    // --- the endpoint ---
    // A /scan's work, run through the gate: opens or resumes the session, names
    // it in the caption and starts Timer1. False for a refused id. `options`
    // (what the page asked beyond id and script) hold for the session until
    // the next /scan. An error's message names no local folder.
    bool SessionWork(const std::string& id, const std::string& script,
                     const ScanOptions& options = {});

    // --- clicks ---
    void GoAcquireClick();    // "Escanear"
    void Button1Click();      // "Guardar >>"
    void SpeedButton1Click(); // "<<"
    void SpeedButton2Click(); // ">>"
    void ImageHolderClick();  // the preview: turn the page
    void Image1Click();       // the trash icon: delete the page
    void CancelClick();       // "Cancelar" beside the upload progress
    // The preview's area grew past the picture it shows (a copy made for a
    // smaller window during a scan): the current page is drawn again from its
    // file, when the session is not busy.
    void PreviewOutgrown();

    // --- the window and the tray ---
    // A request to close the window (its close box, the system menu, Alt+F4):
    // the close handling runs once, when the session is idle. A scan under
    // way is ended first, as the scanner window's "Cancelar" would end it.
    void FormClose();
    void N1Click(); // tray "Cerrar": quit flag, then a close request
    // An installer replacing or removing the program asks it to end, as the
    // system's restart manager does: the program ends at once, without the
    // close handling, like at log-off, but the options are saved first (a
    // failure is ignored: nothing can be shown any more). The session's pages
    // stay in their folder, so the next start's first /scan resumes them.
    void EndForInstaller();
    void CoolTrayIcon1DblClick();
    // Another start of the program asked this one to come forward.
    void RaiseFromOtherInstance();
    // Console connect (1) / disconnect (2) of this desktop session. After a
    // connect the port may still be held for a moment by the station of the
    // session just left: the endpoint is tried again every second, quietly,
    // and only a port still refused after about 30 s reaches the error box.
    void WMWTSSessionChange(int reason);

    // --- state ---
    Busy busy() const { return m_busy.current(); }
    const SessionStore& session() const { return m_store; }
    // What /status and /events tell.
    StatusBoard& statusBoard() { return m_board; }
    SessionStatus currentStatus() const;
    bool quitFlag() const { return m_quit; }
    HandlerGate& gate() { return m_gate; }
    endpoint::ControlServer& controlServer() { return m_server; }
    Timer& Timer1() { return *m_timer1; } // 100 ms: shows the window after a /scan
    Timer& Timer2() { return *m_timer2; } // 200 ms after start-up: starts the endpoint
    Timer& endpointRetry() { return *m_endpointRetry; } // after a console connect
    capture::CaptureFlow& captureFlow() { return m_capture; }
    upload::UploadFlow& uploadFlow() { return m_upload; }

private:
    // The store's view of the window.
    class StorePreview : public PageView
    {
    public:
        explicit StorePreview(ScanStation& station) : m_station(station) {}
        void showPage(const std::string& path) override;
        void clearPreview() override;
        void setSaveEnabled(bool on) override;
        void setScanEnabled(bool on) override;
        void setTrashVisible(bool on) override;

    private:
        ScanStation& m_station;
    };

    void closeHandling();
    // Tells the board the open session's status.
    void publishStatus();
    void LoadSettings();
    void SaveSettings();
    void Timer1Timer();
    void Timer2Timer();
    // Shortly after Timer1 showed the window: the scanner made ready for the click.
    void prepareScanner();
    // While a close waits for a scan: the scanner's windows are closed as
    // they come, until the scan has ended.
    void endScanForClose();
    // One more try at the endpoint after a console connect.
    void retryEndpoint();
    // Reports a settings failure in the error box the first time only.
    void reportSettingsFailure(const std::string& message);

    StationView& m_view;
    settings::PrivateProfile& m_profile;
    StationSetup m_setup;
    HandlerGate m_gate;
    BusyState m_busy;
    StorePreview m_preview;
    SessionStore m_store;
    StatusBoard m_board;
    SessionProgress m_progress;
    StationParts m_parts;
    bool m_quit = false;
    bool m_settingsFailureReported = false;
    std::unique_ptr<Timer> m_timer1, m_timer2, m_scanEnding, m_endpointRetry, m_prepare;
    int m_endpointTries = 0;
    capture::CaptureFlow m_capture;
    review::ReviewFlow m_review;
    upload::UploadFlow m_upload;
    endpoint::ControlServer m_server;
};

} // namespace app
