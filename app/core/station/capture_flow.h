// "Escanear": pages from a TWAIN scanner into the open scan session. The click
// makes the TWAIN manager once, picks and enables a source; from then on the
// manager's events store each page, give the buttons back and, on a cancel,
// throw the session's pages away. The session is busy acquiring from the click
// until the acquisition ends, so no /scan, close or other click can come
// between two pages. Main thread only.
//
// A page is encoded and written on a page writer's thread while the source
// reads the next sheets; it is listed and shown once its file is there. Two
// pages are encoded at once, and each page handed over first waits until no
// more than one other is held, so the scan never runs more than two pages
// ahead of its files; the acquisition ends only when the last one is stored.
#pragma once

#include "app/core/loop/event_loop.h"
#include "app/core/station/page_memory.h"
#include "app/core/station/page_writer.h"
#include "app/core/station/station_parts.h"
#include "twain/core/source_manager.h"

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app::capture {

// Makes the TWAIN manager: the shell's window-hosted one; tests point it at their
// own DSM. The manager raises OnDibAcquired for each page.
using ManagerFactory = std::function<std::unique_ptr<twain::TCustomTwainManager>()>;

// The message shown when no data source manager can be loaded; the places
// looked for follow it, one a line, after kTwainLookedFor.
inline constexpr char kTwainMissing[] = "Twain is not installed.";
inline constexpr char kTwainLookedFor[] = "Se buscó en:";

class CaptureFlow
{
public:
    CaptureFlow(const StationParts& parts, EventLoop& loop, ManagerFactory makeManager);
    ~CaptureFlow();

    CaptureFlow(const CaptureFlow&) = delete;
    CaptureFlow& operator=(const CaptureFlow&) = delete;

    // Click on "Escanear" while idle with a session open: the session becomes
    // busy acquiring. An attempt that starts no acquisition ends as
    // AcquireFinished does (the session idle again), also when a step throws
    // (the error then goes on).
    void GoAcquireClick();

    // OnDibAcquired: takes the page (the source's DIB) and hands it to the
    // writer, which draws and encodes it, as the next page file of the session; it is listed and
    // shown once stored. An error storing a page (folder, disk, encoding) goes on from the second
    // page event after it (or the scan's end) to the transfer, which ends the acquisition keeping
    // the pages stored so far; the page is not listed, and its number is used up when its file was
    // tried. A page handed over after it is not stored and gives its number back.
    void PageAcquired(twain::DibPage& Image);
    // OnAcquireFailed: "Escanear" back; "Guardar >>" when pages exist.
    void AcquireFailed();
    // OnAcquireCancelled: every page of the session thrown away, the one
    // being stored included.
    void DiscardPages();
    // OnAcquireFinished, once the last page is stored: "Escanear" back, pages
    // reloaded from the folder, "Guardar >>" when pages exist; the session is
    // idle again.
    void AcquireFinished();

    // The window is up for a session: the DSM is loaded and opened now, while
    // the clerk looks at the window, so that the click only opens the source
    // and scans (a SANE DSM starts its driver and finds the scanners here).
    // Silent: whatever fails is met again at the click and told then; with no
    // scanner found, the click looks afresh. Nothing while acquiring.
    void prepareScanner() noexcept;

    // The session is over: the DSM (and the scanner's driver behind it) is let
    // go until the next click loads it again, so the station in the tray holds
    // none. Nothing while acquiring.
    void releaseScanner() noexcept;

    // The preview copy of the page file at `path` when it is the newest page
    // of the scan that is ending, so the reload shows it without decoding the
    // file again; null otherwise.
    const RgbImage* previewOf(const std::string& path) const;

    // From the click until the acquisition ends.
    bool acquiring() const { return m_parts.busy.current() == Busy::Acquiring; }
    // Null until the first click with a session open.
    twain::TCustomTwainManager* manager() const { return m_manager.get(); }

private:
    // The manager, made once.
    void makeManager();
    void startAcquisition();
    void wireEvents();
    enum class Wait {
        No,
        ForRoom, // until the writer could take another page; only the pages
                 // that had to finish for that, so that what a page's event
                 // lists does not depend on the writers' pace
        ForAll,  // until every page handed over is finished
    };
    // The pages the writer has finished, stored, in scan order; a failure is
    // kept for raiseStoreFailure.
    std::vector<StoredPage> takeStored(Wait wait);
    // takeStored, then lists those pages and shows the newest.
    void listStored(Wait wait);
    // Ends the page memory reuse once the acquisition has let go of its pages.
    void endPageMemoryReuse() noexcept;
    // Throws, once, the error that kept a page from being stored.
    void raiseStoreFailure();

    StationParts m_parts;
    EventLoop& m_loop;
    ManagerFactory m_makeManager;
    std::unique_ptr<twain::TCustomTwainManager> m_manager;
    // The session the pages of this acquisition belong to.
    std::string m_sessionId;
    // The page counter before each page handed to the writer and not yet
    // listed: a page that fails before its file is tried gives its number back.
    std::deque<int> m_countersBefore;
    std::exception_ptr m_storeFailure;
    // The newest page listed in this acquisition, with its preview copy.
    std::string m_newestPath;
    RgbImage m_newestPreview;
    // From the click until the turn of the event loop after the acquisition's
    // end, when the TWAIN layer has let go of its pages too.
    std::optional<PageMemoryReuse> m_pageMemory;
    // Tells the writer's wake-ups, posted to the event loop, that the flow is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    PageWriter m_writer; // after what its wake-ups use: it goes first
};

} // namespace app::capture
