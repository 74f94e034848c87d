#include "platform/windows/ini/win32_profile.h"

#include "platform/windows/utf16.h"

#include <windows.h>

namespace platform {

std::string Win32Profile::getString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& path) const
{
    wchar_t buffer[2048];
    const DWORD n = GetPrivateProfileStringW(toUtf16(section).c_str(), toUtf16(key).c_str(),
                                             toUtf16(defaultValue).c_str(), buffer,
                                             DWORD(std::size(buffer)), toUtf16(path).c_str());
    return toUtf8(std::wstring_view(buffer, n));
}

bool Win32Profile::readable(const std::string& path) const
{
    // The INI functions answer the default for a file they cannot open, as for
    // a missing one; opening it tells the two apart.
    const HANDLE file = CreateFileW(toUtf16(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool Win32Profile::writeString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path)
{
    const std::wstring file = toUtf16(path);
    if (!WritePrivateProfileStringW(toUtf16(section).c_str(), toUtf16(key).c_str(),
                                    toUtf16(value).c_str(), file.c_str()))
        return false;
    // All null: the system writes its cached copy of the file out now.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str());
    return true;
}

} // namespace platform
