#include "platform/windows/ini/win32_profile.h"

#include <windows.h>

namespace platform {

std::string Win32Profile::getString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& path) const
{
    char buffer[2048];
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(),
                                             buffer, sizeof buffer, path.c_str());
    return std::string(buffer, n);
}

bool Win32Profile::writeString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path)
{
    if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()))
        return false;
    // All null: the system writes its cached copy of the file out now.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
    return true;
}

} // namespace platform
