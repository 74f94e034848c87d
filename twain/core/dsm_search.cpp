#include "twain/core/dsm_search.h"

namespace twain {

std::vector<DSMCandidate> DSMSearchOrder(DSMPlatform Platform)
{
    using platform::FolderKind;
    constexpr const char* kTwainDsm = "TWAINDSM.DLL";
    constexpr const char* kTwain32 = "TWAIN_32.DLL";
    switch (Platform) {
    case DSMPlatform::Windows32:
        return {{FolderKind::System, kTwainDsm, true},
                {FolderKind::Install, kTwain32, false},
                {FolderKind::Executable, kTwainDsm, true},
                {FolderKind::Executable, kTwain32, false}};
    case DSMPlatform::Windows64:
        return {{FolderKind::System, kTwainDsm, true}, {FolderKind::Executable, kTwainDsm, true}};
    case DSMPlatform::Posix:
        break;
    }
    // Our own DSM answers as a TWAIN 2 one.
    constexpr const char* kOurs = "libtwain_32.so";
    return {{FolderKind::Install, kOurs, true},
            {FolderKind::System, kOurs, true},
            {FolderKind::Executable, kOurs, true}};
}

} // namespace twain
