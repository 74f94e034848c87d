#include "platform/system/library_loader.h"

#include <windows.h>

namespace platform {

LibraryHandle loadLibrary(const std::string& Path)
{
    // A library that cannot be loaded says so through the return value, not in
    // a system message box.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(Path.c_str());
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
