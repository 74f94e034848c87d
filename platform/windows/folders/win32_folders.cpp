#include "platform/windows/folders/win32_folders.h"

#include <shlobj.h>
#include <windows.h>

#include <stdexcept>

namespace platform {

namespace {

std::string shellFolder(int csidl)
{
    char path[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
        return {};
    return path;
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
