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
