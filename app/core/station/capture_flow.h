// "Escanear": pages from a TWAIN scanner into the open scan session. The click
// makes the TWAIN manager once, picks and enables a source; from then on the
// manager's events store each page, give the buttons back and, on a cancel,
// throw the session's pages away. The session is busy acquiring from the click
// until the acquisition ends, so no /scan, close or other click can come
// between two pages. Main thread only.
#pragma once

#include "app/core/station/station_parts.h"
#include "twain/core/source_manager.h"

#include <functional>
#include <memory>
#include <string>

namespace app::capture {

// Makes the TWAIN manager: the shell's window-hosted one; tests point it at their
// own DSM. The manager raises OnBitmapAcquired for each page.
using ManagerFactory = std::function<std::unique_ptr<twain::TCustomTwainManager>()>;

// The message shown when no data source manager can be loaded.
inline constexpr char kTwainMissing[] = "Twain is not installed.";

class CaptureFlow
{
public:
    CaptureFlow(const StationParts& parts, ManagerFactory makeManager);
    ~CaptureFlow();

    CaptureFlow(const CaptureFlow&) = delete;
    CaptureFlow& operator=(const CaptureFlow&) = delete;

    // Click on "Escanear" while idle with a session open: the session becomes
    // busy acquiring. An attempt that starts no acquisition ends as
    // AcquireFinished does (the session idle again), also when a step throws
    // (the error then goes on).
    void GoAcquireClick();

    // OnBitmapAcquired: stores the page as the next page file of the session,
    // lists it and shows it. An error (folder, disk, encoding) goes on to the
    // transfer, which ends the acquisition keeping the pages stored so far.
    void PageAcquired(const twain::DisplayBitmap& Image);
    // OnAcquireFailed: "Escanear" back; "Guardar >>" when pages exist.
    void AcquireFailed();
    // OnAcquireCancelled: every page of the session thrown away.
    void DiscardPages();
    // OnAcquireFinished: "Escanear" back, pages reloaded from the folder,
    // "Guardar >>" when pages exist; the session is idle again.
    void AcquireFinished();

    // From the click until the acquisition ends.
    bool acquiring() const { return m_parts.busy.current() == Busy::Acquiring; }
    // Null until the first click with a session open.
    twain::TCustomTwainManager* manager() const { return m_manager.get(); }

private:
    void startAcquisition();
    void wireEvents();

    StationParts m_parts;
    ManagerFactory m_makeManager;
    std::unique_ptr<twain::TCustomTwainManager> m_manager;
    // The session the pages of this acquisition belong to.
    std::string m_sessionId;
};

} // namespace app::capture
