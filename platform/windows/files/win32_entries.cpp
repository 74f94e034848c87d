#include "platform/windows/files/win32_entries.h"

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
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        if (error)
            *error = GetLastError();
        return entries;
    }
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..")
            entries.push_back({name, found.dwFileAttributes});
    } while (FindNextFileA(search, &found));
    const DWORD ended = GetLastError();
    FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) {
        entries.clear();
        if (error)
            *error = ended;
    }
    return entries;
}

DWORD followedAttributes(const std::string& path)
{
    const DWORD own = GetFileAttributesA(path.c_str());
    if (!isLink(own))
        return own;
    // Opening follows the link; a folder opens only with backup semantics.
    const HANDLE target = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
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
        return RemoveDirectoryA(path.c_str());
    return DeleteFileA(path.c_str());
}

} // namespace platform
