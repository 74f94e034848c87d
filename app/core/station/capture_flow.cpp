#include "app/core/station/capture_flow.h"

#include "app/core/station/scan_negotiation.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace app::capture {

CaptureFlow::CaptureFlow(const StationParts& parts, EventLoop& loop, ManagerFactory makeManager)
    : m_parts(parts), m_loop(loop), m_makeManager(std::move(makeManager)),
      m_writer(parts.jpeg, [this, alive = std::weak_ptr<bool>(m_alive)] {
          // A stored page is listed and shown as soon as the main thread turns
          // its loop (under the source's progress window, while it reads).
          m_loop.post([this, alive] {
              if (alive.lock() && acquiring())
                  listStored(Wait::No);
          });
      })
{
}

CaptureFlow::~CaptureFlow() = default;

void CaptureFlow::GoAcquireClick()
{
    m_parts.busy.enter(Busy::Acquiring);
    if (!m_pageMemory)
        m_pageMemory.emplace();
    m_sessionId = m_parts.store.sessionId;
    m_parts.view.setScanEnabled(false);
    m_parts.view.setSaveEnabled(false);
    try {
        startAcquisition();
    } catch (...) {
        // The buttons come back and the session is idle before the error goes
        // to the error box.
        try {
            if (acquiring())
                AcquireFinished();
        } catch (...) {
        }
        if (acquiring())
            m_parts.busy.leave();
        endPageMemoryReuse();
        throw;
    }
}

void CaptureFlow::wireEvents()
{
    // Pages as the source's DIBs: the writer draws them, not the window's thread.
    m_manager->OnDibAcquired = [this](twain::TCustomTwainManager*, int, twain::DibPage& page,
                                      bool&) { PageAcquired(page); };
    m_manager->OnAcquireFailed = [this](twain::TCustomTwainManager*, int, TW_UINT16, TW_UINT16) {
        AcquireFailed();
    };
    m_manager->OnAcquireCancelled = [this](twain::TCustomTwainManager*, int) { DiscardPages(); };
    m_manager->OnAcquireFinished = [this](twain::TCustomTwainManager*, int, bool) {
        AcquireFinished();
    };
}

void CaptureFlow::makeManager()
{
    if (m_manager)
        return;
    m_manager = m_makeManager();
    wireEvents();
}

void CaptureFlow::prepareScanner() noexcept
{
    if (acquiring())
        return;
    try {
        makeManager();
        if (!m_manager->LoadDSM())
            return;
        m_manager->SetOpenDSM(true);
        if (m_manager->IsDSMOpen() && m_manager->SourceCount() == 0)
            m_manager->SetOpenDSM(false);
    } catch (...) {
        // The click does it again and tells the clerk.
    }
}

void CaptureFlow::startAcquisition()
{
    makeManager();
    m_parts.store.currentPage = 0;

    if (!m_manager->LoadDSM()) {
        // Whoever installs the scanner's driver sees where it was expected.
        std::string notice = kTwainMissing;
        notice += "\n\n";
        notice += kTwainLookedFor;
        for (const auto& place : m_manager->DSMPlaces())
            notice += "\n" + place.path;
        m_parts.view.showNotice(notice);
        AcquireFinished();
        return;
    }
    m_manager->SetOpenDSM(true);
    m_manager->SetChosenIndex(m_parts.view.options().selectDevice ? -1 : 0);
    if (!m_manager->ChosenSource() && m_manager->ChosenIndex() == -1)
        m_manager->ChooseSource();
    twain::TTwainSource* source = m_manager->ChosenSource();
    if (!source) {
        // With no scanner listed at all, the next click opens the manager
        // afresh: a scanner switched on since, or a driver that failed while
        // it listed them, is looked for again.
        if (m_manager->SourceCount() == 0)
            m_manager->SetOpenDSM(false);
        AcquireFinished();
        return;
    }

    source->SetOpenDS(true);
    const ScanOptions& asked = m_parts.progress.options;
    if (asked.asksScanner() && source->IsOpen()) {
        m_parts.progress.applied = negotiateScanSettings(*source, asked);
        m_parts.progress.notify();
    }
    source->ShowUI = asked.showUi.value_or(m_parts.view.options().showUi);
    source->SetEnableDS(true);
    // A source that ran its whole acquisition inside the enable request has
    // finished (and was freed by the manager's reset) by now.
    if (!acquiring())
        return;
    if (!source->IsEnabled()) {
        // Not kept open: an open source may hold the device for nothing.
        source->SetOpenDS(false);
        AcquireFinished();
    }
}

void CaptureFlow::PageAcquired(twain::DibPage& Image)
{
    if (!m_parts.busy.allows(Entry::TwainEvent))
        return;
    SessionStore& session = m_parts.store;
    if (session.sessionId != m_sessionId)
        throw std::logic_error("A page arrived for another session");
    listStored(Wait::ForRoom);
    raiseStoreFailure();
    if (!Image.valid() || Image.width() <= 0 || Image.height() <= 0)
        throw std::runtime_error("The scanner delivered an empty page");

    const int counterBefore = session.pageCounter;
    const std::string path = session.takeNextPagePath();
    m_countersBefore.push_back(counterBefore);
    try {
        // The pixels are the writer's now: the TWAIN layer frees what is left.
        // A web page that asked for settings gets grey pages as one component
        // and the resolution in each file; without, the bytes are as ever.
        const ScanOptions& asked = m_parts.progress.options;
        PageEncoding encoding{asked.jpegQuality(), false, 0};
        if (asked.any()) {
            encoding.gray = Image.gray();
            encoding.dotsPerInch = Image.dotsPerInch();
        }
        m_writer.store(PageJob{session.sessionFolder(), path, std::move(Image), encoding,
                               m_parts.view.previewArea()});
    } catch (...) {
        m_countersBefore.pop_back();
        session.pageCounter = counterBefore;
        throw;
    }
}

std::vector<StoredPage> CaptureFlow::takeStored(Wait wait)
{
    if (wait == Wait::ForAll)
        m_writer.waitIdle();
    std::vector<StoredPage> stored;
    for (StoredPage& page :
         wait == Wait::ForRoom ? m_writer.takeOnceRoom() : m_writer.takeFinished()) {
        const int counterBefore = m_countersBefore.front();
        m_countersBefore.pop_front();
        if (!page.error && !page.dropped) {
            stored.push_back(std::move(page));
            continue;
        }
        // A page whose file was never tried gives its number back; one
        // dropped after such a page leaves the number the earlier one gave.
        if (!page.fileTried)
            m_parts.store.pageCounter = std::min(m_parts.store.pageCounter, counterBefore);
        if (page.dropped)
            continue;
        if (!m_storeFailure)
            m_storeFailure = page.error;
    }
    return stored;
}

void CaptureFlow::listStored(Wait wait)
{
    std::vector<StoredPage> stored = takeStored(wait);
    if (stored.empty())
        return;
    SessionStore& session = m_parts.store;
    for (const StoredPage& page : stored)
        session.pages.push_back(page.path);
    // Only the newest page is drawn when the preview fell behind.
    m_newestPath = stored.back().path;
    m_newestPreview = std::move(stored.back().preview);
    session.currentPage = static_cast<int>(session.pages.size()) - 1;
    if (m_newestPreview.rgb.empty())
        m_parts.showPage(m_newestPath);
    else
        m_parts.view.showPicture(m_newestPreview);
    m_parts.view.setTrashVisible(true);
    m_parts.showPageCount();
}

void CaptureFlow::endPageMemoryReuse() noexcept
{
    // Posted: the TWAIN layer frees its last page and the source's buffers
    // only after this event. A scan started before it runs keeps the reuse.
    try {
        m_loop.post([this, alive = std::weak_ptr<bool>(m_alive)] {
            if (alive.lock() && !acquiring())
                m_pageMemory.reset();
        });
    } catch (...) {
        m_pageMemory.reset(); // no loop to wait for: give the memory back now
    }
}

void CaptureFlow::raiseStoreFailure()
{
    if (std::exception_ptr failure = std::exchange(m_storeFailure, nullptr))
        std::rethrow_exception(failure);
}

void CaptureFlow::releaseScanner() noexcept
{
    if (!m_manager || acquiring())
        return;
    try {
        m_manager->UnloadDSM();
    } catch (...) {
        // A handler failed while the DSM closed; the library is unloaded all the same.
    }
}

const RgbImage* CaptureFlow::previewOf(const std::string& path) const
{
    if (!acquiring() || m_newestPreview.rgb.empty() || path != m_newestPath)
        return nullptr;
    return &m_newestPreview;
}

void CaptureFlow::AcquireFailed()
{
    if (!m_parts.busy.allows(Entry::TwainEvent))
        return;
    listStored(Wait::ForAll);
    raiseStoreFailure();
    m_parts.view.setScanEnabled(true);
    m_parts.view.setSaveEnabled(!m_parts.store.pages.empty());
}

void CaptureFlow::DiscardPages()
{
    if (!m_parts.busy.allows(Entry::TwainEvent))
        return;
    // No page may land in the folder after it is gone.
    takeStored(Wait::ForAll);
    m_newestPath.clear();
    m_newestPreview = {};
    m_parts.store.DiscardPages();
    m_parts.showPageCount();
    raiseStoreFailure();
}

void CaptureFlow::AcquireFinished()
{
    if (!m_parts.busy.allows(Entry::TwainEvent))
        return;
    // Idle again however the reload goes; what waited runs after this event.
    const BusyState::Guard idleAfter(m_parts.busy, Busy::Acquiring);
    struct ForgetNewest
    {
        CaptureFlow& flow;
        ~ForgetNewest()
        {
            flow.m_newestPath.clear();
            flow.m_newestPreview = {};
            flow.endPageMemoryReuse();
        }
    } forgetNewest{*this};
    listStored(Wait::ForAll);
    m_parts.view.setScanEnabled(true);
    m_parts.store.ReloadPages();
    m_parts.view.setSaveEnabled(!m_parts.store.pages.empty());
    m_parts.showPageCount();
    raiseStoreFailure();
}

} // namespace app::capture
