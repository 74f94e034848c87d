#include "app/core/files/file_system.h"

#include "app/core/files/held_file.h"
#include "platform/windows/error_text.h"
#include "platform/windows/files/win32_entries.h"
#include "platform/windows/utf16.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace app {
namespace {

std::runtime_error fileError(const std::string& what, const std::string& path, DWORD error)
{
    return std::runtime_error(what + " \"" + path + "\": " + platform::errorText(error));
}

HANDLE handleOf(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

} // namespace

bool sameEntryName(const std::string& a, const std::string& b)
{
    const std::wstring wideA = platform::toUtf16(a);
    const std::wstring wideB = platform::toUtf16(b);
    return CompareStringOrdinal(wideA.c_str(), int(wideA.size()), wideB.c_str(), int(wideB.size()),
                                TRUE) == CSTR_EQUAL;
}

bool isFolder(const std::string& path)
{
    const DWORD attributes = platform::followedAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isRegularFile(const std::string& path)
{
    const DWORD attributes = platform::followedAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool entryExists(const std::string& path)
{
    return platform::attributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

bool isRealFolder(const std::string& path)
{
    return platform::isRealFolder(platform::attributesOf(path));
}

bool makeFolders(const std::string& path, std::string* error)
{
    // Each folder from below the root down; those that exist are passed.
    DWORD failure = ERROR_SUCCESS;
    for (std::size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && !isFolderSeparator(path[at]))
            continue;
        const std::string upTo = path.substr(0, at);
        if (upTo.empty() || upTo.back() == ':' || isFolder(upTo))
            continue;
        failure = CreateDirectoryW(platform::toUtf16(upTo).c_str(), nullptr) ? ERROR_SUCCESS
                                                                             : GetLastError();
    }
    if (isFolder(path))
        return true;
    if (error)
        *error = failure == ERROR_SUCCESS ? std::string() : platform::errorText(failure);
    return false;
}

bool deleteFile(const std::string& path, std::string* error)
{
    const DWORD attributes = platform::attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES && platform::isMissing(GetLastError()))
        return true;
    // A scanner holding the page just sent must not make it go out twice.
    const DWORD failure = retryWhileHeld<DWORD>(
        [&] {
            return platform::deleteEntry(path, attributes) ? DWORD(ERROR_SUCCESS) : GetLastError();
        },
        platform::isHeld);
    if (failure == ERROR_SUCCESS || platform::isMissing(failure))
        return true;
    if (error)
        *error = platform::errorText(failure);
    return false;
}

bool moveEntry(const std::string& from, const std::string& to, std::string* error)
{
    // Without MOVEFILE_REPLACE_EXISTING an entry of the new name is never
    // replaced. A page a scanner still looks at holds the move up for a moment.
    const std::wstring wideFrom = platform::toUtf16(from);
    const std::wstring wideTo = platform::toUtf16(to);
    const DWORD failure = retryWhileHeld<DWORD>(
        [&] {
            return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH)
                       ? DWORD(ERROR_SUCCESS)
                       : GetLastError();
        },
        platform::isHeld);
    if (failure == ERROR_SUCCESS)
        return true;
    if (error)
        *error = platform::errorText(failure);
    return false;
}

std::FILE* openFileStream(const std::string& path, const char* mode)
{
    return _wfopen(platform::toUtf16(path).c_str(), platform::toUtf16(mode).c_str());
}

std::vector<std::string> entryNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const platform::FolderEntry& entry : platform::folderEntries(folder, nullptr))
        names.push_back(entry.name);
    return names;
}

SharedReadFile::SharedReadFile(const std::string& path) : m_path(path)
{
    // Readers may share it; a writer or a delete must wait until the page is sent.
    const HANDLE file =
        CreateFileW(platform::toUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        if (isFolder(path))
            throw std::runtime_error("Cannot open file \"" + path + "\": " + platform::kIsAFolder);
        throw fileError("Cannot open file", path, failure);
    }
    LARGE_INTEGER size{};
    DWORD failure = ERROR_SUCCESS;
    if (GetFileType(file) != FILE_TYPE_DISK)
        failure = ERROR_INVALID_FUNCTION;
    else if (!GetFileSizeEx(file, &size))
        failure = GetLastError();
    if (failure != ERROR_SUCCESS) {
        CloseHandle(file);
        throw fileError("Cannot open file", path, failure);
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    m_size = static_cast<std::uint64_t>(size.QuadPart);
}

SharedReadFile::~SharedReadFile()
{
    CloseHandle(handleOf(m_handle));
}

std::size_t SharedReadFile::readAt(std::uint64_t offset, char* out, std::size_t count)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    if (ReadFile(handleOf(m_handle), out, want, &got, &at))
        return got;
    const DWORD failure = GetLastError();
    if (failure == ERROR_HANDLE_EOF)
        return 0;
    throw fileError("Cannot read file", m_path, failure);
}

} // namespace app
