#include "app/session/session_store.h"

#include "app/session/FileWorks.h"
#include "platform/ini/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace app {
namespace {

bool isFolder(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entryExists(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0; // a dangling link still holds the name
}

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
        return pw->pw_dir;
    throw std::runtime_error("No home folder for the page store");
}

} // namespace

std::string defaultBaseFolder()
{
    // Relative values are ignored, as the XDG base directory rules say.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string root = (cache && *cache == '/') ? std::string(cache) : homeFolder() + "/.cache";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root + "/veltorscan/";
}

bool isAcceptableSessionId(const std::string& id)
{
    if (id.empty() || id == "." || id == "..")
        return false;
    return std::none_of(id.begin(), id.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7f || std::strchr("\\/:<>\"|?*", ch) != nullptr;
    });
}

std::string pageFileName(int number)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", number);
    return std::string("im") + digits + ".jpg";
}

SessionStore::SessionStore(std::string baseFolder, PageView& view)
    : m_baseFolder(std::move(baseFolder)), m_view(view)
{
    // With no session open the base folder itself is what gets removed: it must
    // never be the root or depend on the current directory.
    if (m_baseFolder.empty() || m_baseFolder.front() != '/' ||
        m_baseFolder.find_first_not_of('/') == std::string::npos)
        throw std::invalid_argument("The page store needs an absolute folder below the root");
    if (m_baseFolder.back() != '/')
        m_baseFolder += '/';
}

std::string SessionStore::sessionFolder() const
{
    std::string folder = m_baseFolder + sessionId;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool SessionStore::OpenSession(const std::string& id, const std::string& url)
{
    if (!isAcceptableSessionId(id))
        return false;
    pageCounter = 0;
    if (id != sessionId) {
        pages.clear();
        RemoveFolderTree(m_baseFolder + sessionId, "*.*");
        sessionId = id;
    }
    std::error_code ec;
    std::filesystem::create_directories(sessionFolder(), ec);
    if (!isFolder(sessionFolder()))
        throw std::runtime_error("Unable to create the folder " + sessionFolder());
    ReloadPages();
    uploadUrl = url;
    return true;
}

void SessionStore::ReloadPages()
{
    m_view.setSaveEnabled(false);
    m_view.setTrashVisible(false);
    pages.clear();
    ListFiles(sessionFolder(), "*.jpg", pages, true);
    if (pages.empty()) {
        m_view.clearPreview();
        return;
    }
    // Files may have gone since the index was set (a partial upload, a page
    // removed by hand): show the last page then, as a deletion would.
    currentPage = std::clamp(currentPage, 0, static_cast<int>(pages.size()) - 1);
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
    const std::string folder = sessionFolder() + "/";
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
    if (!platform::replaceFileAtomically(path, view, 0600, &reason))
        throw std::runtime_error("Unable to write to " + path + ": " + reason);
}

} // namespace app
