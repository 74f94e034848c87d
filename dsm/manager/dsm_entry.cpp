// The one exported symbol of libtwain_32.so.
#include "dsm/manager/source_manager.h"
#include "platform/diagnostics/diagnostics.h"

#include <cstdio>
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
    TW_UINT16 rc = TWRC_FAILURE;
    // Nothing thrown may cross into the application.
    try {
        rc = manager().entry(pOrigin, pDest, DG, DAT, MSG, pData);
        if (rc == TWRC_SUCCESS && DG == DG_CONTROL && DAT == DAT_ENTRYPOINT)
            static_cast<TW_ENTRYPOINT*>(pData)->DSM_Entry = &DSM_Entry;
    } catch (const std::bad_alloc&) {
        manager().noteFailure(TWCC_LOWMEMORY);
    } catch (...) {
        manager().noteFailure(TWCC_BUMMER);
    }
    // Every window message passes through DAT_EVENT while a source is
    // enabled; only the ones a source took are worth a line.
    if (diagnostics::enabled() && !(DAT == DAT_EVENT && rc == TWRC_NOTDSEVENT)) {
        char line[96];
        std::snprintf(line, sizeof line, "DG 0x%x DAT 0x%04x MSG 0x%04x -> rc %u",
                      static_cast<unsigned>(DG), DAT, MSG, rc);
        diagnostics::note("dsm", line);
    }
    return rc;
}

static_assert(std::is_same_v<decltype(&DSM_Entry), DSMENTRYPROC>);
