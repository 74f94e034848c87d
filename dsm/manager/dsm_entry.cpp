// The one exported symbol of libtwain_32.so.
#include "dsm/manager/source_manager.h"

#include <new>

namespace {

// A C entry point without a context argument: the manager lives as long as
// the library is loaded, one per process, as the DSM of the standard.
dsm::SourceManager& manager()
{
    static dsm::SourceManager instance;
    return instance;
}

} // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16
DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
          TW_MEMREF pData)
{
    // Nothing thrown may cross into the application.
    try {
        return manager().entry(pOrigin, pDest, DG, DAT, MSG, pData);
    } catch (const std::bad_alloc&) {
        manager().noteFailure(TWCC_LOWMEMORY);
    } catch (...) {
        manager().noteFailure(TWCC_BUMMER);
    }
    return TWRC_FAILURE;
}

static_assert(std::is_same_v<decltype(&DSM_Entry), DSMENTRYPROC>);
