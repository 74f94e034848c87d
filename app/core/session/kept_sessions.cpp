#include "app/core/session/kept_sessions.h"

#include "app/core/files/FileWorks.h"
#include "app/core/files/atomic_file.h"
#include "app/core/files/file_system.h"
#include "app/core/session/session_store.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <vector>

namespace app {
namespace {

// Holds the moment a session was set aside; its name is no page's.
constexpr const char* kStamp = "set-aside.txt";

bool isPageName(const std::string& name)
{
    // "im" + digits + ".jpg", as the store names pages (any case, as listed).
    if (name.size() < 7 || (name[0] != 'i' && name[0] != 'I') || (name[1] != 'm' && name[1] != 'M'))
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return tail == ".jpg" && std::all_of(name.begin() + 2, name.end() - 4,
                                         [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> pageNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (std::string& name : entryNames(folder))
        if (isPageName(name) && isRegularFile(folder + name))
            names.push_back(std::move(name));
    // Page order: by number, then by name.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

// Moves the pages of `from` into `to` (both end in a separator), keeping
// their names where free and taking the next free number after the pages
// there otherwise. Answers how many moved; the first failure goes to `error`.
int movePages(const std::string& from, const std::string& to, std::string* error)
{
    int highest = -1;
    for (const std::string& name : pageNames(to)) {
        int number = 0;
        std::from_chars(name.data() + 2, name.data() + name.size() - 4, number);
        highest = std::max(highest, number);
    }
    int moved = 0;
    for (const std::string& name : pageNames(from)) {
        std::string target = to + name;
        while (entryExists(target)) {
            if (highest == INT_MAX)
                return moved;
            target = to + pageFileName(++highest);
        }
        std::string reason;
        if (!moveEntry(from + name, target, &reason)) {
            if (error && error->empty())
                *error = "Unable to set aside " + from + name + ": " + reason;
            continue;
        }
        ++moved;
    }
    return moved;
}

} // namespace

KeptSessions::KeptSessions(std::string folder) : m_folder(withTrailingSeparator(std::move(folder)))
{
}

int KeptSessions::setAside(const std::string& id, const std::string& sessionFolder,
                           std::string* error)
{
    const std::string from = withTrailingSeparator(sessionFolder);
    if (!isFolder(from))
        return 0;
    int moved = 0;
    if (!pageNames(from).empty()) {
        const std::string to = m_folder + id + kFolderSeparator;
        std::string reason;
        if (!makeFolders(to, &reason)) {
            if (error)
                *error = "Unable to create the folder " + to + ": " + reason;
            return 0;
        }
        moved = movePages(from, to, error);
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch())
                .count();
        replaceFileAtomically(to + kStamp, std::to_string(now));
    }
    // Only a folder without pages goes: leftovers of interrupted writes are no pages.
    if (pageNames(from).empty())
        RemoveFolderTree(sessionFolder, "*.*");
    return moved;
}

int KeptSessions::takeBack(const std::string& id, const std::string& sessionFolder)
{
    const std::string from = m_folder + id + kFolderSeparator;
    if (!isFolder(from))
        return 0;
    const int moved = movePages(from, withTrailingSeparator(sessionFolder), nullptr);
    if (pageNames(from).empty())
        RemoveFolderTree(from, "*.*");
    return moved;
}

int KeptSessions::pagesOf(const std::string& id) const
{
    return static_cast<int>(pageNames(m_folder + id + kFolderSeparator).size());
}

void KeptSessions::expire(Clock::time_point now, Clock::duration age)
{
    for (const std::string& name : entryNames(m_folder)) {
        const std::string folder = m_folder + name;
        if (!isRealFolder(folder))
            continue;
        std::string text;
        long long seconds = 0;
        // A folder without a readable stamp was never finished: it stays for a
        // later look rather than going unseen.
        if (!readRegularFile(folder + kFolderSeparator + kStamp, text))
            continue;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (ec != std::errc())
            continue;
        if (Clock::time_point(std::chrono::seconds(seconds)) + age < now)
            RemoveFolderTree(folder, "*.*");
    }
}

namespace {

std::string beside(const std::string& baseFolder, const char* suffix)
{
    std::string base = baseFolder;
    while (base.size() > 1 && isFolderSeparator(base.back()))
        base.pop_back();
    return base + suffix;
}

} // namespace

std::string keptSessionsFolder(const std::string& baseFolder)
{
    return withTrailingSeparator(beside(baseFolder, "-kept"));
}

std::string outcomesFile(const std::string& baseFolder)
{
    return beside(baseFolder, "-outcomes.txt");
}

} // namespace app
