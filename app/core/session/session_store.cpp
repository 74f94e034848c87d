#include "app/core/session/session_store.h"

#include "app/core/files/FileWorks.h"
#include "app/core/files/atomic_file.h"
#include "app/core/files/file_system.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace app {
namespace {

// Leftovers of page writes that were cut short (see replaceFileAtomically).
constexpr const char* kInterruptedWrites = ".im*.jpg.*.part";

int clampedIndex(int index, std::size_t count)
{
    return std::clamp(index, 0, static_cast<int>(count) - 1);
}

} // namespace

std::string pageFileName(int number)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", number);
    return std::string("im") + digits + ".jpg";
}

SessionStore::SessionStore(std::string baseFolder, PageView& view)
    : m_baseFolder(std::move(baseFolder)), m_view(view), m_kept(keptSessionsFolder(m_baseFolder))
{
    // With no session open the base folder itself is what gets removed: it must
    // never be the root or depend on the current directory.
    if (!isAbsoluteBelowRoot(m_baseFolder))
        throw std::invalid_argument("The page store needs an absolute folder below the root");
    m_baseFolder = withTrailingSeparator(std::move(m_baseFolder));
}

std::string SessionStore::sessionFolder() const
{
    std::string folder = m_baseFolder + sessionId;
    while (folder.size() > 1 && isFolderSeparator(folder.back()))
        folder.pop_back();
    return folder;
}

std::vector<std::string> SessionStore::listPages(const std::string& folder) const
{
    std::vector<std::string> listed;
    std::string reason;
    if (!ListFiles(folder, "*.jpg", listed, true, &reason))
        throw std::runtime_error("Unable to read the folder " + folder + ": " + reason);
    return listed;
}

bool SessionStore::OpenSession(const std::string& id, const std::string& url)
{
    if (!isAcceptableSessionId(id))
        return false;

    // Everything that can fail comes first, while the open session is untouched.
    const std::string folder = m_baseFolder + id;
    std::string reason;
    if (!makeFolders(folder, &reason))
        throw std::runtime_error("Unable to create the folder " + folder +
                                 (reason.empty() ? std::string() : ": " + reason));
    DeleteMatchingFiles(folder, kInterruptedWrites);
    m_kept.takeBack(id, folder);
    std::vector<std::string> listed = listPages(folder);
    const int current = listed.empty() ? currentPage : clampedIndex(currentPage, listed.size());
    if (!listed.empty())
        m_view.showPage(listed[static_cast<std::size_t>(current)]);

    pageCounter = 0;
    // An id that names the open session's folder ("a17" for "A17" on Windows)
    // is that session: removing "the other" folder would remove its pages.
    if (sessionId.empty() || !sameEntryName(id, sessionId)) {
        pages.clear();
        if (sessionId.empty())
            removeOtherSessions(id);
        else
            m_kept.setAside(sessionId, sessionFolder());
    }
    sessionId = id;
    pages = std::move(listed);
    currentPage = current;
    m_view.setTrashVisible(!pages.empty());
    m_view.setSaveEnabled(!pages.empty());
    if (pages.empty())
        m_view.clearPreview();
    uploadUrl = url;
    return true;
}

void SessionStore::removeOtherSessions(const std::string& keep)
{
    // What earlier runs and sessions left behind is set aside; a folder that
    // survived an end of the program is the session being resumed.
    for (const std::string& name : entryNames(m_baseFolder)) {
        if (sameEntryName(name, keep))
            continue;
        const std::string path = m_baseFolder + name;
        if (!isRealFolder(path))
            deleteFile(path);
        else if (isAcceptableSessionId(name))
            m_kept.setAside(name, path);
        else
            RemoveFolderTree(path, "*.*");
    }
    m_kept.expire();
}

void SessionStore::ReloadPages()
{
    std::vector<std::string> listed = listPages(sessionFolder());
    m_view.setSaveEnabled(false);
    m_view.setTrashVisible(false);
    pages = std::move(listed);
    if (pages.empty()) {
        m_view.clearPreview();
        return;
    }
    // Files may have gone since the index was set (a partial upload, a page
    // removed by hand): show the last page then, as a deletion would.
    currentPage = clampedIndex(currentPage, pages.size());
    m_view.setTrashVisible(true);
    m_view.showPage(pages[static_cast<std::size_t>(currentPage)]);
    m_view.setSaveEnabled(true);
}

void SessionStore::DiscardPages()
{
    pages.clear();
    m_view.setScanEnabled(true);
    m_view.setSaveEnabled(false);
    if (isFolder(sessionFolder()))
        RemoveFolderTree(sessionFolder(), "*.*");
    m_view.clearPreview();
}

std::string SessionStore::takeNextPagePath()
{
    // A resumed session starts counting at 0 again; skip every number whose file
    // exists or whose path is listed, so no page is replaced or listed twice.
    const std::string folder = sessionFolder() + kFolderSeparator;
    for (int number = std::max(pageCounter, 0);; ++number) {
        std::string path = folder + pageFileName(number);
        if (!entryExists(path) && std::find(pages.begin(), pages.end(), path) == pages.end()) {
            pageCounter = number == INT_MAX ? INT_MAX : number + 1;
            return path;
        }
        if (number == INT_MAX)
            throw std::runtime_error("No free page number left in " + sessionFolder());
    }
}

void SessionStore::endSession()
{
    pages.clear();
    if (isFolder(sessionFolder()))
        RemoveFolderTree(sessionFolder(), "*.*");
    sessionId.clear();
}

void writeFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::string reason;
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!replaceFileAtomically(path, view, 0600, &reason))
        throw std::runtime_error("Unable to write to " + path + ": " + reason);
}

} // namespace app
