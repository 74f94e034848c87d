// Atomic replacement on Windows: a temporary file beside the target, written
// and flushed, then moved over it with write-through. The new file takes the
// folder's inherited access rights (the user's own below %LOCALAPPDATA%), so
// the POSIX mode has no part here.
#include "app/core/files/atomic_file.h"

#include "app/core/files/file_system.h"
#include "app/core/files/held_file.h"
#include "platform/windows/error_text.h"
#include "platform/windows/files/win32_entries.h"
#include "platform/windows/utf16.h"

#include <windows.h>

#include <algorithm>
#include <random>

namespace app {
namespace {

void setError(std::string* error, DWORD code)
{
    if (error)
        *error = platform::errorText(code);
}

bool writeAll(HANDLE file, std::string_view bytes, DWORD& failure)
{
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 24));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            failure = GetLastError();
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

} // namespace

bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned,
                           std::string* error)
{
    const std::string name = lastPathPart(path);
    if (name.empty()) {
        if (error)
            *error = "no file name";
        return false;
    }
    const std::string folder = path.substr(0, path.size() - name.size());
    if (isFolder(path)) {
        if (error)
            *error = platform::kIsAFolder;
        return false;
    }

    std::random_device random;
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder + "." + name + "." + std::to_string(random()) + ".part";
        file = CreateFileW(platform::toUtf16(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            setError(error, GetLastError());
            return false;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        setError(error, ERROR_FILE_EXISTS);
        return false;
    }

    DWORD failure = ERROR_SUCCESS;
    bool ok = writeAll(file, bytes, failure);
    if (ok && !FlushFileBuffers(file))
        failure = GetLastError(), ok = false;
    CloseHandle(file);
    // Write-through: the move itself is on the disk when this returns. A
    // scanner that opened the new file (or the page it replaces) holds the
    // move up for a moment.
    if (ok) {
        const std::wstring from = platform::toUtf16(temp);
        const std::wstring to = platform::toUtf16(path);
        failure = retryWhileHeld<DWORD>(
            [&] {
                return MoveFileExW(from.c_str(), to.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                           ? DWORD(ERROR_SUCCESS)
                           : GetLastError();
            },
            platform::isHeld);
        ok = failure == ERROR_SUCCESS;
    }
    if (!ok) {
        DeleteFileW(platform::toUtf16(temp).c_str());
        setError(error, failure);
        return false;
    }
    return true;
}

bool readRegularFile(const std::string& path, std::string& out, bool* missing, std::string* error)
{
    if (missing)
        *missing = false;
    const HANDLE file =
        CreateFileW(platform::toUtf16(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        if (missing)
            *missing = platform::isMissing(failure);
        if (isFolder(path) && error)
            *error = platform::kIsAFolder;
        else
            setError(error, failure);
        return false;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        setError(error, ERROR_INVALID_FUNCTION);
        return false;
    }
    out.clear();
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD failure = GetLastError();
            CloseHandle(file);
            setError(error, failure);
            return false;
        }
        if (got == 0)
            break;
        out.append(buffer, got);
    }
    CloseHandle(file);
    return true;
}

} // namespace app
