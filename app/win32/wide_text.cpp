/*
 * Converts between UTF-16 and byte strings in two passes: the first call has no buffer and returns
 * the length, the second fills a string of that size. Empty input returns early, since Windows
 * rejects a zero length.
 */
#include "app/win32/wide_text.h"

#include <windows.h>

namespace app::win32 {

std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    // The explicit length keeps embedded nulls and leaves the terminator out of n.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

namespace {
std::string encode(const std::wstring& utf16, UINT codePage)
{
    if (utf16.empty())
        return {};
    const int n = WideCharToMultiByte(codePage, 0, utf16.data(), int(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(codePage, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}
} // namespace

std::string narrow(const std::wstring& utf16)
{
    return encode(utf16, CP_UTF8);
}

std::string ansi(const std::wstring& utf16)
{
    return encode(utf16, CP_ACP);
}

} // namespace app::win32
