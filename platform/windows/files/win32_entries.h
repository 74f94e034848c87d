// Folder entries as the Windows side of the file routines sees them: links
// (reparse points: symbolic links and junctions) are told apart by their
// attributes and never followed unless asked. Paths are UTF-8 here and reach
// the system through its wide functions.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace platform {

// What a folder in a file's place is reported as.
inline constexpr char kIsAFolder[] = "It is a folder, not a file";

struct FolderEntry
{
    std::string name;
    DWORD attributes = 0; // of the entry itself; a link's own
};

// The entries of `folder` ("." and ".." left out). Nothing when it cannot be
// read, with the system's error code in `error` (when given; 0 otherwise).
std::vector<FolderEntry> folderEntries(const std::string& folder, DWORD* error);

inline bool isLink(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A folder itself, not a link to one.
inline bool isRealFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

inline bool isMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What another program holding the file open without delete sharing makes a
// rename or delete fail with, for as long as it holds it.
inline bool isHeld(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

// GetFileAttributes of a UTF-8 path.
DWORD attributesOf(const std::string& path);

// The attributes of what `path` names, through a link; INVALID_FILE_ATTRIBUTES
// when that is missing (a dangling link too).
DWORD followedAttributes(const std::string& path);

// Deletes a file, or a link as a link (a link to a folder and an empty folder
// with RemoveDirectory). `attributes` are the entry's own. The system's error
// is left for GetLastError on failure.
bool deleteEntry(const std::string& path, DWORD attributes);

} // namespace platform
