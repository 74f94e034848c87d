// FileWorks over the Windows directory functions. Links (symbolic links and
// junctions) are judged by their own attributes and removed as links, never
// descended into.
#include "app/core/files/FileWorks.h"

#include "app/core/files/file_system.h"
#include "platform/windows/error_text.h"
#include "platform/windows/files/win32_entries.h"
#include "platform/windows/utf16.h"

#include <windows.h>

#include <algorithm>

namespace app {
namespace {

using platform::FolderEntry;

std::string withSeparator(const std::string& folder)
{
    return (!folder.empty() && isFolderSeparator(folder.back())) ? folder
                                                                 : folder + kFolderSeparator;
}

// Every entry, "." and ".." included as a listing shows them, in sorted order.
std::vector<FolderEntry> sortedEntries(const std::string& folder, DWORD* error)
{
    std::vector<FolderEntry> entries = platform::folderEntries(folder, error);
    if (error && *error != ERROR_SUCCESS)
        return entries;
    entries.push_back({".", FILE_ATTRIBUTE_DIRECTORY});
    entries.push_back({"..", FILE_ATTRIBUTE_DIRECTORY});
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return nameLess(a.name, b.name); });
    return entries;
}

bool isDotEntry(const std::string& name)
{
    return name == "." || name == "..";
}

// Deletes the matching non-folder entries; true when any entry matched.
bool deleteMatchingIn(const std::string& folder, const std::vector<FolderEntry>& entries,
                      const std::string& mask)
{
    bool any = false;
    for (const FolderEntry& entry : entries) {
        if (!maskMatches(mask, entry.name))
            continue;
        any = true;
        if (isDotEntry(entry.name) || platform::isRealFolder(entry.attributes))
            continue;
        platform::deleteEntry(folder + entry.name,
                              entry.attributes); // what cannot be deleted stays
    }
    return any;
}

void removeContents(const std::string& folder, const std::string& mask)
{
    DWORD error = ERROR_SUCCESS;
    const std::vector<FolderEntry> entries = sortedEntries(folder, &error);
    if (error != ERROR_SUCCESS)
        return;
    for (const FolderEntry& entry : entries) {
        if (isDotEntry(entry.name) || !maskMatches(mask, entry.name) ||
            !platform::isRealFolder(entry.attributes))
            continue;
        const std::string sub = folder + entry.name;
        removeContents(sub + kFolderSeparator, "*.*");
        RemoveDirectoryW(platform::toUtf16(sub).c_str());
    }
    deleteMatchingIn(folder, sortedEntries(folder, &error), mask);
}

} // namespace

bool ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list,
               bool withFolder, std::string* error)
{
    const std::string prefix = withSeparator(folder);
    DWORD failure = ERROR_SUCCESS;
    const std::vector<FolderEntry> entries = sortedEntries(prefix, &failure);
    if (failure != ERROR_SUCCESS) {
        const DWORD attributes = platform::attributesOf(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES && platform::isMissing(GetLastError()))
            return true;
        if (error)
            *error = platform::errorText(attributes != INVALID_FILE_ATTRIBUTES &&
                                                 !(attributes & FILE_ATTRIBUTE_DIRECTORY)
                                             ? ERROR_DIRECTORY
                                             : failure);
        return false;
    }
    for (const FolderEntry& entry : entries) {
        if (!maskMatches(mask, entry.name))
            continue;
        // Only regular files (through a link too): reading a device as a page
        // would make no sense.
        DWORD attributes = entry.attributes;
        if (platform::isLink(attributes))
            attributes = platform::followedAttributes(prefix + entry.name);
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
            continue;
        list.push_back(withFolder ? prefix + entry.name : entry.name);
    }
    return true;
}

bool DeleteMatchingFiles(const std::string& folder, const std::string& mask)
{
    const std::string prefix = withSeparator(folder);
    DWORD error = ERROR_SUCCESS;
    const std::vector<FolderEntry> entries = sortedEntries(prefix, &error);
    return error == ERROR_SUCCESS && deleteMatchingIn(prefix, entries, mask);
}

bool RemoveFolderTree(const std::string& folder, const std::string& mask)
{
    std::string path = folder;
    // "C:\" stays whole: "C:" would name the drive's current folder.
    while (path.size() > 1 && isFolderSeparator(path.back()) &&
           !(path.size() == 3 && path[1] == ':'))
        path.pop_back();
    if (path.empty())
        return true;

    const DWORD attributes = platform::attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    if (platform::isLink(attributes)) {
        platform::deleteEntry(path, attributes); // the link goes, never what it points at
        return true;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;

    removeContents(withSeparator(path), mask);
    RemoveDirectoryW(platform::toUtf16(path).c_str()); // fails, silently, when anything is left
    return true;
}

} // namespace app
