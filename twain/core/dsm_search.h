// Where and under which names the data source manager (DSM) is looked for.
// A pure function of the platform, so that every build can check the order
// of every platform.
#pragma once

#include "platform/system/system_folders.h"

#include <vector>

namespace twain {

enum class DSMPlatform {
    Posix,     // our own DSM, libtwain_32.so, a TWAIN 2 one
    Windows32, // TWAINDSM.DLL, then the system's TWAIN_32.DLL
    Windows64, // TWAINDSM.DLL only: Windows has no 64-bit TWAIN_32.DLL
};

#if defined(_WIN64)
inline constexpr DSMPlatform kThisDSMPlatform = DSMPlatform::Windows64;
#elif defined(_WIN32)
inline constexpr DSMPlatform kThisDSMPlatform = DSMPlatform::Windows32;
#else
inline constexpr DSMPlatform kThisDSMPlatform = DSMPlatform::Posix;
#endif

struct DSMCandidate
{
    platform::FolderKind kind;
    const char* fileName;
    // A TWAIN 2 DSM: the program declares itself a TWAIN 2 application to it
    // (DF_APP2) and, when it answers as one (DF_DSM2), takes its memory
    // functions and registers for its callbacks.
    bool twain2;
};

// The places to try, in order; the first that holds a library this process
// can load wins. Windows: TWAINDSM.DLL in the system folder (where scanner
// drivers install it; a 32-bit program is sent to SysWOW64 by the system),
// then the 32-bit TWAIN_32.DLL of the Windows folder, then the program's own
// folder. POSIX: the program's private library folder, the multiarch system
// library folder, the program's own folder.
std::vector<DSMCandidate> DSMSearchOrder(DSMPlatform Platform = kThisDSMPlatform);

} // namespace twain
