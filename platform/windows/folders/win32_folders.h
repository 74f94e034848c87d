// The user's folders on Windows: the places the core is given (the documents
// folder for the settings file, the per-user local application data for the
// base folder of the scan sessions).
#pragma once

#include <string>

namespace platform {

// The documents folder in its current place (SHGetFolderPathA, CSIDL_PERSONAL,
// SHGFP_TYPE_CURRENT), without a trailing backslash; "" when the system
// reports failure. Asked anew on every call.
std::string documentsFolder();

// %LOCALAPPDATA%\veltorscan\ (CSIDL_LOCAL_APPDATA); always ends in "\".
// Throws std::runtime_error when the system knows no such folder.
std::string defaultBaseFolder();

} // namespace platform
