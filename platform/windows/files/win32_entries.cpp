#include "platform/windows/files/win32_entries.h"

#include "platform/windows/utf16.h"

namespace platform {

std::vector<FolderEntry> folderEntries(const std::string& folder, DWORD* error)
{
    std::vector<FolderEntry> entries;
    if (error)
        *error = ERROR_SUCCESS;
    std::string pattern = folder;
    if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/'))
        pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(toUtf16(pattern).c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        if (error)
            *error = GetLastError();
        return entries;
    }
    do {
        const std::string name = toUtf8(found.cFileName);
        if (name != "." && name != "..")
            entries.push_back({name, found.dwFileAttributes});
    } while (FindNextFileW(search, &found));
    const DWORD ended = GetLastError();
    FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) {
        entries.clear();
        if (error)
            *error = ended;
    }
    return entries;
}

DWORD attributesOf(const std::string& path)
{
    return GetFileAttributesW(toUtf16(path).c_str());
}

DWORD followedAttributes(const std::string& path)
{
    const DWORD own = attributesOf(path);
    if (!isLink(own))
        return own;
    // Opening follows the link; a folder opens only with backup semantics.
    const HANDLE target = CreateFileW(toUtf16(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE)
        return INVALID_FILE_ATTRIBUTES;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(target, &information);
    CloseHandle(target);
    return known ? information.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool deleteEntry(const std::string& path, DWORD attributes)
{
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return RemoveDirectoryW(toUtf16(path).c_str());
    return DeleteFileW(toUtf16(path).c_str());
}

} // namespace platform
