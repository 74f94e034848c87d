// Paths and texts cross every Windows seam as UTF-8 and reach the system
// through its wide (W) functions: the ANSI functions would turn what the
// ANSI code page cannot hold ("Łukasz" on a Spanish PC) into "?".
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

inline std::wstring toUtf16(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

inline std::string toUtf8(std::wstring_view utf16)
{
    if (utf16.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

} // namespace platform
