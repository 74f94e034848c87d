#include "app/review/review_flow.h"

#include "app/imaging/jpeg.h"
#include "app/review/rotation.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace app::review {

bool ReviewFlow::otherHandlerRuns()
{
    return m_view.gate().busy();
}

bool ReviewFlow::currentPageListed()
{
    const app::SessionStore& session = m_view.session();
    return session.currentPage >= 0 && session.currentPage < static_cast<int>(session.pages.size());
}

void ReviewFlow::showCurrentPage()
{
    const app::SessionStore& session = m_view.session();
    m_view.showPage(session.pages[static_cast<std::size_t>(session.currentPage)]);
}

void ReviewFlow::SpeedButton1Click()
{
    app::SessionStore& session = m_view.session();
    if (otherHandlerRuns() || session.pages.empty() || session.currentPage <= 0)
        return;
    auto scope = m_view.gate().enter();
    // The index may lie beyond a list that shrank under it; the last page then.
    session.currentPage =
        std::min(session.currentPage - 1, static_cast<int>(session.pages.size()) - 1);
    showCurrentPage();
}

void ReviewFlow::SpeedButton2Click()
{
    app::SessionStore& session = m_view.session();
    if (otherHandlerRuns() || session.currentPage >= static_cast<int>(session.pages.size()) - 1)
        return;
    auto scope = m_view.gate().enter();
    session.currentPage = std::max(session.currentPage + 1, 0);
    showCurrentPage();
}

void ReviewFlow::ImageHolderClick()
{
    app::SessionStore& session = m_view.session();
    if (otherHandlerRuns() || m_view.acquisitionRunning() || !currentPageListed() ||
        m_view.rotationPanelVisible())
        return;
    // Held from before the panel lets pending messages through: a /scan or a
    // close waits until the page is written.
    auto scope = m_view.gate().enter();
    m_view.showRotationPanel();
    m_view.setSaveEnabled(false);
    m_view.setScanEnabled(false);

    auto restore = [this] {
        m_view.setSaveEnabled(true);
        m_view.setScanEnabled(true);
        m_view.hideRotationPanel();
    };
    try {
        std::error_code error;
        if (currentPageListed()) {
            const std::string path = session.pages[static_cast<std::size_t>(session.currentPage)];
            if (std::filesystem::is_regular_file(path, error)) {
                // The page's own pixels at full size: the preview shows the
                // same page, and the file is what gets rewritten.
                const app::jpeg::RgbImage turned = RotateQuarterTurn(app::jpeg::decodeFile(path));
                app::writeFileAtomically(path, app::jpeg::encode(turned, 90));
                m_view.showPage(path);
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
    app::SessionStore& session = m_view.session();
    if (otherHandlerRuns() || m_view.acquisitionRunning() || !currentPageListed())
        return;
    auto scope = m_view.gate().enter();
    if (!m_view.confirmDeletion() || !currentPageListed())
        return;

    const auto index = static_cast<std::size_t>(session.currentPage);
    std::error_code ignored; // a file already gone leaves the list all the same
    std::filesystem::remove(session.pages[index], ignored);
    session.pages.erase(session.pages.begin() + static_cast<std::ptrdiff_t>(index));
    if (session.currentPage >= static_cast<int>(session.pages.size()))
        session.currentPage = static_cast<int>(session.pages.size()) - 1;
    if (session.currentPage >= 0) {
        showCurrentPage();
    } else {
        m_view.clearPreview();
        m_view.setTrashVisible(false);
    }
}

} // namespace app::review
