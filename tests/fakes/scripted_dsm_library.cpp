// The scripted DSM as a shared library: DSM_Entry answers from the script that
// the test reaches through veltor_scripted_dsm_script().
#include "tests/fakes/dsm_script.h"

namespace {
fakes::DsmScript& theScript()
{
    static fakes::DsmScript script;
    return script;
}
} // namespace

extern "C" {

__attribute__((visibility("default"))) TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest,
                                                           TW_UINT32 DG, TW_UINT16 DAT,
                                                           TW_UINT16 MSG, TW_MEMREF pData)
{
    return theScript().entry(pOrigin, pDest, DG, DAT, MSG, pData);
}

__attribute__((visibility("default"))) void* veltor_scripted_dsm_script()
{
    return &theScript();
}
}
