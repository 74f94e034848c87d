// The core speaks UTF-8; the window speaks UTF-16 (the W functions), so the
// Spanish texts reach the screen whatever the system's ANSI code page is.
#pragma once

#include <string>

namespace app::win32 {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
// In the system's ANSI code page, for the A functions.
std::string ansi(const std::wstring& utf16);

} // namespace app::win32
