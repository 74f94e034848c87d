// Loading a shared library by path and taking an export by name or ordinal.
// POSIX: dlopen/dlsym (platform/posix); Windows: LoadLibrary/GetProcAddress
// (platform/windows).
#pragma once

#include <string>

namespace platform {

using LibraryHandle = void*;

// Loads the library at Path (all symbols bound now, kept local); nullptr on failure.
LibraryHandle loadLibrary(const std::string& Path);
// The address of the export Name, nullptr when the library has none.
void* libraryExport(LibraryHandle Library, const char* Name);
// The address of the export with that ordinal; nullptr when there is none, and
// always on POSIX, whose libraries have no ordinals.
void* libraryOrdinal(LibraryHandle Library, unsigned Ordinal);
// Releases one reference; false when the system refused.
bool freeLibrary(LibraryHandle Library);

} // namespace platform
