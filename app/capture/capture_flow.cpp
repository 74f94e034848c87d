/*
 * A click prepares the manager, picks a source and enables it; from then on the manager's
 * callbacks carry each page into the session and give the buttons back. The two halves share
 * m_acquiring, set just before the enable request and cleared only in AcquireFinished. An attempt
 * that ends early or throws goes through endAttempt, which reuses AcquireFinished, so the window
 * returns to the same state either way.
 */
#include "app/capture/capture_flow.h"

#include "app/capture/page_encoding.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace app::capture {

CaptureFlow::CaptureFlow(CaptureView& view, ManagerFactory makeManager)
    : m_view(view), m_makeManager(std::move(makeManager))
{
    if (!m_makeManager)
        m_makeManager = [] { return std::make_unique<twain::TTwainManager>(); };
}

CaptureFlow::~CaptureFlow() = default;

void CaptureFlow::GoAcquireClick()
{
    if (m_view.session().sessionId.empty() || m_acquiring)
        return;
    auto scope = m_view.gate().enter();
    m_view.setScanEnabled(false);
    m_view.setSaveEnabled(false);
    try {
        startAcquisition();
    } catch (...) {
        // The buttons come back before the error goes to the error box.
        try {
            // An error from the clean-up itself is swallowed, so that the rethrow below passes on
            // the first one, which tells why the attempt failed.
            endAttempt();
        } catch (...) {
        }
        throw;
    }
}

void CaptureFlow::startAcquisition()
{
    // Later clicks reuse the manager and its callbacks. They capture this, which is why the class
    // must not be copied.
    if (!m_manager) {
        m_manager = m_makeManager();
        m_manager->OnImageAcquired = [this](twain::TCustomTwainManager* sender, int index,
                                            const QImage& image, bool& cancel) {
            PageAcquired(sender, index, image, cancel);
        };
        m_manager->OnAcquireFailed = [this](twain::TCustomTwainManager* sender, int index,
                                            TW_UINT16 rc,
                                            TW_UINT16 cc) { AcquireFailed(sender, index, rc, cc); };
        m_manager->OnAcquireCancelled = [this](twain::TCustomTwainManager* sender, int index) {
            DiscardPages(sender, index);
        };
        m_manager->OnAcquireFinished = [this](twain::TCustomTwainManager* sender, int index,
                                              bool cancelled) {
            AcquireFinished(sender, index, cancelled);
        };
    }
    m_view.session().currentPage = 0;

    if (!m_manager->LoadDSM()) {
        m_view.showNotice(kTwainMissing);
        endAttempt();
        return;
    }
    m_manager->SetOpenDSM(true);
    // Ticked, the index is -1 and the user is asked below; unticked, index 0 is used without
    // asking. A source still null after that ends the attempt.
    m_manager->SetChosenIndex(m_view.chooseSourceEachTime() ? -1 : 0);
    if (!m_manager->ChosenSource() && m_manager->ChosenIndex() == -1)
        m_manager->ChooseSource();
    twain::TTwainSource* source = m_manager->ChosenSource();
    if (!source) {
        endAttempt();
        return;
    }

    source->SetOpenDS(true);
    source->ShowUI = m_view.showSourceInterface();
    // Must come before the enable request: a source that finishes inside it has already cleared
    // the flag, and setting it afterwards would block every later click.
    m_acquiring = true;
    source->SetEnableDS(true);
    // A source that ran its whole acquisition inside the enable request has
    // finished (and was freed by the manager's reset) by now.
    if (!m_acquiring)
        return;
    if (!source->IsEnabled()) {
        // Not kept open: an open source may hold the device for nothing.
        source->SetOpenDS(false);
        endAttempt();
    }
}

void CaptureFlow::endAttempt()
{
    // The manager is still null here when the factory threw; AcquireFinished ignores its
    // arguments, so that does no harm.
    AcquireFinished(m_manager.get(), 0, false);
}

void CaptureFlow::PageAcquired(twain::TCustomTwainManager*, int, const QImage& Image, bool&)
{
    auto scope = m_view.gate().enter();
    app::SessionStore& session = m_view.session();
    // Encoded first: the bitmap belongs to the TWAIN layer and lives only
    // during this call.
    const std::vector<unsigned char> bytes = encodePage(Image);

    std::error_code error;
    std::filesystem::create_directories(session.sessionFolder(), error);
    if (error)
        throw std::runtime_error("Unable to create the folder " + session.sessionFolder() + ": " +
                                 error.message());
    // Taken only once the page is encoded and the folder exists, so a failure in those steps uses
    // up no page path.
    const std::string path = session.takeNextPagePath();
    app::writeFileAtomically(path, bytes);
    // Listed after the write, so a failed write leaves no entry behind.
    session.pages.push_back(path);

    m_view.showPage(path);
    m_view.repaintPreview();
    // Zero-based: after the third page this is 2.
    session.currentPage = static_cast<int>(session.pages.size()) - 1;
    m_view.setTrashVisible(true);
}

void CaptureFlow::AcquireFailed(twain::TCustomTwainManager*, int, TW_UINT16, TW_UINT16)
{
    // Leaves m_acquiring set, so clicks stay without effect until AcquireFinished runs.
    auto scope = m_view.gate().enter();
    m_view.setScanEnabled(true);
    m_view.setSaveEnabled(!m_view.session().pages.empty());
}

void CaptureFlow::DiscardPages(twain::TCustomTwainManager*, int)
{
    auto scope = m_view.gate().enter();
    m_view.session().DiscardPages();
}

void CaptureFlow::AcquireFinished(twain::TCustomTwainManager*, int, bool)
{
    auto scope = m_view.gate().enter();
    m_acquiring = false;
    m_view.setScanEnabled(true);
    // Reloaded before the save button is set, since that depends on the resulting list.
    m_view.session().ReloadPages();
    m_view.setSaveEnabled(!m_view.session().pages.empty());
}

} // namespace app::capture
