// The scripted DSM as a shared library: DSM_Entry answers from the script that
// the test reaches through veltor_scripted_dsm_script().
#include "tests/fakes/dsm_script.h"

#include <type_traits>

namespace {
fakes::DsmScript& theScript()
{
    static fakes::DsmScript script;
    return script;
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

static_assert(std::is_same_v<decltype(&DSM_Entry), DSMENTRYPROC>);
