// Which triplets the manager and its sources take in which state: the one
// place that decides a sequence error. A triplet not in the table is not
// spoken here at all (TWCC_BADPROTOCOL).
#pragma once

#include "dsm/protocol/twain_state.h"
#include "twain/Twain.h"

namespace dsm {

enum class Addressee : std::uint8_t {
    Manager, // pDest is null
    Source,  // pDest names an open source
};

enum class Verdict : std::uint8_t {
    Allowed,
    OutOfSequence, // TWCC_SEQERROR
    Unknown,       // TWCC_BADPROTOCOL
};

// `reading` is true while a source reads a page inside its progress loop,
// where the application's own message pump may call back into the library.
Verdict checkTriplet(Addressee to, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TwainState state,
                     bool reading);

// The condition code that goes with a refusal.
constexpr TW_UINT16 conditionOf(Verdict verdict)
{
    return verdict == Verdict::OutOfSequence ? TWCC_SEQERROR : TWCC_BADPROTOCOL;
}

} // namespace dsm
