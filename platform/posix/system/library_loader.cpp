#include "platform/system/library_loader.h"

#include <dlfcn.h>

namespace platform {

LibraryHandle loadLibrary(const std::string& Path)
{
    // Local binding keeps the DSM's symbols from clashing with ours or another DSM's.
    return dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* libraryExport(LibraryHandle Library, const char* Name)
{
    if (!Library || !Name)
        return nullptr;
    return dlsym(Library, Name);
}

void* libraryOrdinal(LibraryHandle, unsigned)
{
    return nullptr;
}

bool freeLibrary(LibraryHandle Library)
{
    return Library && dlclose(Library) == 0;
}

} // namespace platform
