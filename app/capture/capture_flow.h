// "Escanear": pages from a TWAIN scanner into the open scan session. The click
// makes the window's TWAIN manager once, picks and enables a source; from then
// on the manager's events store each page, give the buttons back and, on a
// cancel, throw the session's pages away. Main thread only.
#pragma once

#include "app/capture/capture_view.h"
#include "twain/window_host/twain_manager.h"

#include <QImage>

#include <functional>
#include <memory>

namespace app::capture {

// Makes the window's TWAIN manager; tests point it at their own DSM.
using ManagerFactory = std::function<std::unique_ptr<twain::TTwainManager>()>;

// The message shown when no data source manager can be loaded.
inline constexpr char kTwainMissing[] = "Twain is not installed.";

class CaptureFlow
{
public:
    explicit CaptureFlow(CaptureView& view, ManagerFactory makeManager = {});
    ~CaptureFlow();

    CaptureFlow(const CaptureFlow&) = delete;
    CaptureFlow& operator=(const CaptureFlow&) = delete;

    // Click on "Escanear". Does nothing without an open session or while an
    // acquisition runs. An attempt that starts no acquisition ends as
    // AcquireFinished does, also when a step throws (the error then goes on).
    void GoAcquireClick();

    // OnImageAcquired: stores the page as the next page file of the session,
    // lists it and shows it. An error (folder, disk, encoding) goes on to the
    // transfer, which ends the acquisition keeping the pages stored so far.
    void PageAcquired(twain::TCustomTwainManager* Sender, int Index, const QImage& Image,
                      bool& Cancel);
    // OnAcquireFailed: "Escanear" back; "Guardar >>" when pages exist.
    void AcquireFailed(twain::TCustomTwainManager* Sender, int Index, TW_UINT16 ReturnCode,
                       TW_UINT16 ConditionCode);
    // OnAcquireCancelled: every page of the session thrown away.
    void DiscardPages(twain::TCustomTwainManager* Sender, int Index);
    // OnAcquireFinished: "Escanear" back, pages reloaded from the folder,
    // "Guardar >>" when pages exist.
    void AcquireFinished(twain::TCustomTwainManager* Sender, int Index, bool Cancelled);

    // From an enabled source until OnAcquireFinished.
    bool acquiring() const { return m_acquiring; }
    // Null until the first click with a session open.
    twain::TTwainManager* manager() const { return m_manager.get(); }

private:
    void startAcquisition();
    void endAttempt();

    CaptureView& m_view;
    ManagerFactory m_makeManager;
    std::unique_ptr<twain::TTwainManager> m_manager;
    bool m_acquiring = false;
};

} // namespace app::capture
