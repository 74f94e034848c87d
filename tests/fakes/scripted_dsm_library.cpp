// The scripted DSM as a shared library: DSM_Entry answers from the script that
// the test reaches through veltor_scripted_dsm_script().
#include "platform/system/global_memory.h"
#include "tests/fakes/dsm_script.h"

#include <type_traits>

namespace {

fakes::DsmScript& theScript();

// The memory functions this DSM hands out through DAT_ENTRYPOINT.
TW_HANDLE TW_CALLINGSTYLE memAllocate(TW_UINT32 size)
{
    ++theScript().allocations;
    return platform::globalAlloc(size);
}

void TW_CALLINGSTYLE memFree(TW_HANDLE handle)
{
    ++theScript().frees;
    platform::globalFree(handle);
}

TW_MEMREF TW_CALLINGSTYLE memLock(TW_HANDLE handle)
{
    ++theScript().locks;
    return platform::globalLock(handle);
}

void TW_CALLINGSTYLE memUnlock(TW_HANDLE handle)
{
    ++theScript().unlocks;
    platform::globalUnlock(handle);
}

} // namespace

// The Windows build takes its exports and their ordinals from scripted_dsm.def.
#ifdef _WIN32
#define SCRIPTED_DSM_EXPORT
#else
#define SCRIPTED_DSM_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

SCRIPTED_DSM_EXPORT TW_UINT16 TW_CALLINGSTYLE DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest,
                                                        TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                                        TW_MEMREF pData)
{
    return theScript().entry(pOrigin, pDest, DG, DAT, MSG, pData);
}

SCRIPTED_DSM_EXPORT void* veltor_scripted_dsm_script()
{
    return &theScript();
}
}

namespace {
fakes::DsmScript& theScript()
{
    static fakes::DsmScript script = [] {
        fakes::DsmScript made;
        made.entryPoints.Size = sizeof(TW_ENTRYPOINT);
        made.entryPoints.DSM_Entry = &DSM_Entry;
        made.entryPoints.DSM_MemAllocate = &memAllocate;
        made.entryPoints.DSM_MemFree = &memFree;
        made.entryPoints.DSM_MemLock = &memLock;
        made.entryPoints.DSM_MemUnlock = &memUnlock;
        return made;
    }();
    return script;
}
} // namespace

static_assert(std::is_same_v<decltype(&DSM_Entry), DSMENTRYPROC>);
