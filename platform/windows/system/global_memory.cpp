#include "platform/system/global_memory.h"

#include <windows.h>

namespace platform {

void* globalAlloc(std::size_t size)
{
    return GlobalAlloc(GHND, size);
}

void* globalAllocUncleared(std::size_t size)
{
    return GlobalAlloc(GMEM_MOVEABLE, size);
}

bool globalIsValid(void* handle)
{
    return handle && GlobalFlags(handle) != GMEM_INVALID_HANDLE;
}

std::size_t globalSize(void* handle)
{
    return handle ? GlobalSize(handle) : 0;
}

void* globalLock(void* handle)
{
    return handle ? GlobalLock(handle) : nullptr;
}

bool globalUnlock(void* handle)
{
    if (!handle)
        return false;
    // FALSE also means "no lock left", which is success; only an error code tells.
    SetLastError(NO_ERROR);
    return GlobalUnlock(handle) || GetLastError() == NO_ERROR;
}

void globalFree(void* handle)
{
    if (handle)
        GlobalFree(handle);
}

} // namespace platform
