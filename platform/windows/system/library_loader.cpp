#include "platform/system/library_loader.h"

#include "platform/windows/utf16.h"

#include <windows.h>

namespace platform {

LibraryHandle loadLibrary(const std::string& Path)
{
    // A library that cannot be loaded says so through the return value, not in
    // a system message box.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const std::wstring path = toUtf16(Path);
    // Its own dependencies from its own folder and the system folder only,
    // whatever the process's search path; systems without these flags (a
    // Windows 7 without its loader update) answer ERROR_INVALID_PARAMETER and
    // take the library's folder first the older way.
    HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER)
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(previous);
    return module;
}

void* libraryExport(LibraryHandle Library, const char* Name)
{
    if (!Library || !Name)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(Library), Name));
}

void* libraryOrdinal(LibraryHandle Library, unsigned Ordinal)
{
    if (!Library || Ordinal == 0 || Ordinal > 0xFFFF)
        return nullptr;
    return reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(Library), MAKEINTRESOURCEA(Ordinal)));
}

bool freeLibrary(LibraryHandle Library)
{
    return Library && FreeLibrary(static_cast<HMODULE>(Library));
}

} // namespace platform
