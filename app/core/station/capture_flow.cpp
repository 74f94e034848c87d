#include "app/core/station/capture_flow.h"

#include "app/core/imaging/page_pixels.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace app::capture {

CaptureFlow::CaptureFlow(const StationParts& parts, ManagerFactory makeManager)
    : m_parts(parts), m_makeManager(std::move(makeManager))
{
}

CaptureFlow::~CaptureFlow() = default;

void CaptureFlow::GoAcquireClick()
{
    m_parts.busy.enter(Busy::Acquiring);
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
        throw;
    }
}

void CaptureFlow::wireEvents()
{
    m_manager->OnBitmapAcquired = [this](twain::TCustomTwainManager*, int,
                                         const twain::DisplayBitmap& image,
                                         bool&) { PageAcquired(image); };
    m_manager->OnAcquireFailed = [this](twain::TCustomTwainManager*, int, TW_UINT16, TW_UINT16) {
        AcquireFailed();
    };
    m_manager->OnAcquireCancelled = [this](twain::TCustomTwainManager*, int) { DiscardPages(); };
    m_manager->OnAcquireFinished = [this](twain::TCustomTwainManager*, int, bool) {
        AcquireFinished();
    };
}

void CaptureFlow::startAcquisition()
{
    if (!m_manager) {
        m_manager = m_makeManager();
        wireEvents();
    }
    m_parts.store.currentPage = 0;

    if (!m_manager->LoadDSM()) {
        m_parts.view.showNotice(kTwainMissing);
        AcquireFinished();
        return;
    }
    m_manager->SetOpenDSM(true);
    m_manager->SetChosenIndex(m_parts.view.options().selectDevice ? -1 : 0);
    if (!m_manager->ChosenSource() && m_manager->ChosenIndex() == -1)
        m_manager->ChooseSource();
    twain::TTwainSource* source = m_manager->ChosenSource();
    if (!source) {
        AcquireFinished();
        return;
    }

    source->SetOpenDS(true);
    source->ShowUI = m_parts.view.options().showUi;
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

void CaptureFlow::PageAcquired(const twain::DisplayBitmap& Image)
{
    if (!m_parts.busy.allows(Entry::TwainEvent))
        return;
    SessionStore& session = m_parts.store;
    if (session.sessionId != m_sessionId)
        throw std::logic_error("A page arrived for another session");
    // Encoded first: the bitmap belongs to the TWAIN layer and lives only
    // during this call.
    const RgbImage page = pagePixels(Image);
    const std::vector<unsigned char> bytes = m_parts.jpeg.encode(page, kPageQuality);

    std::error_code error;
    std::filesystem::create_directories(session.sessionFolder(), error);
    if (error)
        throw std::runtime_error("Unable to create the folder " + session.sessionFolder() + ": " +
                                 error.message());
    const std::string path = session.takeNextPagePath();
    writeFileAtomically(path, bytes);
    session.pages.push_back(path);

    m_parts.view.showPicture(page);
    session.currentPage = static_cast<int>(session.pages.size()) - 1;
    m_parts.view.setTrashVisible(true);
    m_parts.showPageCount();
}

void CaptureFlow::AcquireFailed()
{
    if (!m_parts.busy.allows(Entry::TwainEvent))
        return;
    m_parts.view.setScanEnabled(true);
    m_parts.view.setSaveEnabled(!m_parts.store.pages.empty());
}

void CaptureFlow::DiscardPages()
{
    if (!m_parts.busy.allows(Entry::TwainEvent))
        return;
    m_parts.store.DiscardPages();
    m_parts.showPageCount();
}

void CaptureFlow::AcquireFinished()
{
    if (!m_parts.busy.allows(Entry::TwainEvent))
        return;
    // Idle again however the reload goes; what waited runs after this event.
    const BusyState::Guard idleAfter(m_parts.busy, Busy::Acquiring);
    m_parts.view.setScanEnabled(true);
    m_parts.store.ReloadPages();
    m_parts.view.setSaveEnabled(!m_parts.store.pages.empty());
    m_parts.showPageCount();
}

} // namespace app::capture
