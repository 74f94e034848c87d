// The application title and the error box's text, both fixed by rule.
#pragma once

#include <string>

namespace app::win32 {

// From the executable's path: the folder is dropped, everything from the first
// "." on is dropped, and every character after the first is lower-cased
// ("C:\x\ZozaVozu.Beta.exe" gives "Zozavozu").
std::wstring applicationTitleFromPath(const std::wstring& executablePath);

// The title of this process, from its own executable file.
std::wstring applicationTitle();

// The error box shows the message with a "." appended when its last
// character's code is above that of ".".
std::wstring errorBoxText(const std::wstring& message);

} // namespace app::win32
