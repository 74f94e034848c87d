#include "app/core/station/review_flow.h"

#include "app/core/files/file_system.h"
#include "app/core/imaging/rotation.h"

#include <algorithm>
#include <stdexcept>

namespace app::review {

bool ReviewFlow::currentPageListed() const
{
    const SessionStore& session = m_parts.store;
    return session.currentPage >= 0 && session.currentPage < static_cast<int>(session.pages.size());
}

void ReviewFlow::showCurrentPage()
{
    const SessionStore& session = m_parts.store;
    m_parts.showPage(session.pages[static_cast<std::size_t>(session.currentPage)]);
}

void ReviewFlow::SpeedButton1Click()
{
    SessionStore& session = m_parts.store;
    if (session.pages.empty() || session.currentPage <= 0)
        return;
    // The index may lie beyond a list that shrank under it; the last page then.
    session.currentPage =
        std::min(session.currentPage - 1, static_cast<int>(session.pages.size()) - 1);
    showCurrentPage();
}

void ReviewFlow::SpeedButton2Click()
{
    SessionStore& session = m_parts.store;
    if (session.currentPage >= static_cast<int>(session.pages.size()) - 1)
        return;
    session.currentPage = std::max(session.currentPage + 1, 0);
    showCurrentPage();
}

void ReviewFlow::ImageHolderClick()
{
    SessionStore& session = m_parts.store;
    if (!currentPageListed())
        return;
    // Busy before the panel is painted: whatever the window handles meanwhile
    // (a queued click, a /scan) finds the session rotating.
    const BusyState::Guard idleAfter(m_parts.busy, Busy::Rotating);
    m_parts.busy.enter(Busy::Rotating);
    m_parts.view.setSaveEnabled(false);
    m_parts.view.setScanEnabled(false);
    m_parts.view.showRotationPanel();

    auto restore = [this] {
        m_parts.view.setSaveEnabled(true);
        m_parts.view.setScanEnabled(true);
        m_parts.view.hideRotationPanel();
    };
    try {
        if (currentPageListed()) {
            const std::string path = session.pages[static_cast<std::size_t>(session.currentPage)];
            if (isRegularFile(path)) {
                // The page's own pixels at full size: the preview shows the
                // same page, and the file is what gets rewritten.
                const RgbImage turned = RotateQuarterTurn(decodeFile(m_parts.jpeg, path));
                // A grey page stays grey and keeps its density.
                writeFileAtomically(path,
                                    m_parts.jpeg.encodeWith(
                                        turned, PageEncoding{m_parts.progress.options.jpegQuality(),
                                                             turned.gray, turned.dotsPerInch}));
                m_parts.view.showPicture(turned);
            }
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void ReviewFlow::Image1Click()
{
    SessionStore& session = m_parts.store;
    if (!currentPageListed())
        return;
    const BusyState::Guard idleAfter(m_parts.busy, Busy::Confirming);
    m_parts.busy.enter(Busy::Confirming);
    if (!m_parts.view.confirmDeletion() || !currentPageListed())
        return;

    const auto index = static_cast<std::size_t>(session.currentPage);
    const std::string& path = session.pages[index];
    // A file already gone leaves the list all the same; one that stays is
    // reported, and kept in the list, so it is not sent later unseen.
    std::string reason;
    if (!deleteFile(path, &reason))
        throw std::runtime_error("Unable to delete " + path + ": " + reason);
    session.pages.erase(session.pages.begin() + static_cast<std::ptrdiff_t>(index));
    if (session.currentPage >= static_cast<int>(session.pages.size()))
        session.currentPage = static_cast<int>(session.pages.size()) - 1;
    if (session.currentPage >= 0) {
        showCurrentPage();
    } else {
        m_parts.view.clearPreview();
        m_parts.view.setTrashVisible(false);
    }
}

} // namespace app::review
