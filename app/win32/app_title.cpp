/*
 * Reads the process's own path, however long, and reduces it to a title; the error text rule
 * stands apart.
 */
#include "app/win32/app_title.h"

#include <windows.h>

#include <vector>

namespace app::win32 {

std::wstring applicationTitleFromPath(const std::wstring& executablePath)
{
    // With no separator, npos + 1 wraps to 0 and the whole string is kept.
    std::wstring name = executablePath.substr(executablePath.find_last_of(L"\\/") + 1);
    if (const auto dot = name.find(L'.'); dot != std::wstring::npos)
        name.resize(dot);
    // An empty name would make size() - 1 wrap around.
    if (name.size() > 1)
        CharLowerBuffW(name.data() + 1, DWORD(name.size() - 1));
    return name;
}

std::wstring applicationTitle()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        // A truncated path returns the full buffer size, so only a smaller count is complete.
        if (n < path.size())
            return applicationTitleFromPath(std::wstring(path.data(), n));
        path.resize(path.size() * 2);
    }
}

std::wstring errorBoxText(const std::wstring& message)
{
    // "Fallo?" gains a dot (63 > 46); "Fallo!" does not (33).
    if (!message.empty() && message.back() > L'.')
        return message + L'.';
    return message;
}

} // namespace app::win32
