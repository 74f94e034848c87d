// The system's own text for an error code (of a module such as winhttp.dll
// when given), in UTF-8, without the line break it ends with.
#pragma once

#include "platform/windows/utf16.h"

#include <windows.h>

#include <string>

namespace platform {

inline std::string errorText(DWORD code, HMODULE module = nullptr)
{
    wchar_t* text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD length =
        FormatMessageW(flags, module, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string out = length && text ? toUtf8(std::wstring_view(text, length)) : std::string();
    if (text)
        LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out.empty() ? "Error " + std::to_string(code) : out;
}

} // namespace platform
