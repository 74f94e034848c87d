// The states of a TWAIN session, as the standard numbers them. The manager
// lives in states 2 and 3; each open source in states 4 to 7.
#pragma once

#include <cstdint>

namespace dsm {

enum class TwainState : std::uint8_t {
    ManagerLoaded = 2, // the library is loaded, the manager is not open
    ManagerOpen = 3,   // MSG_OPENDSM done; no source open
    SourceOpen = 4,    // MSG_OPENDS done: capabilities may be negotiated
    SourceEnabled = 5, // MSG_ENABLEDS done: the source's window or a pending scan
    TransferReady = 6, // MSG_XFERREADY given: a page may be asked for
    Transferring = 7,  // a page is being handed over (or was refused by a cancel)
};

} // namespace dsm
