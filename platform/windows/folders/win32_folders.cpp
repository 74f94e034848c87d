#include "platform/windows/folders/win32_folders.h"

#include "platform/windows/utf16.h"

#include <shlobj.h>
#include <windows.h>

#include <stdexcept>

namespace platform {

namespace {

// In UTF-8: a profile folder the ANSI code page cannot spell ("Łukasz" on a
// Spanish PC) would come back with "?" from the ANSI function.
std::string shellFolder(int csidl)
{
    wchar_t path[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
        return {};
    return toUtf8(path);
}

} // namespace

std::string documentsFolder()
{
    return shellFolder(CSIDL_PERSONAL);
}

std::string defaultBaseFolder()
{
    std::string folder = shellFolder(CSIDL_LOCAL_APPDATA);
    if (folder.empty())
        throw std::runtime_error("The local application data folder is unknown");
    if (folder.back() != '\\')
        folder += '\\';
    return folder + "veltorscan\\";
}

} // namespace platform
