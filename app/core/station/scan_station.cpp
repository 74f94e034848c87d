#include "app/core/station/scan_station.h"

#include "platform/diagnostics/diagnostics.h"

#include "app/core/endpoint/web_origin.h"
#include "app/core/files/file_system.h"
#include "app/core/station/origin_rule.h"

#include <stdexcept>

namespace app {
namespace {

constexpr auto kShowDelay = std::chrono::milliseconds(100);
constexpr auto kEndpointDelay = std::chrono::milliseconds(200);
constexpr auto kEndpointRetryEvery = std::chrono::seconds(1);
constexpr int kEndpointTries = 30;
// After the window is shown: its first paint goes before the scanner's start.
constexpr auto kPrepareDelay = std::chrono::milliseconds(50);
const std::string kCaption = "Veltor Scanner";

// What the clerk reads about the upload address: never its path or query,
// which may carry a token.
std::string destinationText(const std::string& uploadUrl, bool changed)
{
    if (uploadUrl.empty())
        return "Sin destino: las páginas no se enviarán";
    const std::string lead = changed ? "Destino cambiado: " : "Destino: ";
    const auto origin = endpoint::parseOrigin(uploadUrl);
    if (!origin)
        return lead + "dirección no válida";
    std::string text = lead + origin->scheme + "://" + origin->host;
    if (origin->port != 0)
        text += ":" + std::to_string(origin->port);
    return text;
}

endpoint::ServerOptions withBoard(endpoint::ServerOptions options, StatusBoard& board)
{
    options.board = &board;
    return options;
}

SessionState stateOf(Busy busy)
{
    switch (busy) {
    case Busy::Idle:
        return SessionState::Idle;
    case Busy::Acquiring:
        return SessionState::Acquiring;
    case Busy::Rotating:
        return SessionState::Rotating;
    case Busy::Confirming:
        return SessionState::Confirming;
    case Busy::Uploading:
        return SessionState::Uploading;
    }
    return SessionState::Idle;
}

// Console connect and disconnect of this desktop session.
constexpr int kConsoleConnect = 1;
constexpr int kConsoleDisconnect = 2;

} // namespace

void ScanStation::StorePreview::showPage(const std::string& path)
{
    // The reload that ends a scan finds the newest page's copy at hand.
    if (const RgbImage* picture = m_station.m_capture.previewOf(path))
        m_station.m_view.showPicture(*picture);
    else
        m_station.m_parts.showPage(path);
}

void ScanStation::StorePreview::clearPreview()
{
    m_station.m_view.clearPreview();
}

void ScanStation::StorePreview::setSaveEnabled(bool on)
{
    m_station.m_view.setSaveEnabled(on);
}

void ScanStation::StorePreview::setScanEnabled(bool on)
{
    m_station.m_view.setScanEnabled(on);
}

void ScanStation::StorePreview::setTrashVisible(bool on)
{
    m_station.m_view.setTrashVisible(on);
}

ScanStation::ScanStation(StationView& view, EventLoop& loop, StationServices services,
                         StationSetup setup)
    : m_view(view), m_profile(services.profile), m_setup(std::move(setup)), m_gate(loop),
      m_busy(m_gate), m_preview(*this), m_store(m_setup.baseFolder, m_preview),
      m_board(outcomesFile(m_setup.baseFolder)), m_parts{view, m_store, m_busy, services.jpeg,
                                                         m_progress},
      m_timer1(loop.makeTimer([this] { Timer1Timer(); })),
      m_timer2(loop.makeTimer([this] { Timer2Timer(); })),
      m_scanEnding(loop.makeTimer([this] { endScanForClose(); })),
      m_endpointRetry(loop.makeTimer([this] { retryEndpoint(); })),
      m_prepare(loop.makeTimer([this] { prepareScanner(); })),
      m_capture(m_parts, loop, std::move(services.makeManager)), m_review(m_parts),
      m_upload(m_parts, loop, services.uploadClient, [this] { closeHandling(); }),
      m_server(
          loop, m_gate,
          [this](const std::string& id, const std::string& script, const ScanOptions& options) {
              return SessionWork(id, script, options);
          },
          withBoard(m_setup.server, m_board))
{
    m_progress.changed = [this] { publishStatus(); };
    m_busy.setObserver([this] { publishStatus(); });
    m_timer2->start(kEndpointDelay);
}

ScanStation::~ScanStation()
{
    m_server.stop();
    m_gate.dropQueued();
}

void ScanStation::FormCreate()
{
    try {
        LoadSettings();
    } catch (const std::exception& e) {
        reportSettingsFailure(e.what());
    }
    m_store.sessionId.clear();
    m_quit = false;
    m_store.pages.clear();
}

void ScanStation::LoadSettings()
{
    const std::string path = m_setup.settingsPath();
    const settings::OriginSetting machine =
        m_setup.machineOrigins ? m_setup.machineOrigins() : settings::OriginSetting{};
    OriginRule rule = originRule(machine, settings::readOrigins(m_profile, path));
    m_server.setAllowedOrigins(std::move(rule.allowed));
    if (!rule.problem.empty())
        m_view.showError(rule.problem);
    m_view.setOptions(settings::readOptions(m_profile, path));
    SaveSettings();
}

void ScanStation::SaveSettings()
{
    settings::writeOptions(m_profile, m_setup.settingsPath(), m_view.options());
}

void ScanStation::reportSettingsFailure(const std::string& message)
{
    if (m_settingsFailureReported)
        return;
    m_settingsFailureReported = true;
    m_view.showError(message);
}

SessionStatus ScanStation::currentStatus() const
{
    SessionStatus status;
    status.id = m_store.sessionId;
    status.known = status.open = !m_store.sessionId.empty();
    status.pages = static_cast<int>(m_store.pages.size());
    status.state = stateOf(m_busy.current());
    status.sent = m_progress.sent;
    status.failed = m_progress.failed;
    if (m_progress.error)
        status.error = withoutLocalFolders(*m_progress.error, m_setup.baseFolder);
    status.asked = m_progress.options;
    status.applied = m_progress.applied;
    return status;
}

void ScanStation::publishStatus()
{
    if (!m_store.sessionId.empty())
        m_board.publish(currentStatus());
}

bool ScanStation::SessionWork(const std::string& id, const std::string& script,
                              const ScanOptions& options)
{
    const bool sameSession = !m_store.sessionId.empty() && sameEntryName(m_store.sessionId, id);
    const std::string before = destinationText(m_store.uploadUrl, false);
    const SessionStatus previous = currentStatus();
    try {
        if (!m_store.OpenSession(id, script))
            return false;
    } catch (const std::exception& e) {
        throw std::runtime_error(withoutLocalFolders(e.what(), m_setup.baseFolder));
    }
    if (!sameSession) {
        if (!previous.id.empty()) {
            // Its pages were set aside: a /scan for it brings them back.
            SessionStatus ended = previous;
            ended.pages = m_store.kept().pagesOf(previous.id);
            ended.setAside = ended.pages > 0;
            m_board.ended(ended);
        }
        m_progress.reset();
    }
    m_progress.options = options;
    // What the scanner took was for the options asked before.
    m_progress.applied = {};
    if (diagnostics::enabled()) {
        if (!previous.id.empty() && !sameSession)
            diagnostics::note("session", previous.id + " set aside for another id");
        diagnostics::note("session", id + (sameSession ? " resumed, " : " opened, ") +
                                         std::to_string(m_store.pages.size()) + " pages");
    }
    const bool changed = sameSession && destinationText(script, false) != before;
    m_view.showDestination(destinationText(script, changed), changed);
    m_parts.showPageCount();
    m_view.setCaption(kCaption + " (" + id + ")");
    if (!m_timer1->isActive())
        m_timer1->start(kShowDelay);
    publishStatus();
    return true;
}

void ScanStation::GoAcquireClick()
{
    if (m_store.sessionId.empty() || !m_busy.allows(Entry::ScanClick))
        return;
    m_capture.GoAcquireClick();
}

void ScanStation::Button1Click()
{
    if (!m_busy.allows(Entry::SaveClick))
        return;
    m_upload.Button1Click();
}

void ScanStation::CancelClick()
{
    if (m_busy.allows(Entry::CancelClick))
        m_upload.cancelClick();
}

void ScanStation::SpeedButton1Click()
{
    if (!m_busy.allows(Entry::PageArrow))
        return;
    m_review.SpeedButton1Click();
    m_parts.showPageCount();
}

void ScanStation::SpeedButton2Click()
{
    if (!m_busy.allows(Entry::PageArrow))
        return;
    m_review.SpeedButton2Click();
    m_parts.showPageCount();
}

void ScanStation::PreviewOutgrown()
{
    // Waits for nothing: during a scan the next page shown fits the area.
    if (m_busy.current() != Busy::Idle || m_store.currentPage < 0 ||
        m_store.currentPage >= static_cast<int>(m_store.pages.size()))
        return;
    m_parts.showPage(m_store.pages[static_cast<std::size_t>(m_store.currentPage)]);
}

void ScanStation::ImageHolderClick()
{
    if (!m_busy.allows(Entry::PreviewClick))
        return;
    m_review.ImageHolderClick();
    m_parts.showPageCount();
}

void ScanStation::Image1Click()
{
    if (!m_busy.allows(Entry::TrashClick))
        return;
    m_review.Image1Click();
    m_parts.showPageCount();
}

void ScanStation::FormClose()
{
    endScanForClose();
    // Waits while the session is busy: the gate is held then.
    m_gate.runWhenFree([this] { closeHandling(); });
}

void ScanStation::endScanForClose()
{
    // A driver that hangs must not hold the close: its windows' close is the
    // cancel that ends it. A window that shows later (the start of the next
    // sheet) is closed at the next look.
    if (m_busy.current() != Busy::Acquiring)
        return;
    m_view.closeScannerWindows();
    m_scanEnding->start(std::chrono::milliseconds(100));
}

void ScanStation::closeHandling()
{
    // Nothing that waited may run inside this, not even while a box is open.
    const auto running = m_gate.enter();
    // A /scan that ran just before the close must not bring the window back.
    m_timer1->stop();
    m_prepare->stop();
    // A settings file that cannot be written never keeps the window open or
    // the program running; it is reported once.
    std::string settingsFailure;
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        settingsFailure = e.what();
    }
    if (!m_store.sessionId.empty()) {
        SessionStatus ended = currentStatus();
        ended.complete = m_progress.complete;
        ended.pages = m_progress.complete ? 0 : ended.pages;
        m_board.ended(ended);
    }
    m_progress.reset();
    m_store.pages.clear();
    if (diagnostics::enabled() && !m_store.sessionId.empty())
        diagnostics::note("session", m_store.sessionId + " ended, its folder removed");
    m_store.endSession(); // removes the session folder (the base folder with no session)
    m_view.clearPreview();
    m_view.setTrashVisible(false);
    m_view.showDestination("", false);
    m_parts.showPageCount();
    if (!settingsFailure.empty())
        reportSettingsFailure(settingsFailure);
    if (m_quit) {
        m_view.endApplication();
        return;
    }
    m_view.hideToTray();
    m_view.setSaveEnabled(false);
    m_capture.releaseScanner();
}

void ScanStation::N1Click()
{
    m_quit = true;
    FormClose();
}

void ScanStation::EndForInstaller()
{
    m_timer1->stop();
    try {
        SaveSettings();
    } catch (const std::exception&) {
    }
}

void ScanStation::CoolTrayIcon1DblClick()
{
    if (!m_store.sessionId.empty())
        m_view.restoreFromTray();
}

void ScanStation::RaiseFromOtherInstance()
{
    // The window comes forward when it is up; from the tray it comes only for
    // an open session, as with a double-click on the icon.
    if (m_view.windowShown() || !m_store.sessionId.empty())
        m_view.restoreFromTray();
}

void ScanStation::Timer1Timer()
{
    m_timer1->stop();
    m_view.restoreFromTray();
    m_prepare->start(kPrepareDelay);
}

void ScanStation::prepareScanner()
{
    // Only for a session whose window is up and waits for the click.
    if (m_store.sessionId.empty() || !m_view.windowShown() || m_busy.current() != Busy::Idle)
        return;
    m_capture.prepareScanner();
}

void ScanStation::Timer2Timer()
{
    m_timer2->stop();
    m_server.start(); // a port in use ends in the error box; no retry
}

void ScanStation::WMWTSSessionChange(int reason)
{
    if (reason == kConsoleDisconnect) {
        m_endpointRetry->stop();
        m_server.stop();
    } else if (reason == kConsoleConnect) {
        m_endpointTries = 0;
        retryEndpoint();
    }
}

void ScanStation::retryEndpoint()
{
    m_endpointRetry->stop();
    try {
        m_server.start();
    } catch (const std::exception& e) {
        if (++m_endpointTries < kEndpointTries) {
            m_endpointRetry->start(kEndpointRetryEvery);
            return;
        }
        m_view.showError(e.what());
    }
}

} // namespace app
